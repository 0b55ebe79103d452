// The kernel driver's operations, one per control code. Each works on a copy
// of the record it was sent and returns false (having changed nothing, in
// the record or in the world) when it refuses; the caller copies the answer
// back only on success.
#ifndef QV_SIM_OPERATIONS_H
#define QV_SIM_OPERATIONS_H

#include <cstdint>

#include "platform/kernel_abi.h"

namespace qvsim::detail {

bool QueryVersion(KdVersionRecord &record);
bool ScanPci(KdPciScanRecord &record);
bool DescribeCard(KdCardInfoRecord &record);
// Registration remembers `device`, the handle the request came through.
bool RegisterCard(KdCardRegisterRecord &record, uintptr_t device);
bool UnregisterCard(KdCardRegisterRecord &record);
bool ReadConfig(KdConfigRecord &record);
bool MoveData(KdTransferRecord &record);

// What the driver does as handle `device` closes: every registration made
// through it and still in place is released just as an unregistration
// releases it (unmapped, unlocked, its board state traced), and counted in
// Counters::releasedOnClose.
void ReleaseRegistrationsOf(uintptr_t device);

}  // namespace qvsim::detail

#endif  // QV_SIM_OPERATIONS_H
