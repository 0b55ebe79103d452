#include "sysfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "messages.h"
#include "os.h"
#include "platform/formatted.h"

namespace qvpci {

namespace {

// Every file read here is a sysfs attribute: one page at most.
constexpr size_t kMaxText = 4096;

}  // namespace

int OpenAttribute(int directory, const std::string &name, const std::string &shown, int flags,
                  std::string *notAFile) {
  notAFile->clear();
  const int fd = os::OpenAt(directory, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // O_NOFOLLOW gives ELOOP for a final symlink, and a FIFO opened for
    // writing without a reader ENXIO: look at what is there instead.
    const int error = errno;
    struct stat st;
    if ((error == ELOOP || error == ENXIO) &&
        ::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      *notAFile = platform::Formatted(S_ISLNK(st.st_mode) ? kMsgSymbolicLink : kMsgNotRegularFile,
                                      shown.c_str());
    }
    errno = error;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *notAFile = platform::Formatted(kMsgNotRegularFile, shown.c_str());
    os::Close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool ReadSmallFileAt(int directory, const std::string &name, const std::string &shown,
                     std::string *text, std::string *why) {
  const int fd = OpenAttribute(directory, name, shown, O_RDONLY, why);
  if (fd < 0) {
    if (why->empty()) *why = SystemError(shown, errno);
    return false;
  }
  char buffer[kMaxText];
  size_t filled = 0;
  while (filled < sizeof buffer) {
    const ssize_t n = os::Read(fd, buffer + filled, sizeof buffer - filled);
    if (n < 0) {
      *why = SystemError(shown, errno);
      os::Close(fd);
      return false;
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  os::Close(fd);
  text->assign(buffer, filled);
  return true;
}

bool ReadSmallFile(const std::string &path, std::string *text, std::string *why) {
  return ReadSmallFileAt(AT_FDCWD, path, path, text, why);
}

bool ReadCommand(int directory, const std::string &devicePath, uint16_t *command,
                 std::string *why) {
  const std::string shown = devicePath + "/config";
  const int fd =
      OpenAttribute(directory, directory == AT_FDCWD ? shown : "config", shown, O_RDONLY, why);
  if (fd < 0) {
    if (why->empty()) *why = SystemError(shown, errno);
    return false;
  }
  unsigned char bytes[2];
  const ssize_t n = os::Pread(fd, bytes, sizeof bytes, kCommandOffset);
  const int error = errno;
  os::Close(fd);
  if (n != static_cast<ssize_t>(sizeof bytes)) {
    *why = n < 0 ? SystemError(shown, error)
                 : platform::Formatted(kMsgCommandShortRead, shown.c_str());
    return false;
  }
  // Configuration space is little-endian.
  *command = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to `maxDigits` hex digits (at most 16), nothing else.
bool ParseHexDigits(std::string_view s, size_t maxDigits, uint64_t *value) {
  if (s.empty() || s.size() > maxDigits) return false;
  uint64_t v = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

// "0x" and 1 to 16 hex digits.
bool ParsePrefixedHex(std::string_view s, uint64_t *value) {
  if (s.size() < 2 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  return ParseHexDigits(s.substr(2), 16, value);
}

std::string_view WithoutLineEnd(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// "0xSTART 0xEND 0xFLAGS", single spaces between.
bool ParseRegion(std::string_view line, Region *region) {
  uint64_t values[3];
  for (int i = 0; i < 3; ++i) {
    const size_t space = line.find(' ');
    const std::string_view token = i < 2 ? line.substr(0, space) : line;
    if (i < 2 && space == std::string_view::npos) return false;
    if (!ParsePrefixedHex(token, &values[i])) return false;
    if (i < 2) line.remove_prefix(space + 1);
  }
  *region = Region{values[0], values[1], values[2]};
  return true;
}

// Lower-case hex digits, as the kernel prints them.
bool ParseLowerHex(std::string_view s, uint64_t *value) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return ParseHexDigits(s, 16, value);
}

// DDDD:BB:SS.F exactly as the kernel names a device ("%04x:%02x:%02x.%d"):
// a domain of four digits, or more without a leading zero (domains above
// 0xffff exist), and lower-case hex. Any other spelling of the same numbers
// is not a device: the later steps rebuild the kernel's name from the
// numbers, and must reach the directory that was matched.
bool ParseLocation(std::string_view name, Location *location) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon < 4 || colon > 8) return false;
  if (colon > 4 && name[0] == '0') return false;
  const std::string_view rest = name.substr(colon + 1);
  if (rest.size() != 7 || rest[2] != ':' || rest[5] != '.') return false;
  uint64_t domain, bus, slot, function;
  if (!ParseLowerHex(name.substr(0, colon), &domain) || !ParseLowerHex(rest.substr(0, 2), &bus) ||
      !ParseLowerHex(rest.substr(3, 2), &slot) || !ParseLowerHex(rest.substr(6, 1), &function)) {
    return false;
  }
  if (slot > 31 || function > 7) return false;
  *location = Location{static_cast<uint32_t>(domain), static_cast<uint32_t>(bus),
                       static_cast<uint32_t>(slot), static_cast<uint32_t>(function)};
  return true;
}

bool Before(const DeviceEntry &a, const DeviceEntry &b) {
  const Location &x = a.location, &y = b.location;
  if (x.domain != y.domain) return x.domain < y.domain;
  if (x.bus != y.bus) return x.bus < y.bus;
  if (x.slot != y.slot) return x.slot < y.slot;
  return x.function < y.function;
}

}  // namespace

std::string SystemError(const std::string &path, int error) {
  return platform::Formatted(kMsgSystemError, path.c_str(), std::strerror(error));
}

std::string SysfsRoot() {
  const char *root = std::getenv("QVX17_SYSFS_ROOT");
  return root != nullptr ? std::string(root) : std::string("/sys");
}

std::string DevicesDirectory(const std::string &root) {
  return root + "/bus/pci/devices";
}

std::string DeviceName(uint32_t bus, uint32_t slot, uint32_t function) {
  char name[32];
  std::snprintf(name, sizeof name, "0000:%02x:%02x.%x", bus & 0xFFu, slot & 0x1Fu, function & 0x7u);
  return name;
}

std::string DevicePath(const std::string &root, uint32_t bus, uint32_t slot, uint32_t function) {
  return DevicesDirectory(root) + "/" + DeviceName(bus, slot, function);
}

bool ListDeviceEntries(const std::string &devicesDirectory, std::vector<DeviceEntry> *entries) {
  DIR *directory = os::OpenDirectory(devicesDirectory.c_str());
  if (directory == nullptr) return false;
  entries->clear();
  errno = 0;
  while (const dirent *entry = ::readdir(directory)) {
    Location location;
    if (ParseLocation(entry->d_name, &location)) {
      entries->push_back(DeviceEntry{location, devicesDirectory + "/" + entry->d_name});
    }
  }
  const int error = errno;
  os::CloseDirectory(directory);
  if (error != 0) {
    errno = error;
    return false;
  }
  std::sort(entries->begin(), entries->end(), Before);
  return true;
}

bool ReadHexId(const std::string &path, uint32_t *value, std::string *why) {
  std::string text;
  if (!ReadSmallFile(path, &text, why)) return false;
  const std::string_view s = WithoutLineEnd(text);
  uint64_t v;
  if (s.size() < 3 || s[0] != '0' || s[1] != 'x' || !ParseHexDigits(s.substr(2), 8, &v)) {
    *why = platform::Formatted(kMsgNotHexId, path.c_str());
    return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

bool ReadDecimal(const std::string &path, uint32_t *value, std::string *why) {
  std::string text;
  if (!ReadSmallFile(path, &text, why)) return false;
  const std::string_view s = WithoutLineEnd(text);
  uint64_t v = 0;
  bool ok = !s.empty() && s.size() <= 10;
  for (char c : s) {
    if (c < '0' || c > '9') ok = false;
    if (ok) v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!ok || v > UINT32_MAX) {
    *why = platform::Formatted(kMsgNotNumber, path.c_str());
    return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

bool ReadRegions(const std::string &path, std::vector<Region> *regions, std::string *why) {
  std::string text;
  if (!ReadSmallFile(path, &text, why)) return false;
  return ParseRegions(text, path, regions, why);
}

bool ParseRegions(std::string_view text, const std::string &path, std::vector<Region> *regions,
                  std::string *why) {
  regions->clear();
  std::string_view rest = text;
  while (!rest.empty() && regions->size() < kRegionLines) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    Region region;
    if (!ParseRegion(line, &region)) {
      *why = platform::Formatted(kMsgLineDoesNotParse, path.c_str(), regions->size() + 1);
      return false;
    }
    regions->push_back(region);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return true;
}

std::string BoundDriver(const std::string &devicePath) {
  return BoundDriverAt(AT_FDCWD, devicePath + "/driver");
}

std::string BoundDriverAt(int directory, const std::string &link) {
  char target[4096];
  const ssize_t n = ::readlinkat(directory, link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  const std::string_view s(target, static_cast<size_t>(n));
  const size_t slash = s.rfind('/');
  return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

RegionUse ClassifyRegion(const Region &region, std::string *why) {
  why->clear();
  const bool memory = (region.flags & kResourceMemory) != 0;
  const bool io = (region.flags & kResourceIo) != 0;
  if (!memory && !io) return RegionUse::kNone;
  // Not assigned an address by the firmware or the kernel: nothing decodes it.
  if ((region.flags & (kResourceUnset | kResourceDisabled)) != 0 || region.start == 0) {
    return RegionUse::kNone;
  }
  // The kernel's own lines are never garbage, but not every range fits the
  // driver's record: each one that does not is passed over alone, and the
  // card's other ranges are still listed.
  if (memory && io) {
    *why = kWhyMemoryAndIo;
    return RegionUse::kUnlisted;
  }
  // (With a start above 0 the length end - start + 1 cannot wrap.)
  if (region.end < region.start) {
    *why = kWhyEmpty;
    return RegionUse::kUnlisted;
  }
  if (io) {
    if (region.end > UINT32_MAX) {
      *why = kWhyIoBeyond32Bits;
      return RegionUse::kUnlisted;
    }
    // Any base: a transfer is one pread or pwrite at an offset in the file,
    // and fixed legacy ranges (an IDE controller's 0x3f6) start anywhere.
    return RegionUse::kIo;
  }
  if (region.end > UINT32_MAX) return RegionUse::kAbove4GiB;
  // The library's 32-bit stores in a mapped range are aligned only when the
  // range is: every memory BAR is at least 16-byte aligned.
  if (region.start % 16 != 0) {
    *why = kWhyUnalignedMemory;
    return RegionUse::kUnlisted;
  }
  return RegionUse::kMemory;
}

bool DescribeDevice(const std::string &path, const Location &location, DeviceInfo *device,
                    std::string *error) {
  DeviceInfo d;
  d.domain = location.domain;
  d.bus = location.bus;
  d.slot = location.slot;
  d.function = location.function;
  d.path = path;
  if (!ReadHexId(path + "/vendor", &d.vendorId, error) ||
      !ReadHexId(path + "/device", &d.deviceId, error) ||
      !ReadDecimal(path + "/irq", &d.irq, error) ||
      !ReadRegions(path + "/resource", &d.regions, error)) {
    return false;
  }
  d.driver = BoundDriver(path);
  *device = std::move(d);
  return true;
}

bool DescribeDevices(const std::string &root, std::vector<DeviceInfo> *devices,
                     std::string *error) {
  const std::string directory = DevicesDirectory(root);
  std::vector<DeviceEntry> entries;
  if (!ListDeviceEntries(directory, &entries)) {
    *error = SystemError(directory, errno);
    return false;
  }
  devices->clear();
  for (const DeviceEntry &e : entries) {
    DeviceInfo d;
    if (!DescribeDevice(e.path, e.location, &d, error)) return false;
    devices->push_back(std::move(d));
  }
  return true;
}

}  // namespace qvpci
