#include "world.h"

#include <algorithm>
#include <climits>

#include "address_map.h"
#include "bus_model.h"
#include "trace.h"

namespace qvsim {

namespace detail {

World &W() {
  // Never destroyed: a library may still close its handle while the process
  // exits, after the destructors of static objects have run.
  static World *const world = new World;
  return *world;
}

void Bump(int &counter) {
  if (counter < INT_MAX) ++counter;
}

void ResetWorld(bool recording) {
  World &w = W();
  UnmapAll();
  TraceClose();
  // Handles and card handles of before are unknown from now on, and the
  // driver never gives out a value twice.
  const uintptr_t nextHandle = w.driver.nextHandle;
  const uint32_t nextCardHandle = w.nextCardHandle;
  w.registrations.clear();
  PlaceCards({}, false);  // detaches the old cards
  w = World{};
  w.driver.nextHandle = nextHandle;
  w.nextCardHandle = nextCardHandle;
  w.configured = true;
  w.recording = recording;
  PlaceCards({DefaultCard()}, false);
}

bool KernelCallFails(const Op *op) {
  World &w = W();
  Bump(w.counters.kernelCalls);
  Bump(w.callsSinceClear);
  bool fails =
      std::find(w.failAtCall.begin(), w.failAtCall.end(), w.callsSinceClear) != w.failAtCall.end();
  const auto index = op != nullptr ? static_cast<size_t>(*op) : w.failAt.size();
  if (index < w.failAt.size()) {
    int &calls = w.counters.calls[index];
    Bump(calls);
    const std::vector<int> &at = w.failAt[index];
    fails = fails || std::find(at.begin(), at.end(), calls) != at.end();
  }
  return fails;
}

}  // namespace detail

using detail::W;

void Reset() {
  detail::ResetWorld(true);
}

void SetDriverPresent(bool present) {
  W().driverPresent = present;
}
void SetDriverVersion(uint32_t version) {
  W().driverVersion = version;
}

void FailAt(Op op, int n) {
  const auto index = static_cast<size_t>(op);
  if (index < W().failAt.size()) W().failAt[index].push_back(n);
}
void FailAtCall(int n) {
  W().failAtCall.push_back(n);
}

void ClearFailures() {
  detail::World &w = W();
  for (auto &at : w.failAt) at.clear();
  w.failAtCall.clear();
  w.callsSinceClear = 0;
}

Counters GetCounters() {
  return W().counters;
}

void SetRecording(bool on) {
  W().recording = on;
}

std::vector<Transfer> Transfers() {
  return W().transfers;
}

void ClearRecords() {
  detail::World &w = W();
  w.transfers.clear();
  for (auto &card : w.cards) {
    card->accesses.clear();
    card->writes.clear();
  }
}

}  // namespace qvsim
