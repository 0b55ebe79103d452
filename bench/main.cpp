// qv_bench: runs the benchmarks, then prints the ratios they are read by.
//
// The ratios compare benchmarks that run at different moments, so by default
// each benchmark runs nine times for at least 0.2 s, the runs of all
// benchmarks are shuffled together, and the ratios use the fastest run of
// each (ratio_reporter.h says why). The console shows the statistics over
// the runs, not each run. Any --benchmark_* flag given on the command line
// comes after these defaults and overrides them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "ratio_reporter.h"

namespace {

char kRepetitions[] = "--benchmark_repetitions=9";
char kMinTime[] = "--benchmark_min_time=0.2";
char kInterleaving[] = "--benchmark_enable_random_interleaving=true";
char kAggregatesOnly[] = "--benchmark_display_aggregates_only=true";

}  // namespace

int main(int argc, char **argv) {
  std::vector<char *> args{argv[0], kRepetitions, kMinTime, kInterleaving, kAggregatesOnly};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  qvbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  reporter.PrintRatios(stdout);
  benchmark::Shutdown();
  return 0;
}
