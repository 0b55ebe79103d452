// The backend's device calls: handles, and the kernel operations answered
// from sysfs. Registration is in registration.cpp.
#include "platform/backend.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/kernel_abi.h"
#include "diagnosis.h"
#include "os.h"
#include "platform/mapped_bus.h"
#include "report.h"
#include "session.h"
#include "sysfs.h"

namespace qvpci {

namespace {

// The version the library asks for: this backend does all it relies on.
constexpr uint32_t kVersion = KD_MIN_VERSION;

// Configuration space of a PCI Express function.
constexpr uint32_t kConfigBytes = 4096;

// Each open handle owns one Session here, from PciCreateFile until PciCloseHandle erases it. The
// unique_ptr keeps a Session at the same address when the vector grows, so pointers from SessionOf
// stay good until that handle is closed.
std::vector<std::unique_ptr<Session>> sessions;
// Handles are made-up numbers, not pointers: 0x7C00, then 0x7C04 and so on. A closed handle's
// number is not given out again, so using it late finds no session instead of another program
// part's.
uintptr_t nextHandle = 0x7C00;

// Null for a handle that was not given out here or is already closed; the callers turn that into a
// failed call.
Session *SessionOf(HANDLE handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  for (const auto &s : sessions) {
    if (s->handle == value) return s.get();
  }
  return nullptr;
}

// Whether a record's bus, slot and function can name a device at all.
bool OnBus(const KdPciSlot &at) {
  return at.bus <= 0xFF && at.slot <= 31 && at.function <= 7;
}

bool QueryVersion(Session &, KdVersionRecord &record) {
  record.version = kVersion;
  return true;
}

// Whether the device at `entry` has these IDs; a device whose IDs do not
// read is reported and passed over.
bool Matches(const DeviceEntry &entry, const KdPciId &search) {
  // Both stay unset until their file reads. The || below leaves the function on the first failure,
  // so the comparison at the end sees only values that were read.
  uint32_t vendor, device;
  std::string why;
  if (!ReadHexId(entry.path + "/vendor", &vendor, &why) ||
      !ReadHexId(entry.path + "/device", &device, &why)) {
    Report(why);
    return false;
  }
  return vendor == search.vendorId && device == search.deviceId;
}

// Fills the record with the matching devices in the order ListDeviceEntries gives them. No match
// is still a success, with a card count of 0.
bool ScanPci(Session &session, KdPciScanRecord &record) {
  const std::string directory = DevicesDirectory(session.root);
  std::vector<DeviceEntry> entries;
  if (!ListDeviceEntries(directory, &entries)) {
    Report(Explain(session.root, directory, directory, Step::kRead, errno));
    return false;
  }
  // The record arrives with whatever the caller had in it; clearing both arrays leaves the entries
  // past the last match zero.
  std::memset(record.ids, 0, sizeof record.ids);
  std::memset(record.slots, 0, sizeof record.slots);
  uint32_t count = 0;
  for (const DeviceEntry &e : entries) {
    if (!Matches(e, record.search)) continue;
    // Tested after the IDs, so the message appears just for cards the caller searched for, not for
    // every device in another domain. A record's slot has no domain field to carry it.
    if (e.location.domain != 0) {
      Report(e.path +
             ": a matching card outside PCI domain 0, which cannot be reached: passed over");
      continue;
    }
    // The bound protects the fixed arrays, while the count goes on. With more matches than
    // KD_MAX_PCI_CARDS, cardCount is the number found, not the number of entries filled.
    if (count < KD_MAX_PCI_CARDS) {
      record.ids[count] = record.search;
      record.slots[count] = KdPciSlot{e.location.bus, e.location.slot, e.location.function};
    }
    ++count;
  }
  record.cardCount = count;
  return true;
}

// Takes just regions classified as kMemory or kIo; the 32-bit casts rely on that classification.
// The end address is inclusive, hence the + 1: 0xE000 to 0xE07F gives a length of 0x80.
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

// Builds the item list from the device's resource and irq files, and on success remembers the slot
// in the session as the described card, which DescribedDevice turns back into a path.
bool DescribeCard(Session &session, KdCardInfoRecord &record) {
  // Cleared before the first check, so that every early return leaves the session without a
  // described card, even if an earlier call had succeeded.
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
  // Gathered in a local list and stored in the record only once every region has been accepted.
  // Items are packed: a skipped BAR leaves no gap, so an item's index is not its BAR number.
  KdCardResources list{};
  for (size_t bar = 0; bar < kBarCount && bar < regions.size(); ++bar) {
    const RegionUse use = ClassifyRegion(regions[bar], &why);
    if (use == RegionUse::kMalformed) {
      Report(path + "/resource: line " + std::to_string(bar + 1) + ": " + why);
      session.describeFailureReported = true;
      return false;
    }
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
  // A newly described card gets its own chance to report a configuration read failure.
  session.configFailureReported = false;
  return true;
}

bool ReadConfig(Session &session, KdConfigRecord &record) {
  if (record.isRead != 1 || record.buffer == nullptr) return false;
  if (record.byteCount < 1 || record.byteCount > 4) return false;
  // The byte count is already known to be 1 to 4, so the subtraction cannot wrap, as offset +
  // byteCount could. Four bytes at offset 4092 are the last that pass; at 4093 they are refused.
  if (record.offset > kConfigBytes - record.byteCount) return false;
  const KdPciSlot &at = record.slot;
  if (!OnBus(at)) return false;
  const std::string path = DevicePath(session.root, at.bus, at.slot, at.function) + "/config";
  const int fd = os::Open(path.c_str(), O_RDONLY);
  // Stays -1 when the open fails, so that case takes the same reporting path as a failed read.
  ssize_t n = -1;
  // errno is saved right after the open, and again after the read, because os::Close may change it
  // before the message is made.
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
    if (n < 0) {
      Report(Explain(session.root, DescribedDevice(session), path, Step::kRead, error));
    } else {
      Report(path + ": short read of " + std::to_string(n) + " of " +
             std::to_string(record.byteCount) + " bytes at offset " +
             std::to_string(record.offset));
    }
  }
  return false;
}

// The transfer's width in bytes, or 0 for a command that is not a single byte, word or dword
// transfer; isRead is then left alone.
uint32_t TransferWidth(uint32_t command, bool *isRead) {
  switch (command) {
    case KD_TRANSFER_READ_BYTE:
      *isRead = true;
      return 1;
    case KD_TRANSFER_READ_WORD:
      *isRead = true;
      return 2;
    case KD_TRANSFER_READ_DWORD:
      *isRead = true;
      return 4;
    case KD_TRANSFER_WRITE_BYTE:
      *isRead = false;
      return 1;
    case KD_TRANSFER_WRITE_WORD:
      *isRead = false;
      return 2;
    case KD_TRANSFER_WRITE_DWORD:
      *isRead = false;
      return 4;
    default:
      return 0;
  }
}

// The registered I/O range holding `width` ports from `port`.
HeldRange *IoRangeFor(Session &session, uint32_t port, uint32_t width) {
  for (Registration &reg : session.registrations) {
    for (HeldRange &range : reg.ranges) {
      // Ports below the base are skipped first, so the unsigned subtraction that follows cannot
      // wrap.
      if (range.memory || port < range.base) continue;
      const uint32_t offset = port - range.base;
      // Compares what is left of the range instead of adding to the port, which could overflow.
      // For a range of 0x80 ports, a dword at offset 0x7E has 2 left and is refused.
      if (offset < range.length && range.length - offset >= width) return &range;
    }
  }
  return nullptr;
}

// One pread or pwrite of exactly the width: the kernel turns it into one
// inb/inw/inl or outb/outw/outl at the port.
bool MoveData(Session &session, KdTransferRecord &record) {
  bool isRead = false;
  const uint32_t width = TransferWidth(record.command, &isRead);
  if (width == 0 || record.byteCount != width || record.buffer == nullptr) return false;
  HeldRange *range = IoRangeFor(session, record.port, width);
  if (range == nullptr) return false;
  const uint32_t offset = record.port - range->base;
  // Alignment is counted from the range's base: a dword at offset 4 passes, at offset 6 it is
  // refused before reaching the kernel.
  if (offset % width != 0) return false;
  const ssize_t n = isRead ? os::Pread(range->fd, record.buffer, width, offset)
                           : os::Pwrite(range->fd, record.buffer, width, offset);
  if (n == static_cast<ssize_t>(width)) return true;
  const int error = errno;
  // One line per range, however often a transfer on it fails; the caller still gets every failure.
  if (!range->failureReported) {
    range->failureReported = true;
    const std::string device = range->path.substr(0, range->path.rfind('/'));
    Report(n < 0 ? Explain(session.root, device, range->path, Step::kTransfer, error)
                 : range->path + ": short transfer of " + std::to_string(n) + " of " +
                       std::to_string(width) + " bytes at offset " + std::to_string(offset));
  }
  return false;
}

// Runs `F` on a copy of the record, which is written back only on success:
// a refused request leaves the record as it was sent.
template <class Record, bool (*F)(Session &, Record &)>
bool OnCopy(Session &session, void *bytes) {
  Record record;
  // Reads exactly sizeof(Record) bytes, which PciDeviceIoControl has checked against the caller's
  // size. Only the record is copied: data moved by ReadConfig and MoveData goes straight through
  // the record's buffer pointer.
  std::memcpy(&record, bytes, sizeof record);
  if (!F(session, record)) return false;
  std::memcpy(bytes, &record, sizeof record);
  return true;
}

// One row of the dispatch table: the control code, the exact record size it needs, and the handler
// that works on the raw bytes.
struct Operation {
  DWORD code;
  DWORD recordSize;
  bool (*run)(Session &, void *);
};

// The size and the OnCopy type in a row must name the same record, since the size check is what
// bounds OnCopy's two copies.
constexpr Operation kOperations[] = {
    {KD_CODE_VERSION, sizeof(KdVersionRecord), OnCopy<KdVersionRecord, QueryVersion>},
    {KD_CODE_PCI_SCAN, sizeof(KdPciScanRecord), OnCopy<KdPciScanRecord, ScanPci>},
    {KD_CODE_CARD_INFO, sizeof(KdCardInfoRecord), OnCopy<KdCardInfoRecord, DescribeCard>},
    {KD_CODE_CARD_REGISTER, sizeof(KdCardRegisterRecord),
     OnCopy<KdCardRegisterRecord, RegisterCard>},
    {KD_CODE_CARD_UNREGISTER, sizeof(KdCardRegisterRecord),
     OnCopy<KdCardRegisterRecord, UnregisterCard>},
    {KD_CODE_CONFIG_READ, sizeof(KdConfigRecord), OnCopy<KdConfigRecord, ReadConfig>},
    {KD_CODE_TRANSFER, sizeof(KdTransferRecord), OnCopy<KdTransferRecord, MoveData>},
};

// Accepts just the driver's own device path, opened as existing. The sysfs root is read once here
// and kept in the session, so later calls on the handle all use the same tree.
HANDLE PciCreateFile(const char *fileName, DWORD, DWORD, void *, DWORD creationDisposition, DWORD,
                     HANDLE) {
  if (fileName == nullptr || std::strcmp(fileName, KD_DEVICE_PATH) != 0 ||
      creationDisposition != OPEN_EXISTING) {
    return INVALID_HANDLE_VALUE;
  }
  auto session = std::make_unique<Session>();
  session->root = SysfsRoot();
  const std::string directory = DevicesDirectory(session->root);
  // Opened only to learn whether the devices can be listed; the scan opens the directory again for
  // itself.
  DIR *d = os::OpenDirectory(directory.c_str());
  if (d == nullptr) {
    const int error = errno;
    Report(error == ENOENT ? directory + ": not found: this system shows no PCI sysfs"
                           : Explain(session->root, directory, directory, Step::kRead, error));
    return INVALID_HANDLE_VALUE;
  }
  os::CloseDirectory(d);
  session->handle = nextHandle;
  nextHandle += 4;
  sessions.push_back(std::move(session));
  ++MutableCounters().openHandles;
  return reinterpret_cast<HANDLE>(sessions.back()->handle);
}

// Answers go back through the input buffer; the output buffer and the returned byte count are not
// touched. An unknown handle, null buffer, unknown code or wrong size fails without running a
// handler.
BOOL PciDeviceIoControl(HANDLE device, DWORD code, void *inBuffer, DWORD inBufferSize, void *,
                        DWORD, DWORD *, void *) {
  Session *session = SessionOf(device);
  if (session == nullptr || inBuffer == nullptr) return 0;
  for (const Operation &o : kOperations) {
    if (o.code != code) continue;
    if (inBufferSize != o.recordSize) return 0;
    return o.run(*session, inBuffer) ? 1 : 0;
  }
  return 0;
}

// Closing a handle lets go of every card registered through it, as a
// driver does for a program that never unregistered.
BOOL PciCloseHandle(HANDLE object) {
  const auto value = reinterpret_cast<uintptr_t>(object);
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    if ((*it)->handle != value) continue;
    // The registrations are released before the session that holds them is erased, and the counter
    // drops once for each.
    for (Registration &reg : (*it)->registrations) {
      Release(reg);
      --MutableCounters().registrations;
    }
    // Erasing invalidates the iterator, so the function returns without going round the loop
    // again.
    sessions.erase(it);
    --MutableCounters().openHandles;
    return 1;
  }
  return 0;
}

}  // namespace

// Uses the slot DescribeCard stored last, so it is meaningful only after a card has been described
// through this handle.
std::string DescribedDevice(const Session &session) {
  return DevicePath(session.root, session.card.bus, session.card.slot, session.card.function);
}

}  // namespace qvpci

// The same shape as the driver backend's table, with the same mapped bus primitives, but with a
// diagnosis entry where that one has null.
extern "C" const PlatformBackend PciBackend = {
    "pci",
    qvpci::PciCreateFile,
    {qvpci::PciDeviceIoControl, qvpci::PciCloseHandle},
    QV_MAPPED_BUS,
    &qvpci::kDiagnosis,
};
