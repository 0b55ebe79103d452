/*
 * The three operating-system calls through which the library reaches the
 * kernel driver: open the driver's device, send it a control request, close
 * the handle. They take the arguments of the Windows calls CreateFileA,
 * DeviceIoControl and CloseHandle, and hand them to the platform backend
 * chosen at the first open (platform/backend.h): on Windows by default the
 * system's own calls, which reach the real kernel driver.
 *
 * The handle type and the constants are the system's on Windows; elsewhere
 * this header defines the same names with the same values.
 */
#ifndef QV_PLATFORM_DEVICE_CALLS_H
#define QV_PLATFORM_DEVICE_CALLS_H

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else

#include <stdint.h>

typedef void *HANDLE;
typedef uint32_t DWORD;
typedef int BOOL;

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define GENERIC_READ 0x80000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define OPEN_EXISTING 3u
#define FILE_FLAG_OVERLAPPED 0x40000000u

#endif /* _WIN32 */

#include "platform/backend_choice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the device at `fileName`; INVALID_HANDLE_VALUE when it does not open
 * (also when no backend could be chosen). */
HANDLE PlatformCreateFile(const char *fileName, DWORD desiredAccess, DWORD shareMode,
                          void *securityAttributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile);

/* A backend's control request and close (platform/backend.h). The chosen
 * backend's are platformChoice.calls: before a backend is chosen, and after
 * a bad QVX17_PLATFORM, both fail, since no handle was ever given out. */
typedef struct PlatformDeviceCalls {
  BOOL (*deviceIoControl)(HANDLE device, DWORD ioControlCode, void *inBuffer,
                          DWORD inBufferSize, void *outBuffer, DWORD outBufferSize,
                          DWORD *bytesReturned, void *overlapped);
  BOOL (*closeHandle)(HANDLE object);
} PlatformDeviceCalls;

/* Sends control request `ioControlCode` with `inBuffer` to the device's
 * driver, which answers inside the buffer. Non-zero on success. Every I/O
 * space access is one of these, so it costs one indirect call, no more. */
static inline BOOL PlatformDeviceIoControl(HANDLE device, DWORD ioControlCode, void *inBuffer,
                                           DWORD inBufferSize, void *outBuffer, DWORD outBufferSize,
                                           DWORD *bytesReturned, void *overlapped) {
  return platformChoice.calls->deviceIoControl(device, ioControlCode, inBuffer, inBufferSize,
                                               outBuffer, outBufferSize, bytesReturned, overlapped);
}

/* Closes a handle from PlatformCreateFile. Non-zero on success; 0 for a
 * handle that is not open. */
static inline BOOL PlatformCloseHandle(HANDLE object) {
  return platformChoice.calls->closeHandle(object);
}

#ifdef __cplusplus
}
#endif

#endif /* QV_PLATFORM_DEVICE_CALLS_H */
