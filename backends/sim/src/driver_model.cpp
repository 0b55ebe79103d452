// The device calls of the simulated platform: open the driver's device,
// dispatch a control request to its operation after checking the handle and
// the record, close a handle (releasing what was registered through it).
#include "driver_model.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/kernel_abi.h"
#include "operations.h"
#include "bus_model.h"
#include "sim/sim.h"
#include "world.h"

namespace qvsim::detail {

namespace {

struct Operation {
  DWORD code;
  Op op;
  DWORD recordSize;
  bool (*run)(uintptr_t device, void *record);
};

// Runs `F` on a copy of the record and writes the answer back only when it
// succeeds: a refused request leaves the record exactly as it was sent. An
// operation that keeps something for the handle (registration) is also told
// which handle the request came through.
template <class Record, auto F>
bool OnCopy(uintptr_t device, void *bytes) {
  Record record;
  std::memcpy(&record, bytes, sizeof record);
  bool done;
  if constexpr (std::is_invocable_v<decltype(F), Record &, uintptr_t>) {
    done = F(record, device);
  } else {
    (void)device;
    done = F(record);
  }
  if (!done) return false;
  std::memcpy(bytes, &record, sizeof record);
  return true;
}

template <class Record, auto F>
constexpr Operation Entry(DWORD code, Op op) {
  return Operation{code, op, sizeof(Record), &OnCopy<Record, F>};
}

constexpr Operation kOperations[] = {
    Entry<KdVersionRecord, QueryVersion>(KD_CODE_VERSION, Op::Version),
    Entry<KdPciScanRecord, ScanPci>(KD_CODE_PCI_SCAN, Op::Scan),
    Entry<KdCardInfoRecord, DescribeCard>(KD_CODE_CARD_INFO, Op::CardInfo),
    Entry<KdCardRegisterRecord, RegisterCard>(KD_CODE_CARD_REGISTER, Op::Register),
    Entry<KdCardRegisterRecord, UnregisterCard>(KD_CODE_CARD_UNREGISTER, Op::Unregister),
    Entry<KdConfigRecord, ReadConfig>(KD_CODE_CONFIG_READ, Op::ConfigRead),
    Entry<KdTransferRecord, MoveData>(KD_CODE_TRANSFER, Op::Transfer),
};

const Operation *OperationFor(DWORD code) {
  for (const Operation &o : kOperations) {
    if (o.code == code) return &o;
  }
  return nullptr;
}

bool IsOpen(HANDLE handle) {
  const auto &open = W().handles;
  return std::find(open.begin(), open.end(), reinterpret_cast<uintptr_t>(handle)) != open.end();
}

// Transfers are recorded as they were sent, refused ones included, whenever
// the record can be read as one.
void RecordTransfer(const void *bytes) {
  if (!W().recording) return;
  KdTransferRecord t;
  std::memcpy(&t, bytes, sizeof t);
  W().transfers.push_back(
      qvsim::Transfer{t.command, t.port, t.byteCount, t.autoIncrement, t.options});
}

}  // namespace

}  // namespace qvsim::detail

namespace qvsim::detail {

HANDLE SimCreateFile(const char *fileName, DWORD desiredAccess, DWORD shareMode,
                     void *securityAttributes, DWORD creationDisposition, DWORD flagsAndAttributes,
                     HANDLE templateFile) {
  // Access, sharing and flags are the caller's business; a device can only
  // be opened, never created.
  (void)desiredAccess;
  (void)shareMode;
  (void)securityAttributes;
  (void)flagsAndAttributes;
  (void)templateFile;
  if (!W().configured) qvsim::ConfigureFromEnvironment();
  const qvsim::Op op = qvsim::Op::Open;
  if (KernelCallFails(&op)) return INVALID_HANDLE_VALUE;
  World &w = W();
  if (w.badSetting || !w.driverPresent) return INVALID_HANDLE_VALUE;
  if (fileName == nullptr || std::strcmp(fileName, KD_DEVICE_PATH) != 0) {
    return INVALID_HANDLE_VALUE;
  }
  if (creationDisposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
  const uintptr_t handle = w.nextHandle;
  w.nextHandle += 4;
  w.handles.push_back(handle);
  Bump(w.counters.openHandles);
  return reinterpret_cast<HANDLE>(handle);
}

BOOL SimDeviceIoControl(HANDLE device, DWORD ioControlCode, void *inBuffer, DWORD inBufferSize,
                        void *outBuffer, DWORD outBufferSize, DWORD *bytesReturned,
                        void *overlapped) {
  // The driver answers inside the input record; there is no output buffer
  // and no overlapped completion.
  (void)outBuffer;
  (void)outBufferSize;
  (void)bytesReturned;
  (void)overlapped;
  const Operation *o = OperationFor(ioControlCode);
  if (o == nullptr) {
    KernelCallFails(nullptr);
    return 0;
  }
  const bool injected = KernelCallFails(&o->op);
  if (o->op == qvsim::Op::Scan) {
    // The card set may change at this scan, whatever becomes of the request.
    ApplyCardsAtScan(W().counters.calls[static_cast<size_t>(qvsim::Op::Scan)]);
  }
  const bool readable = inBuffer != nullptr && inBufferSize == o->recordSize;
  if (readable && o->op == qvsim::Op::Transfer) RecordTransfer(inBuffer);
  if (injected || !readable || !IsOpen(device)) return 0;
  return o->run(reinterpret_cast<uintptr_t>(device), inBuffer) ? 1 : 0;
}

BOOL SimCloseHandle(HANDLE object) {
  const qvsim::Op op = qvsim::Op::Close;
  const bool injected = KernelCallFails(&op);
  const auto handle = reinterpret_cast<uintptr_t>(object);
  auto &open = W().handles;
  auto it = std::find(open.begin(), open.end(), handle);
  if (it == open.end()) {
    Bump(W().counters.badCloses);
    return 0;
  }
  if (injected) return 0;  // the handle stays open, holding what it held
  open.erase(it);
  --W().counters.openHandles;
  // A driver lets go of whatever a handle still holds as the handle goes: a
  // program that never unregistered (or whose unregistration failed) does
  // not leave the card locked.
  ReleaseRegistrationsOf(handle);
  return 1;
}

}  // namespace qvsim::detail
