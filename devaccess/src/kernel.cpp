#include "kernel.h"

HANDLE OpenKernel() {
  return PlatformCreateFile(KD_DEVICE_PATH, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

int KernelControl(uint32_t code, HANDLE handle, void *record, uint32_t size) {
  if (handle == INVALID_HANDLE_VALUE) return 0;
  // The record is both question and answer; the driver needs no output
  // buffer. Windows wants somewhere to report the byte count all the same.
  DWORD returned = 0;
  return PlatformDeviceIoControl(handle, code, record, size, nullptr, 0, &returned, nullptr) != 0
             ? 1
             : 0;
}
