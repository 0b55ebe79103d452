/* The kernel driver's records are also valid C: a C compiler checks their
 * sizes with the same assertions (_Static_assert) as a C++ one. */
#include <stddef.h>

#include "platform/kernel_abi.h"

size_t KernelRecordBytesSeenFromC(void);

size_t KernelRecordBytesSeenFromC(void) {
  return sizeof(KdVersionRecord) + sizeof(KdPciScanRecord) + sizeof(KdCardInfoRecord) +
         sizeof(KdCardRegisterRecord) + sizeof(KdConfigRecord) + sizeof(KdTransferRecord);
}
