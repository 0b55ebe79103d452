// The simulated platform's answers to the device calls, with the arguments
// and results of the calls they stand for (platform/device_calls.h).
#ifndef QV_SIM_DRIVER_MODEL_H
#define QV_SIM_DRIVER_MODEL_H

#include "platform/device_calls.h"

namespace qvsim::detail {

HANDLE SimCreateFile(const char *fileName, DWORD desiredAccess, DWORD shareMode,
                     void *securityAttributes, DWORD creationDisposition, DWORD flagsAndAttributes,
                     HANDLE templateFile);
BOOL SimDeviceIoControl(HANDLE device, DWORD ioControlCode, void *inBuffer, DWORD inBufferSize,
                        void *outBuffer, DWORD outBufferSize, DWORD *bytesReturned,
                        void *overlapped);
BOOL SimCloseHandle(HANDLE object);

}  // namespace qvsim::detail

#endif  // QV_SIM_DRIVER_MODEL_H
