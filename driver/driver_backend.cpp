// The real kernel driver on Windows: the device calls are the system's own,
// and the bus primitives are plain volatile accesses to the memory ranges
// that the driver mapped into the process at registration.
#include "platform/backend.h"

namespace {

HANDLE DriverCreateFile(const char *fileName, DWORD desiredAccess, DWORD shareMode,
                        void *securityAttributes, DWORD creationDisposition,
                        DWORD flagsAndAttributes, HANDLE templateFile) {
  return CreateFileA(fileName, desiredAccess, shareMode,
                     static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), creationDisposition,
                     flagsAndAttributes, templateFile);
}

BOOL DriverDeviceIoControl(HANDLE device, DWORD ioControlCode, void *inBuffer, DWORD inBufferSize,
                           void *outBuffer, DWORD outBufferSize, DWORD *bytesReturned,
                           void *overlapped) {
  return DeviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                         bytesReturned, static_cast<LPOVERLAPPED>(overlapped));
}

BOOL DriverCloseHandle(HANDLE object) {
  return CloseHandle(object);
}

uint8_t MappedRead8(uintptr_t address) {
  return *reinterpret_cast<volatile uint8_t *>(address);
}
void MappedWrite8(uintptr_t address, uint8_t value) {
  *reinterpret_cast<volatile uint8_t *>(address) = value;
}
void MappedWrite32(uintptr_t address, uint32_t value) {
  *reinterpret_cast<volatile uint32_t *>(address) = value;
}

}  // namespace

extern "C" const PlatformBackend DriverBackend = {
    "driver",
    DriverCreateFile,
    {DriverDeviceIoControl, DriverCloseHandle},
    {MappedRead8, MappedWrite8, MappedWrite32},
};
