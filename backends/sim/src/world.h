// The process-wide simulated world: the driver (its handle table, settings
// and tables), the cards on the bus, the mapped ranges, the counters and the
// injected faults. One instance, owned by world.cpp; every other file
// reaches it through W().
#ifndef QV_SIM_WORLD_H
#define QV_SIM_WORLD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "card_model.h"
#include "driver_model.h"
#include "platform/driver_core.h"
#include "sim/sim.h"

namespace qvsim::detail {

// A memory range of a registered card, mapped at [begin, begin + length).
struct Mapping {
  uintptr_t begin = 0;
  uint32_t length = 0;
  size_t mappedBytes = 0;  // whole pages
  Card *card = nullptr;    // kept alive by the registration that made it
  bool board = false;
};

// An I/O range of a registered card, reached by transfers.
struct IoWindow {
  uint32_t basePort = 0;
  uint32_t length = 0;
  bool board = false;
};

struct Registration {
  uint32_t cardHandle = 0;
  uintptr_t device = 0;  // the driver handle it was made through: closing it releases the card
  std::shared_ptr<Card> card;
  std::vector<uintptr_t> mapped;  // begin of each of its Mappings
  std::vector<IoWindow> io;
};

struct PendingCards {
  int scanNumber = 0;
  std::vector<CardSpec> cards;
};

struct World {
  // The simulated kernel driver: the driver core with the simulator's
  // operations. Its handle values start at 0x1000.
  platform::DriverCore driver{&kSimDriverOperations, 0x1000, {}};

  // Set up by Reset() or ConfigureFromEnvironment(); until then the first
  // open reads the environment.
  bool configured = false;
  bool badSetting = false;  // a QVSIM_* value was rejected: the driver never opens
  bool driverPresent = true;
  uint32_t driverVersion = 505;
  bool recording = true;
  int defaultAck = 1;  // acknowledge poll of cards made from now on

  std::vector<std::shared_ptr<Card>> cards;  // bus order
  std::vector<PendingCards> pendingCards;

  std::vector<Registration> registrations;
  uint32_t nextCardHandle = 1;
  std::vector<Mapping> mappings;
  size_t lastMapping = 0;  // the one hit last: the handshake stays in one range
  std::vector<qvsim::Transfer> transfers;

  std::array<std::vector<int>, kOpCount> failAt;
  std::vector<int> failAtCall;
  int callsSinceClear = 0;
  Counters counters;  // what GetCounters reports, each kept where it changes

  std::FILE *trace = nullptr;
  std::string tracePath;  // as QVSIM_TRACE gave it, for the message when a write fails
};

World &W();

// Puts the world into its default state with recording on or off, and marks
// it configured.
void ResetWorld(bool recording);

// Counts one kernel call (of `op`, or of no known operation with nullptr)
// and returns whether an injected fault makes it fail.
bool KernelCallFails(const Op *op);

// Increments a counter, stopping at the largest int.
void Bump(int &counter);

}  // namespace qvsim::detail

#endif  // QV_SIM_WORLD_H
