// Loading a program of N instructions through the board programming library
// and the library's port write, on the simulated memory board: open the
// instruction memory, N instructions (ten port writes each), close the load.
// Reported per instruction, so that the sizes compare directly.
//
// Every program load starts the board's instruction memory over, so its
// state does not grow from one iteration to the next; the simulator keeps
// the memory it grew, so only the first load of a run allocates.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "QVX17HW.h"
#include "allocation_counter.h"
#include "qv_board.h"
#include "ratio_reporter.h"
#include "sim_setup.h"

namespace {

constexpr double kClockMhz = 100.0;

// Instruction i of the program: every argument varies a little and stays
// valid (operand at least 2 for the biased opcodes 2 and 7; at 100 MHz a
// length of 100 ns or more leaves a cycle count of at least 7).
int PutInstruction(int64_t i) {
  const int n = static_cast<int>(i & 0xFFFF);
  return qv_put_instruction(n & 15, (n >> 4) & 15, n & 1, (n >> 8) & 15, (n >> 1) & 1, n & 0x3FF,
                            n % 9, 2 + (n & 0xFFF), 100.0 + 10.0 * (n & 63));
}

// One whole load; false when any step failed.
bool LoadProgram(int64_t instructions) {
  bool ok = qv_open_load(0) == QV_OK;
  for (int64_t i = 0; i < instructions; ++i) {
    if (PutInstruction(i) < 0) ok = false;
  }
  return qv_close_load() == QV_OK && ok;
}

void BM_Program(benchmark::State &state) {
  const int64_t instructions = state.range(0);
  const qvbench::HeldBoard board(qvsim::Space0::kMemory);
  if (!board.Held()) {
    state.SkipWithError("the library holds no card");
    return;
  }
  qv_define_clock(kClockMhz);
  int64_t failedLoads = 0;
  const uint64_t allocationsBefore = qvbench::AllocationCount();
  for (auto _ : state) {
    if (!LoadProgram(instructions)) ++failedLoads;
  }
  const uint64_t allocations = qvbench::AllocationCount() - allocationsBefore;
  if (failedLoads != 0) {
    state.SkipWithError("a program load failed");
    return;
  }
  if (qvsim::State(0).program.size() != static_cast<uint64_t>(instructions)) {
    state.SkipWithError("the board did not receive the whole program");
    return;
  }
  using benchmark::Counter;
  const auto total = static_cast<double>(state.iterations() * instructions);
  state.counters["time/instruction"] = Counter(total, Counter::kIsRate | Counter::kInvert);
  state.counters["allocs/instruction"] = static_cast<double>(allocations) / total;
}

BENCHMARK(BM_Program)
    ->ComputeStatistics("min", qvbench::Minimum)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
