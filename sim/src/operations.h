// The kernel driver's operations, one per control code. Each works on a copy
// of the record it was sent and returns false (having changed nothing, in
// the record or in the world) when it refuses; the caller copies the answer
// back only on success.
#ifndef QV_SIM_OPERATIONS_H
#define QV_SIM_OPERATIONS_H

#include "kernel_interface.h"

namespace qvsim::detail {

bool QueryVersion(KdVersionRecord &record);
bool ScanPci(KdPciScanRecord &record);
bool DescribeCard(KdCardInfoRecord &record);
bool RegisterCard(KdCardRegisterRecord &record);
bool UnregisterCard(KdCardRegisterRecord &record);
bool ReadConfig(KdConfigRecord &record);
bool MoveData(KdTransferRecord &record);

}  // namespace qvsim::detail

#endif  // QV_SIM_OPERATIONS_H
