// The user-space driver core: handles, dispatch by control code, the record
// check and the copy-back.
#include "platform/driver_core.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// One control code: the operation it names, the size of its record, and
// how to run the backend's operation on a copy of that record.
struct Dispatch {
  DWORD code;
  KernelOp op;
  DWORD recordSize;
  bool (*run)(const KernelOperations &operations, DriverHandle &handle, void *record);
};

// Runs the backend's operation `F` on a copy of the record and writes the
// answer back only when it succeeds.
template <class Record, bool (*KernelOperations::*F)(DriverHandle &, Record &)>
bool OnCopy(const KernelOperations &operations, DriverHandle &handle, void *bytes) {
  Record record;
  std::memcpy(&record, bytes, sizeof record);
  if (!(operations.*F)(handle, record)) return false;
  std::memcpy(bytes, &record, sizeof record);
  return true;
}

template <class Record, bool (*KernelOperations::*F)(DriverHandle &, Record &)>
constexpr Dispatch Entry(DWORD code, KernelOp op) {
  return Dispatch{code, op, sizeof(Record), &OnCopy<Record, F>};
}

// The transfer first: it is every access to an I/O space, the one request
// that a port write makes many times over.
constexpr Dispatch kDispatch[] = {
    Entry<KdTransferRecord, &KernelOperations::moveData>(KD_CODE_TRANSFER, KernelOp::kTransfer),
    Entry<KdVersionRecord, &KernelOperations::queryVersion>(KD_CODE_VERSION, KernelOp::kVersion),
    Entry<KdPciScanRecord, &KernelOperations::scanPci>(KD_CODE_PCI_SCAN, KernelOp::kPciScan),
    Entry<KdCardInfoRecord, &KernelOperations::describeCard>(KD_CODE_CARD_INFO,
                                                             KernelOp::kCardInfo),
    Entry<KdCardRegisterRecord, &KernelOperations::registerCard>(KD_CODE_CARD_REGISTER,
                                                                 KernelOp::kCardRegister),
    Entry<KdCardRegisterRecord, &KernelOperations::unregisterCard>(KD_CODE_CARD_UNREGISTER,
                                                                   KernelOp::kCardUnregister),
    Entry<KdConfigRecord, &KernelOperations::readConfig>(KD_CODE_CONFIG_READ,
                                                         KernelOp::kConfigRead),
};

const Dispatch *DispatchFor(DWORD code) {
  for (const Dispatch &d : kDispatch) {
    if (d.code == code) return &d;
  }
  return nullptr;
}

std::vector<DriverHandle>::iterator Find(DriverCore &core, HANDLE handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  return std::find_if(core.handles.begin(), core.handles.end(),
                      [value](const DriverHandle &h) { return h.value == value; });
}

}  // namespace

HANDLE CoreCreateFile(DriverCore &core, const char *fileName, DWORD creationDisposition) {
  const DriverHooks &hooks = core.operations->hooks;
  if (hooks.mayOpen != nullptr && !hooks.mayOpen()) return INVALID_HANDLE_VALUE;
  // A device can only be opened, never created.
  if (fileName == nullptr || std::strcmp(fileName, KD_DEVICE_PATH) != 0 ||
      creationDisposition != OPEN_EXISTING) {
    return INVALID_HANDLE_VALUE;
  }
  DriverHandle handle;
  if (hooks.open != nullptr && !hooks.open(&handle.state)) return INVALID_HANDLE_VALUE;
  handle.value = core.nextHandle;
  core.nextHandle += 4;
  core.handles.push_back(handle);
  return reinterpret_cast<HANDLE>(handle.value);
}

BOOL CoreDeviceIoControl(DriverCore &core, HANDLE device, DWORD ioControlCode, void *record,
                         DWORD recordSize) {
  const DriverHooks &hooks = core.operations->hooks;
  const Dispatch *d = DispatchFor(ioControlCode);
  const bool readable = d != nullptr && record != nullptr && recordSize == d->recordSize;
  if (hooks.admit != nullptr &&
      !hooks.admit(d != nullptr ? d->op : KernelOp::kUnknown, readable ? record : nullptr)) {
    return 0;
  }
  if (!readable) return 0;
  const auto it = Find(core, device);
  if (it == core.handles.end()) return 0;
  return d->run(core.operations->kernel, *it, record) ? 1 : 0;
}

BOOL CoreCloseHandle(DriverCore &core, HANDLE object) {
  const DriverHooks &hooks = core.operations->hooks;
  const bool refused = hooks.mayClose != nullptr && !hooks.mayClose();
  const auto it = Find(core, object);
  if (it == core.handles.end()) {
    if (hooks.badClose != nullptr) hooks.badClose();
    return 0;
  }
  if (refused) return 0;
  DriverHandle gone = *it;
  core.handles.erase(it);
  if (hooks.close != nullptr) hooks.close(gone);
  return 1;
}

void CoreForgetHandles(DriverCore &core) {
  core.handles.clear();
}

}  // namespace platform
