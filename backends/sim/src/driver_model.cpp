// The simulated driver's part in the user-space driver core: what a real
// driver would not do (count every call, fail the ones a test chose, record
// transfers) and what it does its own way (a missing driver, the cards that
// change at a scan, the registrations a closing handle releases).
#include "driver_model.h"

#include <cstring>
#include <iterator>

#include "bus_model.h"
#include "operations.h"
#include "sim/sim.h"
#include "world.h"

namespace qvsim::detail {

namespace {

// The simulator's name for each kernel operation, for its counters and
// injected faults.
constexpr Op kCountedAs[] = {Op::kVersion,    Op::kScan,       Op::kCardInfo, Op::kRegister,
                             Op::kUnregister, Op::kConfigRead, Op::kTransfer};
static_assert(std::size(kCountedAs) == static_cast<size_t>(platform::KernelOp::kUnknown));

bool MayOpen() {
  if (!W().configured) qvsim::ConfigureFromEnvironment();
  const Op op = Op::kOpen;
  if (KernelCallFails(&op)) return false;
  return !W().badSetting && W().driverPresent;
}

// Transfers are recorded as they were sent, refused ones included, whenever
// the record can be read as one.
void RecordTransfer(const void *bytes) {
  if (!W().recording) return;
  KdTransferRecord t;
  std::memcpy(&t, bytes, sizeof t);
  W().transfers.push_back(
      qvsim::Transfer{t.command, t.port, t.byteCount, t.autoIncrement, t.options});
}

bool Admit(platform::KernelOp kernelOp, const void *record) {
  if (kernelOp == platform::KernelOp::kUnknown) {
    KernelCallFails(nullptr);
    return false;
  }
  const Op op = kCountedAs[static_cast<size_t>(kernelOp)];
  const bool injected = KernelCallFails(&op);
  if (op == Op::kScan) {
    // The card set may change at this scan, whatever becomes of the request.
    ApplyCardsAtScan(W().counters.calls[static_cast<size_t>(Op::kScan)]);
  }
  if (record != nullptr && op == Op::kTransfer) RecordTransfer(record);
  return !injected;
}

bool MayClose() {
  const Op op = Op::kClose;
  return !KernelCallFails(&op);
}

void BadClose() {
  Bump(W().counters.badCloses);
}

// A driver lets go of whatever a handle still holds as the handle goes: a
// program that never unregistered (or whose unregistration failed) does not
// leave the card locked.
void Closed(platform::DriverHandle &handle) {
  ReleaseRegistrationsOf(handle.value);
}

constexpr platform::DriverOperations kOperations = {
    {QueryVersion, ScanPci, DescribeCard, RegisterCard, UnregisterCard, ReadConfig, MoveData},
    {.mayOpen = MayOpen,
     .admit = Admit,
     .mayClose = MayClose,
     .badClose = BadClose,
     .close = Closed},
};

}  // namespace

platform::DriverCore &SimDriver() {
  static platform::DriverCore *const driver = new platform::DriverCore{&kOperations, 0x1000, {}};
  return *driver;
}

}  // namespace qvsim::detail
