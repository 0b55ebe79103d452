// The real kernel driver on Windows: the device calls are the system's own,
// and the bus primitives are plain volatile accesses to the memory ranges
// that the driver mapped into the process at registration.
#include "platform/backend.h"
#include "platform/mapped_bus.h"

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

}  // namespace

extern "C" const PlatformBackend DriverBackend = {
    "driver",
    DriverCreateFile,
    {DriverDeviceIoControl, DriverCloseHandle},
    QV_MAPPED_BUS,
    // The kernel driver's records are all the library sees of it.
    nullptr,
};
