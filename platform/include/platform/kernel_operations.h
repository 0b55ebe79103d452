// The seven kernel operations, named once: for each, the name that its
// control code gives it, the code, the record it carries, the member of a
// backend's table of operations (platform/driver_core.h) that answers it,
// and the word by which a user names it in the simulator's QVSIM_FAIL
// (docs/simulator.md; users type these words, so they stay as they are).
//
// The driver core's dispatch, the simulator's counters and injected faults
// and its QVSIM_FAIL all come from this one list, in the order of the
// control codes' declarations (platform/kernel_abi.h).
#ifndef QV_PLATFORM_KERNEL_OPERATIONS_H
#define QV_PLATFORM_KERNEL_OPERATIONS_H

#include <cstddef>
#include <cstdint>

#include "platform/kernel_abi.h"

// X(Name, code, Record, member, failWord): the enumerator is k##Name.
#define QV_KERNEL_OPERATIONS(X)                                                                  \
  X(Version, KD_CODE_VERSION, KdVersionRecord, version, "version")                               \
  X(PciScan, KD_CODE_PCI_SCAN, KdPciScanRecord, pciScan, "scan")                                 \
  X(CardInfo, KD_CODE_CARD_INFO, KdCardInfoRecord, cardInfo, "cardinfo")                         \
  X(CardRegister, KD_CODE_CARD_REGISTER, KdCardRegisterRecord, cardRegister, "register")         \
  X(CardUnregister, KD_CODE_CARD_UNREGISTER, KdCardRegisterRecord, cardUnregister, "unregister") \
  X(ConfigRead, KD_CODE_CONFIG_READ, KdConfigRecord, configRead, "config")                       \
  X(Transfer, KD_CODE_TRANSFER, KdTransferRecord, transfer, "transfer")

namespace platform {

enum class KernelOp {
#define QV_KERNEL_OP_ENUMERATOR(name, code, record, member, word) k##name,
  QV_KERNEL_OPERATIONS(QV_KERNEL_OP_ENUMERATOR)
#undef QV_KERNEL_OP_ENUMERATOR
};

// What the driver knows of one operation.
struct KernelOpInfo {
  KernelOp op;
  uint32_t code;
  uint32_t recordSize;
  const char *failWord;  // QVSIM_FAIL's word for it
};

inline constexpr KernelOpInfo kKernelOps[] = {
#define QV_KERNEL_OP_INFO(name, code, record, member, word) \
  {KernelOp::k##name, code, sizeof(record), word},
    QV_KERNEL_OPERATIONS(QV_KERNEL_OP_INFO)
#undef QV_KERNEL_OP_INFO
};

inline constexpr size_t kKernelOpCount = sizeof kKernelOps / sizeof kKernelOps[0];

}  // namespace platform

#endif  // QV_PLATFORM_KERNEL_OPERATIONS_H
