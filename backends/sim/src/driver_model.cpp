// The simulated driver's part in the user-space driver core: what a real
// driver would not do (count every call, fail the ones a test chose, record
// transfers) and what it does its own way (a missing driver, the cards that
// change at a scan, the registrations a closing handle releases).
#include "driver_model.h"

#include <cstring>

#include "bus_model.h"
#include "operations.h"
#include "sim/sim.h"
#include "world.h"

namespace qvsim::detail {

namespace {

bool MayOpen() {
  if (!W().configured) qvsim::ConfigureFromEnvironment();
  const Op op = Op::kOpen;
  if (KernelCallFails(&op)) return false;
  return !W().badSetting && W().driverPresent;
}

bool Opened(void **) {
  Bump(W().counters.openHandles);
  return true;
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

bool Admit(const platform::KernelOp *kernelOp, const void *record) {
  if (kernelOp == nullptr) {
    KernelCallFails(nullptr);
    return false;
  }
  const Op op = OpOf(*kernelOp);
  const bool injected = KernelCallFails(&op);
  if (op == Op::kPciScan) {
    // The card set may change at this scan, whatever becomes of the request.
    ApplyCardsAtScan(W().counters.calls[static_cast<size_t>(Op::kPciScan)]);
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
  --W().counters.openHandles;
  ReleaseRegistrationsOf(handle.value);
}

}  // namespace

const platform::DriverOperations kSimDriverOperations = {
    {Version, PciScan, CardInfo, CardRegister, CardUnregister, ConfigRead, Transfer},
    {.mayOpen = MayOpen,
     .open = Opened,
     .admit = Admit,
     .mayClose = MayClose,
     .badClose = BadClose,
     .close = Closed},
};

platform::DriverCore &SimDriver() {
  return W().driver;
}

}  // namespace qvsim::detail
