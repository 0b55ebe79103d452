/*
 * Collects one time per benchmark as results arrive, then divides pairs of them. ReportRuns fills
 * the map and still hands every run to the console reporter; PrintRatios only reads the map, so it
 * must come after the benchmarks have run.
 */
#include "ratio_reporter.h"

#include <algorithm>

namespace qvbench {

namespace {

// Leaves out the other parts of the run name, so repetitions and their statistics share one key,
// such as BM_Program/1000.
std::string NameOf(const benchmark::BenchmarkReporter::Run &run) {
  const benchmark::BenchmarkName &name = run.run_name;
  return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
}

}  // namespace

double Minimum(const std::vector<double> &values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void RatioReporter::ReportRuns(const std::vector<Run> &runs) {
  for (const Run &run : runs) {
    if (run.error_occurred) continue;
    const bool statistic = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
    if (run.run_type == Run::RT_Aggregate && !statistic) continue;
    // The adjusted time is in the benchmark's own unit: 2.5 ms is divided by 1000 to give 0.0025
    // s.
    const double seconds =
        run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    const auto found = fastest_.find(NameOf(run));
    if (found == fastest_.end()) {
      fastest_[NameOf(run)] = {seconds, statistic};
    } else if (statistic || (!found->second.fromStatistic && seconds < found->second.seconds)) {
      // A statistic replaces whatever is stored; a plain run replaces only a slower plain run.
      found->second = {seconds, statistic};
    }
  }
  ConsoleReporter::ReportRuns(runs);
}

void RatioReporter::PrintRatios(std::FILE *out) const {
  auto ratio = [this](const std::string &numerator, const std::string &denominator, double *value) {
    const auto n = fastest_.find(numerator);
    const auto d = fastest_.find(denominator);
    if (n == fastest_.end() || d == fastest_.end() || d->second.seconds <= 0) return false;
    *value = n->second.seconds / d->second.seconds;
    return true;
  };
  double value = 0;
  for (const char *space : {"memory", "io"}) {
    const std::string suffix = std::string("/") + space;
    if (ratio("BM_PortWrite" + suffix, "BM_Floor" + suffix, &value)) {
      std::fprintf(out, "ratio %s: outp / floor = %.2f\n", space, value);
    }
  }
  // The loads differ in size by 1000: the same cost per instruction is a
  // ratio of 1000 per load.
  if (ratio("BM_Program/1000000", "BM_Program/1000", &value)) {
    // Loads of 2.2 s and 0.002 s give 1100, printed as 1.10.
    std::fprintf(out, "ratio program: time per instruction, 10^6 / 10^3 instructions = %.2f\n",
                 value / 1000.0);
  }
}

}  // namespace qvbench
