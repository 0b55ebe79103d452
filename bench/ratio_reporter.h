// The console report, followed by the ratios that the benchmarks are read
// by: each port write against its floor, and the cost of an instruction in
// the largest program load against the smallest.
//
// A ratio compares benchmarks that ran at different moments, on a machine
// whose other load only ever adds time (on a shared host the same loop can
// take half as long again for a while). So each benchmark runs several
// times and the ratios use the fastest run of each: the "min" statistic,
// which every benchmark here adds with ->ComputeStatistics("min", Minimum).
#ifndef QV_BENCH_RATIO_REPORTER_H
#define QV_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qvbench {

// The smallest of the values (0 for none).
double Minimum(const std::vector<double> &values);

// Counters are shown as name=value after each line rather than in columns:
// with the runs of all benchmarks shuffled together, columns would need a new
// heading at nearly every line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : benchmark::ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run> &runs) override;

  // One line per ratio whose two benchmarks both ran.
  void PrintRatios(std::FILE *out) const;

 private:
  // Seconds per iteration of each benchmark: its "min" statistic, or the
  // fastest of its runs shown when there is none.
  struct Fastest {
    double seconds = 0;
    bool fromStatistic = false;
  };
  std::map<std::string, Fastest> fastest_;
};

}  // namespace qvbench

#endif
