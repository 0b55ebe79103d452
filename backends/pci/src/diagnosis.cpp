#include "diagnosis.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "messages.h"
#include "pci/pci_backend.h"
#include "report.h"
#include "state.h"
#include "sysfs.h"

namespace qvpci {

namespace {

// The lockdown line, when the kernel is locked down.
int PrintLockdownNote(FILE *out) {
  const std::string mode = LockdownMode(SysfsRoot());
  if (mode.empty()) return 1;
  std::fprintf(out, kLineLockdown, mode.c_str());
  return 0;
}

// The decoding line: whether the card answers at its ranges now, and when
// it does not, whether registration may turn that on. True when nothing
// stands in the way.
bool PrintDecoding(FILE *out, const DeviceInfo &device, uint16_t needed) {
  uint16_t command = 0;
  std::string why;
  if (!ReadCommand(AT_FDCWD, device.path, &command, &why)) {
    std::fprintf(out, kLineDecodingUnknown, why.c_str());
    return false;
  }
  std::fprintf(out, kLineDecoding, (command & kCommandMemory) ? kDecodingOn : kDecodingOff,
               (command & kCommandIo) ? kDecodingOn : kDecodingOff);
  if ((needed & ~command) == 0) {
    std::fputs(kLineDecodingEnough, out);
    return true;
  }
  // Only asks: nothing is written.
  const std::string enable = device.path + "/enable";
  if (::access(enable.c_str(), W_OK) == 0) {
    std::fprintf(out, kLineDecodingTurnedOn, enable.c_str());
    return true;
  }
  std::fprintf(out, kLineDecodingNeedsRoot, enable.c_str(), kUdevRule);
  return false;
}

// The lines for the card at `slot`, after its items. Only the card's own
// files are read: another device's files do not bear on it.
int PrintCardNotes(FILE *out, const KdPciSlot *slot) {
  const std::string path = DevicePath(SysfsRoot(), slot->bus, slot->slot, slot->function);
  DeviceInfo device;
  std::string error;
  // The backend has said why on standard error when a file does not read.
  if (!DescribeDevice(path, Location{0, slot->bus, slot->slot, slot->function}, &device, &error)) {
    std::fprintf(out, kLineSysfsUnread, error.c_str());
    return 0;
  }
  bool clear = true;
  uint16_t needed = 0;
  for (size_t bar = 0; bar < kBarCount && bar < device.regions.size(); ++bar) {
    const Region &r = device.regions[bar];
    std::string why;
    const RegionUse use = ClassifyRegion(r, &why);
    if (use == RegionUse::kAbove4GiB) {
      std::fprintf(out, kLineAbove4GiB, bar, static_cast<unsigned long long>(r.start),
                   static_cast<unsigned long long>(r.end - r.start + 1));
    }
    if (use == RegionUse::kUnlisted) {
      std::fprintf(out, kLineUnlisted, bar, static_cast<unsigned long long>(r.start),
                   static_cast<unsigned long long>(r.end), why.c_str());
    }
    if (use != RegionUse::kMemory && use != RegionUse::kIo) continue;
    needed |= use == RegionUse::kMemory ? kCommandMemory : kCommandIo;
    // Only asks: nothing is opened, mapped or written.
    const std::string file = device.path + "/resource" + std::to_string(bar);
    if (::access(file.c_str(), R_OK | W_OK) != 0) {
      std::fprintf(out, kLineBarRefused, bar, file.c_str(), std::strerror(errno), kUdevRule);
      clear = false;
    }
  }
  if (needed != 0 && !PrintDecoding(out, device, needed)) clear = false;
  if (!device.driver.empty()) {
    std::fprintf(out, kLineKernelDriver, device.driver.c_str(), kUnbindFirst);
    clear = false;
  }
  return clear ? 1 : 0;
}

// In a diagnosis library's copy of the backend, the notes it would print on
// standard error go where the library asks.
void SetUp(FILE *notes) {
  State().notes = notes;
}

}  // namespace

const PlatformDiagnosis kDiagnosis = {PrintLockdownNote, PrintCardNotes, SetUp};

}  // namespace qvpci
