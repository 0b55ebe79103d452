#include "diagnosis.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "pci/pci_backend.h"

namespace qvpci {

namespace {

const DeviceInfo *Find(const std::vector<DeviceInfo> &devices, const KdPciSlot &slot) {
  for (const DeviceInfo &d : devices) {
    if (d.domain == 0 && d.bus == slot.bus && d.slot == slot.slot && d.function == slot.function) {
      return &d;
    }
  }
  return nullptr;
}

// The lockdown line, when the kernel is locked down.
int PrintLockdownNote(FILE *out) {
  const std::string mode = LockdownMode(SysfsRoot());
  if (mode.empty()) return 1;
  std::fprintf(out, "Kernel lockdown: %s (direct PCI access is refused; boot without lockdown)\n",
               mode.c_str());
  return 0;
}

// The lines for the card at `slot`, after its items.
int PrintCardNotes(FILE *out, const KdPciSlot *slot) {
  std::vector<DeviceInfo> devices;
  std::string error;
  // The backend has said why on standard error when a file does not read.
  if (!DescribeDevices(SysfsRoot(), &devices, &error)) {
    std::fprintf(out, "  sysfs: %s\n", error.c_str());
    return 0;
  }
  const DeviceInfo *device = Find(devices, *slot);
  if (device == nullptr) {
    std::fputs("  sysfs: the card is gone\n", out);
    return 0;
  }
  bool clear = true;
  for (size_t bar = 0; bar < 6 && bar < device->regions.size(); ++bar) {
    const Region &r = device->regions[bar];
    std::string why;
    const RegionUse use = ClassifyRegion(r, &why);
    if (use == RegionUse::kAbove4GiB) {
      std::fprintf(out, "  BAR %zu: memory at 0x%llx, 0x%llx bytes -> not listed (above 4 GiB)\n",
                   bar, static_cast<unsigned long long>(r.start),
                   static_cast<unsigned long long>(r.end - r.start + 1));
    }
    if (use != RegionUse::kMemory && use != RegionUse::kIo) continue;
    // Only asks: nothing is opened, mapped or written.
    const std::string file = device->path + "/resource" + std::to_string(bar);
    if (::access(file.c_str(), R_OK | W_OK) != 0) {
      std::fprintf(out, "  BAR %zu: %s: %s (taking hold of the card needs root or CAP_SYS_ADMIN)\n",
                   bar, file.c_str(), std::strerror(errno));
      clear = false;
    }
  }
  if (!device->driver.empty()) {
    std::fprintf(out, "  kernel driver: %s (unbind it before taking hold of the card)\n",
                 device->driver.c_str());
    clear = false;
  }
  return clear ? 1 : 0;
}

}  // namespace

const PlatformDiagnosis kDiagnosis = {PrintLockdownNote, PrintCardNotes};

}  // namespace qvpci
