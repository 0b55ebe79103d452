// The user-space driver core: handles, dispatch by control code, the record
// check and the copy-back.
#include "platform/driver_core.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace platform {

namespace {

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

using Run = bool (*)(const KernelOperations &operations, DriverHandle &handle, void *record);

// How to run each operation, in the order of kKernelOps.
constexpr Run kRun[] = {
#define QV_KERNEL_OP_RUN(name, code, Record, member, word) \
  &OnCopy<Record, &KernelOperations::member>,
    QV_KERNEL_OPERATIONS(QV_KERNEL_OP_RUN)
#undef QV_KERNEL_OP_RUN
};
static_assert(std::size(kRun) == kKernelOpCount);

const KernelOpInfo *InfoForCode(DWORD code) {
  // The transfer first: it is every access to an I/O space, the one request
  // that a port write makes many times over.
  const KernelOpInfo &transfer = kKernelOps[static_cast<size_t>(KernelOp::kTransfer)];
  if (code == transfer.code) return &transfer;
  for (const KernelOpInfo &info : kKernelOps) {
    if (info.code == code) return &info;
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
  const KernelOpInfo *info = InfoForCode(ioControlCode);
  const bool readable = info != nullptr && record != nullptr && recordSize == info->recordSize;
  if (hooks.admit != nullptr &&
      !hooks.admit(info != nullptr ? &info->op : nullptr, readable ? record : nullptr)) {
    return 0;
  }
  if (!readable) return 0;
  const auto it = Find(core, device);
  if (it == core.handles.end()) return 0;
  const Run run = kRun[static_cast<size_t>(info->op)];
  return run(core.operations->kernel, *it, record) ? 1 : 0;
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

}  // namespace platform
