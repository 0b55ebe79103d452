// One port write, acknowledged at the first poll of each phase: through the
// library (BM_PortWrite) and as the bare accesses on the platform layer
// (BM_Floor), on a memory space and on an I/O space.
//
// Counters, per port write: the bus accesses that reached the board
// (measured in a short recorded run before the timed loop, since the
// simulator records nothing while it is timed), the heap allocations and
// the kernel calls made in the timed loop.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "QVX17HW.h"
#include "allocation_counter.h"
#include "handshake_floor.h"
#include "ratio_reporter.h"
#include "sim_setup.h"

namespace {

// Board register 5: the board stores nothing for it, so its state does not
// grow however long the benchmark runs.
constexpr unsigned short kPort = 0x345;
constexpr uint32_t kRegister = kPort & 0xF;
constexpr int kValue = 0x5A;
constexpr int kRecordedWrites = 16;

// Runs `write` (true when acknowledged) in the timed loop and sets the
// counters.
template <class Write>
void TimePortWrites(benchmark::State &state, Write write) {
  const double accesses = qvbench::RecordedAccessesPerCall(write, kRecordedWrites);
  int64_t unanswered = 0;
  const int kernelCallsBefore = qvsim::GetCounters().kernelCalls;
  const uint64_t allocationsBefore = qvbench::AllocationCount();
  for (auto _ : state) {
    if (!write()) ++unanswered;
  }
  const uint64_t allocations = qvbench::AllocationCount() - allocationsBefore;
  const int kernelCalls = qvsim::GetCounters().kernelCalls - kernelCallsBefore;
  if (unanswered != 0) state.SkipWithError("a port write was not acknowledged");
  using benchmark::Counter;
  state.counters["accesses/write"] = accesses;
  state.counters["allocs/write"] =
      Counter(static_cast<double>(allocations), Counter::kAvgIterations);
  state.counters["kcalls/write"] = Counter(kernelCalls, Counter::kAvgIterations);
}

void BM_PortWrite(benchmark::State &state, qvsim::Space0 space) {
  const qvbench::HeldBoard board(space);
  if (!board.Held()) {
    state.SkipWithError("the library holds no card");
    return;
  }
  TimePortWrites(state, [] { return QVX17HW_outp(kPort, kValue) == QVX17HW_OK; });
}

void BM_Floor(benchmark::State &state, qvsim::Space0 space) {
  const qvbench::OpenedCard opened(space);
  const CardRecord *card = opened.Record();
  const bool memory = space == qvsim::Space0::kMemory;
  if (card == nullptr || card->spaces[0].active == 0 || card->spaces[0].itemIndex >= KD_MAX_ITEMS ||
      (card->spaces[0].isMemory != 0) != memory) {
    state.SkipWithError("the card did not open with its board on address space 0");
    return;
  }
  const KdResourceItem &item = card->registration.card.items[card->spaces[0].itemIndex];
  if (memory) {
    const qvbench::MappedRange range{item.u.memory.userAddress};
    TimePortWrites(state, [range] { return qvbench::FloorPortWrite(range, kRegister, kValue); });
  } else {
    const qvbench::IoRange range{card->kernelHandle, item.u.io.basePort};
    TimePortWrites(state, [range] { return qvbench::FloorPortWrite(range, kRegister, kValue); });
  }
}

BENCHMARK_CAPTURE(BM_PortWrite, memory, qvsim::Space0::kMemory)
    ->ComputeStatistics("min", qvbench::Minimum);
BENCHMARK_CAPTURE(BM_Floor, memory, qvsim::Space0::kMemory)
    ->ComputeStatistics("min", qvbench::Minimum);
BENCHMARK_CAPTURE(BM_PortWrite, io, qvsim::Space0::kIo)->ComputeStatistics("min", qvbench::Minimum);
BENCHMARK_CAPTURE(BM_Floor, io, qvsim::Space0::kIo)->ComputeStatistics("min", qvbench::Minimum);

}  // namespace
