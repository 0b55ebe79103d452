// The backend's kernel operations, answered from sysfs, and its table: a
// session per handle in the user-space driver core. Registration is in
// registration.cpp.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "diagnosis.h"
#include "messages.h"
#include "os.h"
#include "platform/backend.h"
#include "platform/driver_core.h"
#include "platform/formatted.h"
#include "platform/kernel_abi.h"
#include "platform/mapped_bus.h"
#include "report.h"
#include "session.h"
#include "state.h"
#include "sysfs.h"

namespace qvpci {

namespace {

// The version the library asks for: this backend does all it relies on.
constexpr uint32_t kVersion = KD_MIN_VERSION;

// Configuration space of a PCI Express function.
constexpr uint32_t kConfigBytes = 4096;
// What the kernel lets any process read of it: the standard header.
constexpr uint32_t kUnprivilegedConfigBytes = 64;

// What the handle that a request came through holds.
Session &SessionOf(platform::DriverHandle &handle) {
  return *static_cast<Session *>(handle.state);
}

// Whether a record's bus, slot and function can name a device at all.
bool OnBus(const KdPciSlot &at) {
  return at.bus <= 0xFF && at.slot <= 31 && at.function <= 7;
}

bool Version(platform::DriverHandle &, KdVersionRecord &record) {
  record.version = kVersion;
  return true;
}

// Whether the device at `entry` has these IDs; a device whose IDs do not
// read is reported and passed over.
bool Matches(const DeviceEntry &entry, const KdPciId &search) {
  uint32_t vendor, device;
  std::string why;
  if (!ReadHexId(entry.path + "/vendor", &vendor, &why) ||
      !ReadHexId(entry.path + "/device", &device, &why)) {
    Report(why);
    return false;
  }
  return vendor == search.vendorId && device == search.deviceId;
}

bool PciScan(platform::DriverHandle &handle, KdPciScanRecord &record) {
  Session &session = SessionOf(handle);
  const std::string directory = DevicesDirectory(session.root);
  std::vector<DeviceEntry> entries;
  if (!ListDeviceEntries(directory, &entries)) {
    Report(Explain(session.root, directory, directory, Step::kRead, errno));
    return false;
  }
  std::memset(record.ids, 0, sizeof record.ids);
  std::memset(record.slots, 0, sizeof record.slots);
  uint32_t count = 0;
  for (const DeviceEntry &e : entries) {
    if (!Matches(e, record.search)) continue;
    if (e.location.domain != 0) {
      Report(platform::Formatted(kMsgOutsideDomain0, e.path.c_str()));
      continue;
    }
    if (count < KD_MAX_PCI_CARDS) {
      record.ids[count] = record.search;
      record.slots[count] = KdPciSlot{e.location.bus, e.location.slot, e.location.function};
    }
    ++count;
  }
  record.cardCount = count;
  return true;
}

KdResourceItem RangeItem(const Region &region, RegionUse use) {
  KdResourceItem item{};
  item.notSharable = 1;
  const auto base = static_cast<uint32_t>(region.start);
  const auto length = static_cast<uint32_t>(region.end - region.start + 1);
  if (use == RegionUse::kMemory) {
    item.type = KD_ITEM_MEMORY;
    item.u.memory.physicalBase = base;
    item.u.memory.length = length;
  } else {
    item.type = KD_ITEM_IO;
    item.u.io.basePort = base;
    item.u.io.length = length;
  }
  return item;
}

bool CardInfo(platform::DriverHandle &handle, KdCardInfoRecord &record) {
  Session &session = SessionOf(handle);
  session.described = false;
  session.describeFailureReported = false;
  const KdPciSlot &at = record.slot;
  if (!OnBus(at)) return false;
  const std::string path = DevicePath(session.root, at.bus, at.slot, at.function);
  std::vector<Region> regions;
  uint32_t irq = 0;
  std::string why;
  if (!ReadRegions(path + "/resource", &regions, &why) || !ReadDecimal(path + "/irq", &irq, &why)) {
    Report(why);
    session.describeFailureReported = true;
    return false;
  }
  KdCardResources list{};
  for (size_t bar = 0; bar < kBarCount && bar < regions.size(); ++bar) {
    // A range the record cannot hold is passed over (the probe names it).
    const RegionUse use = ClassifyRegion(regions[bar], &why);
    if (use == RegionUse::kMemory || use == RegionUse::kIo) {
      list.items[list.itemCount++] = RangeItem(regions[bar], use);
    }
  }
  if (irq != 0) {
    KdResourceItem &item = list.items[list.itemCount++];
    item.type = KD_ITEM_INTERRUPT;
    item.u.interrupt.number = irq;
  }
  record.card = list;
  session.described = true;
  session.card = at;
  session.configFailureReported = false;
  return true;
}

bool ConfigRead(platform::DriverHandle &handle, KdConfigRecord &record) {
  Session &session = SessionOf(handle);
  if (record.isRead != 1 || record.buffer == nullptr) return false;
  if (record.byteCount < 1 || record.byteCount > 4) return false;
  if (record.offset > kConfigBytes - record.byteCount) return false;
  const KdPciSlot &at = record.slot;
  if (!OnBus(at)) return false;
  const std::string path = DevicePath(session.root, at.bus, at.slot, at.function) + "/config";
  std::string notAFile;
  const int fd = OpenAttribute(AT_FDCWD, path, path, O_RDONLY, &notAFile);
  ssize_t n = -1;
  int error = errno;
  if (fd >= 0) {
    n = os::Pread(fd, record.buffer, record.byteCount, record.offset);
    error = errno;
    os::Close(fd);
  }
  if (n == static_cast<ssize_t>(record.byteCount)) return true;
  // AssignAddressSpaces reads up to seven registers per range: say it once.
  if (!session.configFailureReported) {
    session.configFailureReported = true;
    if (!notAFile.empty()) {
      Report(notAFile);
    } else if (n < 0) {
      Report(Explain(session.root, DescribedDevice(session), path, Step::kRead, error));
    } else {
      // Reads past the first 64 bytes come back short, not refused.
      const bool pastOpenPart = record.offset + record.byteCount > kUnprivilegedConfigBytes;
      Report(platform::Formatted(kMsgConfigShortRead, path.c_str(), n, record.byteCount,
                                 record.offset, pastOpenPart ? kPastOpenPart : ""));
    }
  }
  return false;
}

// The registered I/O range holding `width` ports from `port`.
HeldRange *IoRangeFor(Session &session, uint32_t port, uint32_t width) {
  for (Registration &reg : session.registrations) {
    for (HeldRange &range : reg.ranges) {
      if (range.memory || port < range.base) continue;
      const uint32_t offset = port - range.base;
      if (offset < range.length && range.length - offset >= width) return &range;
    }
  }
  return nullptr;
}

// One pread or pwrite of exactly the width: the kernel turns it into one
// inb/inw/inl or outb/outw/outl at the port.
bool Transfer(platform::DriverHandle &handle, KdTransferRecord &record) {
  Session &session = SessionOf(handle);
  const uint32_t width = platform::TransferWidth(record.command);
  if (width == 0 || record.byteCount != width || record.buffer == nullptr) return false;
  HeldRange *range = IoRangeFor(session, record.port, width);
  if (range == nullptr) return false;
  const uint32_t offset = record.port - range->base;
  if (offset % width != 0) return false;
  const ssize_t n = platform::TransferReads(record.command)
                        ? os::Pread(range->fd, record.buffer, width, offset)
                        : os::Pwrite(range->fd, record.buffer, width, offset);
  if (n == static_cast<ssize_t>(width)) return true;
  const int error = errno;
  if (!range->failureReported) {
    range->failureReported = true;
    const std::string device = range->path.substr(0, range->path.rfind('/'));
    Report(n < 0 ? Explain(session.root, device, range->path, Step::kTransfer, error)
                 : platform::Formatted(kMsgShortTransfer, range->path.c_str(), n, width, offset));
  }
  return false;
}

bool CardRegister(platform::DriverHandle &handle, KdCardRegisterRecord &record) {
  return CardRegister(SessionOf(handle), record);
}

bool CardUnregister(platform::DriverHandle &handle, KdCardRegisterRecord &record) {
  return CardUnregister(SessionOf(handle), record);
}

// A handle is a session on the sysfs root of the moment; the open fails
// (after saying why) when that root shows no PCI devices.
bool OpenSession(void **state) {
  auto session = std::make_unique<Session>();
  session->root = SysfsRoot();
  session->lockDirectory = LockDirectory();
  const std::string directory = DevicesDirectory(session->root);
  DIR *d = os::OpenDirectory(directory.c_str());
  if (d == nullptr) {
    const int error = errno;
    Report(error == ENOENT ? platform::Formatted(kMsgNoPciSysfs, directory.c_str())
                           : Explain(session->root, directory, directory, Step::kRead, error));
    return false;
  }
  os::CloseDirectory(d);
  *state = session.release();
  ++State().counters.openHandles;
  return true;
}

// Closing a handle lets go of every card registered through it, as a
// driver does for a program that never unregistered.
void CloseSession(platform::DriverHandle &handle) {
  std::unique_ptr<Session> session(&SessionOf(handle));
  --State().counters.openHandles;
  for (Registration &reg : session->registrations) {
    Release(*session, reg);
    --State().counters.registrations;
  }
}

constexpr platform::DriverOperations kOperations = {
    {Version, PciScan, CardInfo, CardRegister, CardUnregister, ConfigRead, Transfer},
    {.open = OpenSession, .close = CloseSession},
};

platform::DriverCore &PciDriver() {
  return State().driver;
}

using Calls = platform::CoreCalls<PciDriver>;

}  // namespace

PciState &State() {
  // Its handle values start at 0x7C00.
  static PciState *const state = new PciState{{&kOperations, 0x7C00, {}}, {}, {}, 0};
  return *state;
}

Counters GetCounters() {
  return State().counters;
}

std::string DescribedDevice(const Session &session) {
  return DevicePath(session.root, session.card.bus, session.card.slot, session.card.function);
}

}  // namespace qvpci

extern "C" const PlatformBackend PciBackend = {
    "pci",         qvpci::Calls::Open, {qvpci::Calls::Control, qvpci::Calls::Close},
    QV_MAPPED_BUS, &qvpci::kDiagnosis,
};
