#include "sysfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "os.h"

namespace qvpci {

namespace {

// Every file read here is a sysfs attribute: one page at most.
constexpr size_t kMaxText = 4096;

}  // namespace

bool ReadSmallFile(const std::string &path, std::string *text, std::string *why) {
  const int fd = os::Open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    *why = SystemError(path, errno);
    return false;
  }
  char buffer[kMaxText];
  size_t filled = 0;
  while (filled < sizeof buffer) {
    const ssize_t n = os::Read(fd, buffer + filled, sizeof buffer - filled);
    if (n < 0) {
      *why = SystemError(path, errno);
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

// DDDD:BB:SS.F, as the kernel names a device (the domain may be longer).
bool ParseLocation(std::string_view name, Location *location) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon < 4) return false;
  const std::string_view rest = name.substr(colon + 1);
  if (rest.size() != 7 || rest[2] != ':' || rest[5] != '.') return false;
  uint64_t domain, bus, slot, function;
  if (!ParseHexDigits(name.substr(0, colon), 8, &domain) ||
      !ParseHexDigits(rest.substr(0, 2), 2, &bus) || !ParseHexDigits(rest.substr(3, 2), 2, &slot) ||
      !ParseHexDigits(rest.substr(6, 1), 1, &function)) {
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
  return path + ": " + std::strerror(error);
}

std::string SysfsRoot() {
  const char *root = std::getenv("QVX17_SYSFS_ROOT");
  return root != nullptr ? std::string(root) : std::string("/sys");
}

std::string DevicesDirectory(const std::string &root) {
  return root + "/bus/pci/devices";
}

std::string DevicePath(const std::string &root, uint32_t bus, uint32_t slot, uint32_t function) {
  char name[32];
  std::snprintf(name, sizeof name, "/0000:%02x:%02x.%x", bus & 0xFFu, slot & 0x1Fu,
                function & 0x7u);
  return DevicesDirectory(root) + name;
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
    *why = path + ": not a hexadecimal ID";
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
    *why = path + ": not a number";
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
      *why = path + ": line " + std::to_string(regions->size() + 1) + " does not parse";
      return false;
    }
    regions->push_back(region);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return true;
}

std::string BoundDriver(const std::string &devicePath) {
  char target[4096];
  const std::string link = devicePath + "/driver";
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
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
  if (memory && io) {
    *why = "both memory and I/O";
    return RegionUse::kMalformed;
  }
  // Not assigned an address by the firmware or the kernel: nothing decodes it.
  if ((region.flags & (kResourceUnset | kResourceDisabled)) != 0 || region.start == 0) {
    return RegionUse::kNone;
  }
  // (With a start above 0 the length end - start + 1 cannot wrap.)
  if (region.end < region.start) {
    *why = "a length of zero or less";
    return RegionUse::kMalformed;
  }
  if (io) {
    if (region.end > UINT32_MAX) {
      *why = "I/O ports beyond 32 bits";
      return RegionUse::kMalformed;
    }
    if (region.start % 4 != 0) {
      *why = "an I/O base not 4-byte aligned";
      return RegionUse::kMalformed;
    }
    return RegionUse::kIo;
  }
  if (region.end > UINT32_MAX) return RegionUse::kAbove4GiB;
  if (region.start % 16 != 0) {
    *why = "a memory base not 16-byte aligned";
    return RegionUse::kMalformed;
  }
  return RegionUse::kMemory;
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
    d.domain = e.location.domain;
    d.bus = e.location.bus;
    d.slot = e.location.slot;
    d.function = e.location.function;
    d.path = e.path;
    if (!ReadHexId(e.path + "/vendor", &d.vendorId, error) ||
        !ReadHexId(e.path + "/device", &d.deviceId, error) ||
        !ReadDecimal(e.path + "/irq", &d.irq, error) ||
        !ReadRegions(e.path + "/resource", &d.regions, error)) {
      return false;
    }
    d.driver = BoundDriver(e.path);
    devices->push_back(std::move(d));
  }
  return true;
}

}  // namespace qvpci
