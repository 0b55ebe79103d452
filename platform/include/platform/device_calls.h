/*
 * The three operating-system calls through which the library reaches the
 * kernel driver: open the driver's device, send it a control request, close
 * the handle.
 *
 * On Windows these are the system's own calls. Everywhere else the same
 * declarations are answered by the simulated kernel driver in sim/, so the
 * library above this header is the same code on every system.
 */
#ifndef QV_PLATFORM_DEVICE_CALLS_H
#define QV_PLATFORM_DEVICE_CALLS_H

#ifdef _WIN32
#include <windows.h>
#else

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HANDLE;
typedef uint32_t DWORD;
typedef int BOOL;

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define GENERIC_READ 0x80000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define OPEN_EXISTING 3u
#define FILE_FLAG_OVERLAPPED 0x40000000u

/* Opens the device at `fileName`; INVALID_HANDLE_VALUE when it does not open. */
HANDLE CreateFileA(const char *fileName, DWORD desiredAccess, DWORD shareMode,
                   void *securityAttributes, DWORD creationDisposition, DWORD flagsAndAttributes,
                   HANDLE templateFile);

/* Sends control request `ioControlCode` with `inBuffer` to the device's
 * driver, which answers inside the buffer. Non-zero on success. */
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void *inBuffer, DWORD inBufferSize,
                     void *outBuffer, DWORD outBufferSize, DWORD *bytesReturned, void *overlapped);

/* Closes a handle from CreateFileA. Non-zero on success; 0 for a handle that
 * is not open. */
BOOL CloseHandle(HANDLE object);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */
#endif /* QV_PLATFORM_DEVICE_CALLS_H */
