// Registration: refuse a card that a kernel driver holds, lock the card,
// map its memory ranges, open its I/O ranges, and turn its decoding on when
// it is off. Every file is opened through the locked directory, so all of
// them are the one device's own.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "card_lock.h"
#include "messages.h"
#include "os.h"
#include "platform/formatted.h"
#include "report.h"
#include "session.h"
#include "state.h"
#include "sysfs.h"

namespace qvpci {

namespace {

size_t PageSize() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<size_t>(size) : 4096;
}

// The BAR of `regions` that holds exactly this range, or -1.
int BarOf(const std::vector<Region> &regions, bool memory, uint32_t base, uint32_t length) {
  for (size_t bar = 0; bar < kBarCount && bar < regions.size(); ++bar) {
    std::string why;
    const RegionUse use = ClassifyRegion(regions[bar], &why);
    if (use != (memory ? RegionUse::kMemory : RegionUse::kIo)) continue;
    if (regions[bar].start == base && regions[bar].end - regions[bar].start + 1 == length) {
      return static_cast<int>(bar);
    }
  }
  return -1;
}

// Maps a memory range's resourceN: whole pages from the page that holds the
// BAR's start, since the kernel maps the file from offset 0 at that page.
// The kernel maps no more pages than the BAR's length rounds up to; a fake
// tree would map more, so the rule is kept here.
bool MapRange(const Session &session, const std::string &devicePath, HeldRange &range,
              uintptr_t *userAddress) {
  // In 64 bits: near 4 GiB the sums would wrap a 32-bit size_t.
  const uint64_t page = PageSize();
  const uint64_t inPage = range.base % page;
  const uint64_t pages = (inPage + range.length + page - 1) / page;
  const uint64_t barPages = (range.length + page - 1) / page;
  if (pages > barPages) {
    Report(platform::Formatted(kMsgBarCrossesPage, range.path.c_str(), range.base));
    return false;
  }
  const uint64_t bytes = pages * page;
  if (static_cast<size_t>(bytes) != bytes) {
    Report(platform::Formatted(kMsgBarTooLarge, range.path.c_str(), range.base));
    return false;
  }
  void *mapping = os::Map(range.fd, static_cast<size_t>(bytes));
  if (mapping == MAP_FAILED) {
    Report(Explain(session.root, devicePath, range.path, Step::kMap, errno));
    return false;
  }
  range.mapping = mapping;
  range.mappingLength = static_cast<size_t>(bytes);
  *userAddress = reinterpret_cast<uintptr_t>(mapping) + inPage;
  return true;
}

// Opens the item's resourceN and, for a memory range, maps it. False after
// reporting why.
bool HoldItem(const Session &session, const Registration &reg, const std::vector<Region> &regions,
              KdResourceItem &item, HeldRange &range) {
  const std::string &devicePath = reg.devicePath;
  range.memory = item.type == KD_ITEM_MEMORY;
  range.base = range.memory ? item.u.memory.physicalBase : item.u.io.basePort;
  range.length = range.memory ? item.u.memory.length : item.u.io.length;
  const int bar = BarOf(regions, range.memory, range.base, range.length);
  if (bar < 0) {
    Report(platform::Formatted(kMsgNoSuchBar, devicePath.c_str(),
                               range.memory ? kRangeMemory : kRangeIo, range.base, range.length));
    return false;
  }
  const std::string name = "resource" + std::to_string(bar);
  range.path = devicePath + "/" + name;
  std::string notAFile;
  range.fd = OpenAttribute(reg.lockFd, name, range.path, O_RDWR, &notAFile);
  if (range.fd < 0) {
    Report(!notAFile.empty() ? notAFile
                             : Explain(session.root, devicePath, range.path, Step::kRead, errno));
    return false;
  }
  // The kernel gives each resourceN the size of its BAR.
  const long long size = os::FileSize(range.fd);
  if (size < 0) {
    Report(Explain(session.root, devicePath, range.path, Step::kRead, errno));
    return false;
  }
  if (static_cast<unsigned long long>(size) != range.length) {
    Report(platform::Formatted(kMsgSizeNotBar, range.path.c_str(), size, range.length));
    return false;
  }
  if (!range.memory) return true;
  return MapRange(session, devicePath, range, &item.u.memory.userAddress);
}

// Writes `count` bytes at `offset` of the device's attribute `name`, opened
// through the locked directory. False after reporting why, with `suffix`
// after the kernel's reason.
bool WriteAttribute(const std::string &root, const Registration &reg, const char *name,
                    const void *bytes, size_t count, off_t offset, const char *suffix = "") {
  const std::string path = reg.devicePath + "/" + name;
  std::string notAFile;
  const int fd = OpenAttribute(reg.lockFd, name, path, O_WRONLY, &notAFile);
  ssize_t n = -1;
  int error = errno;
  if (fd >= 0) {
    n = os::Pwrite(fd, bytes, count, offset);
    error = errno;
    os::Close(fd);
  }
  if (n == static_cast<ssize_t>(count)) return true;
  Report(!notAFile.empty()
             ? notAFile
             : Explain(root, reg.devicePath, path, Step::kEnable, n < 0 ? error : EIO) + suffix);
  return false;
}

// Writes `text` to the device's `enable`: "1" counts one more user of the
// device up, and the kernel turns on the decoding of every range it
// assigned; "0" counts it down again.
bool WriteEnable(const std::string &root, const Registration &reg, const char *text) {
  return WriteAttribute(root, reg, "enable", text, 1, 0);
}

// The command register's decoding bits that the held ranges need.
uint16_t DecodingNeeded(const Registration &reg) {
  uint16_t bits = 0;
  for (const HeldRange &range : reg.ranges) bits |= range.memory ? kCommandMemory : kCommandIo;
  return bits;
}

// A card whose decoding is off answers nothing at its ranges: reads give 0
// or all ones and writes vanish. Firmware may leave a card so until a
// driver takes it; registration then does what a kernel driver does, and
// Release undoes it.
bool TurnDecodingOn(const Session &session, Registration &reg) {
  uint16_t command = 0;
  std::string why;
  // A configuration space that does not read is left to the library's own
  // reads of it, which come next, fail and say why.
  if (!ReadCommand(reg.lockFd, reg.devicePath, &command, &why)) return true;
  if ((DecodingNeeded(reg) & ~command) == 0) return true;
  // Under lockdown the command register could not be put back at release.
  if (!LockdownMode(session.root).empty()) {
    Report(Explain(session.root, reg.devicePath, reg.devicePath + "/enable", Step::kEnable, EPERM));
    return false;
  }
  if (!WriteEnable(session.root, reg, "1")) return false;
  // A write the kernel took has turned decoding on: it fails (EINVAL) when
  // a range is not assigned, and such a range is never listed. Whichever of
  // the two bits were off, the kernel may have set: both go back.
  reg.decodingTurnedOn = static_cast<uint16_t>((kCommandIo | kCommandMemory) & ~command);
  return true;
}

// Puts decoding back as registration found it. The kernel's disable leaves
// the decoding bits set, so they are cleared in the command register
// itself, unless another user still holds the device enabled.
bool TurnDecodingOff(const Session &session, Registration &reg) {
  const uint16_t turnedOn = reg.decodingTurnedOn;
  reg.decodingTurnedOn = 0;
  if (!WriteEnable(session.root, reg, "0")) return false;
  std::string text, why;
  if (!ReadSmallFileAt(reg.lockFd, "enable", reg.devicePath + "/enable", &text, &why)) {
    Report(why);
    return false;
  }
  if (text.empty() || text[0] != '0') return true;
  uint16_t command = 0;
  if (!ReadCommand(reg.lockFd, reg.devicePath, &command, &why)) {
    Report(why);
    return false;
  }
  command = static_cast<uint16_t>(command & ~turnedOn);
  const unsigned char bytes[2] = {static_cast<unsigned char>(command & 0xFF),
                                  static_cast<unsigned char>(command >> 8)};
  return WriteAttribute(session.root, reg, "config", bytes, sizeof bytes, kCommandOffset,
                        kDecodingStaysOn);
}

}  // namespace

bool Release(const Session &session, Registration &registration) {
  for (HeldRange &range : registration.ranges) {
    if (range.mapping != nullptr) os::Unmap(range.mapping, range.mappingLength);
    range.mapping = nullptr;
    os::Close(range.fd);
    range.fd = -1;
  }
  registration.ranges.clear();
  bool restored = true;
  if (registration.decodingTurnedOn != 0) restored = TurnDecodingOff(session, registration);
  for (int *fd : {&registration.cardLockFd, &registration.lockFd}) {
    if (*fd < 0) continue;
    os::Unlock(*fd);
    os::Close(*fd);
    *fd = -1;
  }
  return restored;
}

bool CardRegister(Session &session, KdCardRegisterRecord &record) {
  if (!session.described) {
    if (!session.describeFailureReported) {
      Report(kMsgNotDescribed);
    }
    return false;
  }
  Registration reg;
  reg.devicePath = DescribedDevice(session);
  reg.lockFd = os::Open(reg.devicePath.c_str(), O_RDONLY | O_DIRECTORY);
  if (reg.lockFd < 0) {
    Report(Explain(session.root, reg.devicePath, reg.devicePath, Step::kRead, errno));
    return false;
  }
  // A driver's hold is not left to the kernel's refusal of the mapping: a
  // driver that claims no region (uio_pci_generic), or a card with only I/O
  // ranges, which are never mapped, would be taken and written to under it.
  const std::string driver = BoundDriverAt(reg.lockFd, "driver");
  if (!driver.empty()) {
    const KdPciSlot &at = session.card;
    Report(platform::Formatted(kMsgDriverBound, reg.devicePath.c_str(), driver.c_str(),
                               kUnbindFirst, DeviceName(at.bus, at.slot, at.function).c_str(),
                               reg.devicePath.c_str()));
    os::Close(reg.lockFd);
    return false;
  }
  if (os::Lock(reg.lockFd) != 0) {
    Report(Explain(session.root, reg.devicePath, reg.devicePath, Step::kLock, errno));
    os::Close(reg.lockFd);
    return false;
  }
  // From here on Release undoes whatever was taken.
  reg.cardLockFd = TakeCardLock(session.root, CardLockPath(session.lockDirectory, session.card));
  if (reg.cardLockFd < 0) {
    Release(session, reg);
    return false;
  }
  KdCardRegisterRecord answer = record;
  std::vector<Region> regions;
  std::string text, why;
  const std::string resource = reg.devicePath + "/resource";
  bool ok = ReadSmallFileAt(reg.lockFd, "resource", resource, &text, &why) &&
            ParseRegions(text, resource, &regions, &why);
  if (!ok) Report(why);
  const uint32_t count = KdListedItems(answer.card.itemCount);
  for (uint32_t i = 0; ok && i < count; ++i) {
    KdResourceItem &item = answer.card.items[i];
    if (item.type != KD_ITEM_MEMORY && item.type != KD_ITEM_IO) continue;
    reg.ranges.emplace_back();
    ok = HoldItem(session, reg, regions, item, reg.ranges.back());
  }
  if (ok && reg.ranges.empty()) {
    Report(platform::Formatted(kMsgNothingToRegister, reg.devicePath.c_str()));
    ok = false;
  }
  // A check alone takes nothing, changes nothing and gives no handle.
  if (ok && answer.checkOnly == 0) ok = TurnDecodingOn(session, reg);
  if (!ok || answer.checkOnly != 0) {
    Release(session, reg);
    return ok;
  }
  uint32_t &last = State().lastCardHandle;
  if (++last == 0) ++last;
  reg.cardHandle = last;
  answer.cardHandle = reg.cardHandle;
  session.registrations.push_back(std::move(reg));
  ++State().counters.registrations;
  record = answer;
  return true;
}

bool CardUnregister(Session &session, KdCardRegisterRecord &record) {
  auto &regs = session.registrations;
  for (auto it = regs.begin(); it != regs.end(); ++it) {
    if (it->cardHandle != record.cardHandle || record.cardHandle == 0) continue;
    // Everything is let go even when decoding could not be put back; that
    // was said on standard error, and the answer says it failed.
    const bool restored = Release(session, *it);
    regs.erase(it);
    --State().counters.registrations;
    return restored;
  }
  return false;
}

}  // namespace qvpci
