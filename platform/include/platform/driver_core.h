// The kernel driver played in user space, as the sim and pci backends play
// it: one core that does what every such driver does, and a table of what
// one backend does differently.
//
// The core keeps the handle table, dispatches each control request by its
// code, checks the record's size against the code, and runs the operation on
// a copy of the record, which it writes back only when the operation
// succeeds: a refused request leaves the record exactly as it was sent, as
// the library relies on (it reads every answer in the record). A backend
// supplies its seven operations and, where it needs them, hooks around the
// open, each request and the close.
//
// Nothing here allocates once a handle is open: a request is a lookup in the
// handle table, a copy of the record on the stack and the operation.
#ifndef QV_PLATFORM_DRIVER_CORE_H
#define QV_PLATFORM_DRIVER_CORE_H

#include <cstdint>
#include <vector>

#include "platform/device_calls.h"
#include "platform/kernel_abi.h"
#include "platform/kernel_operations.h"

namespace platform {

// One open handle: the value given out, and what the backend keeps for it
// (the `open` hook's, null when it has none).
struct DriverHandle {
  uintptr_t value = 0;
  void *state = nullptr;
};

// The seven operations of one backend, one member for each operation of
// platform/kernel_operations.h, in its order. Each works on a copy of the
// record, for the handle the request came through, and returns false when it
// refuses (then nothing it changed in the copy reaches the caller).
struct KernelOperations {
#define QV_KERNEL_OP_MEMBER(name, code, Record, member, word) \
  bool (*member)(DriverHandle & handle, Record & record);
  QV_KERNEL_OPERATIONS(QV_KERNEL_OP_MEMBER)
#undef QV_KERNEL_OP_MEMBER
};

// What a backend does around the open, each request and the close. Every
// hook may be null: the core then goes on as if it had agreed.
struct DriverHooks {
  // At each open, before the device path is looked at: false and the open
  // fails (no driver, a bad setting, an injected fault).
  bool (*mayOpen)() = nullptr;
  // Once the path and the disposition are right: sets what the backend keeps
  // for the new handle in `*state`; false and the open fails with nothing
  // given out.
  bool (*open)(void **state) = nullptr;
  // At each control request, before the core checks it: the operation its
  // code names (null for a code that names none) and its record, or null
  // when the record is missing or not of that operation's size. False and
  // the request fails.
  bool (*admit)(const KernelOp *op, const void *record) = nullptr;
  // At each close, before the handle is looked up: false and a close of an
  // open handle fails, leaving it open with all it holds.
  bool (*mayClose)() = nullptr;
  // A close of a handle that is not open (it fails).
  void (*badClose)() = nullptr;
  // The handle has gone from the table: let go of all it held, as a driver
  // releases what a program never unregistered.
  void (*close)(DriverHandle &handle) = nullptr;
};

// What one backend supplies.
struct DriverOperations {
  KernelOperations kernel;
  DriverHooks hooks;
};

// One backend's driver: its operations and its open handles. Handle values
// start at `nextHandle` and go up by 4; a value is never given out twice.
struct DriverCore {
  const DriverOperations *operations = nullptr;
  uintptr_t nextHandle = 0;
  std::vector<DriverHandle> handles;
};

// The three device calls (platform/device_calls.h) on `core`. The open takes
// only the device path and OPEN_EXISTING; access, sharing and flags are the
// caller's business. The request answers inside `record`; there is no output
// buffer and no overlapped completion.
HANDLE CoreCreateFile(DriverCore &core, const char *fileName, DWORD creationDisposition);
BOOL CoreDeviceIoControl(DriverCore &core, HANDLE device, DWORD ioControlCode, void *record,
                         DWORD recordSize);
BOOL CoreCloseHandle(DriverCore &core, HANDLE object);

// The width in bytes of a transfer by its command (1, 2 or 4), or 0 for a
// command that is none of KD_TRANSFER_*. Inline, with TransferReads: every
// access to an I/O space asks both.
inline uint32_t TransferWidth(uint32_t command) {
  switch (command) {
    case KD_TRANSFER_READ_BYTE:
    case KD_TRANSFER_WRITE_BYTE:
      return 1;
    case KD_TRANSFER_READ_WORD:
    case KD_TRANSFER_WRITE_WORD:
      return 2;
    case KD_TRANSFER_READ_DWORD:
    case KD_TRANSFER_WRITE_DWORD:
      return 4;
    default:
      return 0;
  }
}
// Whether a transfer's command moves data from the port into the buffer.
inline bool TransferReads(uint32_t command) {
  return command == KD_TRANSFER_READ_BYTE || command == KD_TRANSFER_READ_WORD ||
         command == KD_TRANSFER_READ_DWORD;
}

// The device calls of the backend whose core `Core()` returns, with the
// signatures of the calls in a backend's table (platform/backend.h).
template <DriverCore &(*Core)()>
struct CoreCalls {
  static HANDLE Open(const char *fileName, DWORD, DWORD, void *, DWORD creationDisposition, DWORD,
                     HANDLE) {
    return CoreCreateFile(Core(), fileName, creationDisposition);
  }
  static BOOL Control(HANDLE device, DWORD ioControlCode, void *inBuffer, DWORD inBufferSize,
                      void *, DWORD, DWORD *, void *) {
    return CoreDeviceIoControl(Core(), device, ioControlCode, inBuffer, inBufferSize);
  }
  static BOOL Close(HANDLE object) { return CoreCloseHandle(Core(), object); }
};

}  // namespace platform

#endif  // QV_PLATFORM_DRIVER_CORE_H
