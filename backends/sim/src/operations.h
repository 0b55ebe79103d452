// The kernel driver's operations, one per control code, as the driver core
// (platform/driver_core.h) runs them: each works on a copy of the record it
// was sent and returns false (having changed nothing in the world) when it
// refuses.
#ifndef QV_SIM_OPERATIONS_H
#define QV_SIM_OPERATIONS_H

#include <cstdint>

#include "platform/driver_core.h"
#include "platform/kernel_abi.h"

namespace qvsim::detail {

using platform::DriverHandle;

bool Version(DriverHandle &handle, KdVersionRecord &record);
bool PciScan(DriverHandle &handle, KdPciScanRecord &record);
bool CardInfo(DriverHandle &handle, KdCardInfoRecord &record);
// Registration remembers the handle the request came through.
bool CardRegister(DriverHandle &handle, KdCardRegisterRecord &record);
bool CardUnregister(DriverHandle &handle, KdCardRegisterRecord &record);
bool ConfigRead(DriverHandle &handle, KdConfigRecord &record);
bool Transfer(DriverHandle &handle, KdTransferRecord &record);

// What the driver does as handle `device` closes: every registration made
// through it and still in place is released just as an unregistration
// releases it (unmapped, unlocked, its board state traced), and counted in
// Counters::releasedOnClose.
void ReleaseRegistrationsOf(uintptr_t device);

}  // namespace qvsim::detail

#endif  // QV_SIM_OPERATIONS_H
