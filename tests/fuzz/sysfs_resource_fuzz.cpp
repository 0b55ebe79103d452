// The `resource` file of a PCI device, as the Linux sysfs backend reads it:
// the text the kernel writes, or whatever a damaged or fake tree holds. The
// input is the file's bytes, any at all.
//
// Checked for every input, against the file's format and the backend's rules
// for a range, worked out again here:
//  - the text reads when each of its first seven lines is three numbers
//    "0x" + 1 to 16 hex digits with one space between; otherwise the reason
//    names the first line that is not, and no region is kept;
//  - the regions read are the numbers of those lines, in order;
//  - a region the card information would list (memory or I/O) has exactly
//    one of the two flags, is assigned, starts above 0, ends at or after its
//    start and below 4 GiB, and a memory range is 16-byte aligned (an I/O
//    range may start anywhere): its base and length fit the record's 32-bit
//    fields;
//  - and every region that has all of that is listed: nothing usable is lost;
//  - memory ending above 4 GiB is the only range set aside as out of reach.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "sysfs.h"

namespace {

using qvpci::Region;
using qvpci::RegionUse;

const std::string kPath = "/sys/bus/pci/devices/0000:03:00.0/resource";

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One number of a line from `at`: "0x" or "0X" and 1 to 16 hex digits; moves
// `at` past it.
bool Number(const std::string &line, size_t *at, uint64_t *value) {
  size_t i = *at;
  if (i + 2 > line.size() || line[i] != '0' || (line[i + 1] != 'x' && line[i + 1] != 'X')) {
    return false;
  }
  i += 2;
  const size_t first = i;
  uint64_t v = 0;
  while (i < line.size() && IsHex(line[i])) {
    const char c = line[i];
    const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * 16 + static_cast<uint64_t>(d);
    ++i;
  }
  if (i == first || i - first > 16) return false;
  *value = v;
  *at = i;
  return true;
}

bool Line(const std::string &line, Region *region) {
  size_t at = 0;
  uint64_t v[3];
  for (int n = 0; n < 3; ++n) {
    if (n > 0) {
      if (at >= line.size() || line[at] != ' ') return false;
      ++at;
    }
    if (!Number(line, &at, &v[n])) return false;
  }
  if (at != line.size()) return false;
  *region = Region{v[0], v[1], v[2]};
  return true;
}

// What the file should give: the regions, or the number of the bad line.
struct Expected {
  std::vector<Region> regions;
  size_t badLine = 0;  // from 1; 0 when every line reads
};

Expected Read(const std::string &text) {
  Expected e;
  size_t start = 0;
  while (start < text.size() && e.regions.size() < 7) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    Region region;
    if (!Line(text.substr(start, end - start), &region)) {
      e.badLine = e.regions.size() + 1;
      e.regions.clear();
      return e;
    }
    e.regions.push_back(region);
    start = end + 1;
  }
  return e;
}

bool Usable(const Region &r) {
  const bool memory = (r.flags & qvpci::kResourceMemory) != 0;
  const bool io = (r.flags & qvpci::kResourceIo) != 0;
  if (memory == io) return false;
  if ((r.flags & (qvpci::kResourceUnset | qvpci::kResourceDisabled)) != 0) return false;
  if (r.start == 0 || r.end < r.start || r.end > 0xFFFFFFFFu) return false;
  return !memory || r.start % 16 == 0;
}

std::string Shown(const Region &r) {
  char text[80];
  std::snprintf(text, sizeof text, "0x%llx 0x%llx 0x%llx", static_cast<unsigned long long>(r.start),
                static_cast<unsigned long long>(r.end), static_cast<unsigned long long>(r.flags));
  return text;
}

void CheckUse(const Region &r) {
  std::string why;
  const RegionUse use = qvpci::ClassifyRegion(r, &why);
  const bool listed = use == RegionUse::kMemory || use == RegionUse::kIo;
  QVFUZZ_CHECK(listed == Usable(r), "region " + Shown(r) + (listed ? " listed" : " not listed"));
  if (listed) {
    const bool memory = (r.flags & qvpci::kResourceMemory) != 0;
    QVFUZZ_CHECK((use == RegionUse::kMemory) == memory,
                 "region " + Shown(r) + " of the wrong kind");
  }
  if (use == RegionUse::kAbove4GiB) {
    QVFUZZ_CHECK((r.flags & qvpci::kResourceMemory) != 0 && r.end > 0xFFFFFFFFu,
                 "region " + Shown(r) + " set aside as above 4 GiB");
  }
  QVFUZZ_CHECK((use == RegionUse::kUnlisted) == !why.empty(),
               "region " + Shown(r) + ": a reason exactly when it is passed over");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const Expected expected = Read(text);
  std::vector<Region> regions;
  std::string why;
  const bool read = qvpci::ParseRegions(text, kPath, &regions, &why);
  QVFUZZ_CHECK(read == (expected.badLine == 0),
               "the text " + qvfuzz::Shown(text) + (read ? " read" : " did not read: " + why));
  if (!read) {
    QVFUZZ_CHECK(why == kPath + ": line " + std::to_string(expected.badLine) + " does not parse",
                 "the reason " + why);
    return 0;
  }
  QVFUZZ_CHECK(regions.size() == expected.regions.size(), "the number of regions");
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region &a = regions[i], &b = expected.regions[i];
    QVFUZZ_CHECK(a.start == b.start && a.end == b.end && a.flags == b.flags,
                 "line " + std::to_string(i + 1) + ": " + Shown(a) + " for " + Shown(b));
    CheckUse(a);
  }
  return 0;
}
