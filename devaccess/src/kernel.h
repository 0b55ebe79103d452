// Opening the kernel driver and sending it one operation.
#ifndef QV_DEVACCESS_KERNEL_H
#define QV_DEVACCESS_KERNEL_H

#include <cstdint>

#include "platform/kernel_abi.h"

// Opens the kernel driver's device; INVALID_HANDLE_VALUE when there is none.
HANDLE OpenKernel();

// Sends operation `code` with `record` of `size` bytes on `handle`: 1 when
// the driver answered, else 0. An invalid handle gives 0 without a call.
// Callers read the answer in the record: a failed call leaves it as it was
// sent.
int KernelControl(uint32_t code, HANDLE handle, void *record, uint32_t size);

#endif
