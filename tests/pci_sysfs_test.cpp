// How the backend reads a sysfs tree's devices, on a fake tree and on this
// machine's own. On the machine's tree only the files a user may read
// without harm are read (vendor, device, irq, resource, the driver link):
// never a device's configuration space or its resourceN.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pci/pci_backend.h"
#include "support/fake_sysfs.h"

namespace {

using fakesys::IoBar;
using fakesys::Memory64Bar;
using fakesys::MemoryBar;

// A device as DescribeDevices gives it, on one line: where it is, its IDs,
// interrupt, driver and directory, and each of the seven regions that is
// not all zero as index:start-end/flags.
std::string Summary(const qvpci::DeviceInfo &d) {
  char head[64];
  std::snprintf(head, sizeof head, "%04x:%02x:%02x.%x %04x:%04x irq %u driver ", d.domain, d.bus,
                d.slot, d.function, d.vendorId, d.deviceId, d.irq);
  std::string text = head + (d.driver.empty() ? "-" : d.driver) + " path " + d.path;
  if (d.regions.size() != 7) text += " (" + std::to_string(d.regions.size()) + " regions)";
  for (size_t i = 0; i < d.regions.size(); ++i) {
    const qvpci::Region &r = d.regions[i];
    if (r.start == 0 && r.end == 0 && r.flags == 0) continue;
    char region[80];
    std::snprintf(region, sizeof region, " %zu:0x%llx-0x%llx/0x%llx", i,
                  static_cast<unsigned long long>(r.start), static_cast<unsigned long long>(r.end),
                  static_cast<unsigned long long>(r.flags));
    text += region;
  }
  return text;
}

// Every domain, in domain/bus/slot/function order; what each device's files
// say; and nothing read that a description does not need (with config and
// resourceN gone it reads the same).
TEST(PciDescribe, ReadsEveryDeviceInBusOrderFromItsTextFilesAlone) {
  fakesys::FakeSysfs tree;
  fakesys::Device bound;
  bound.name = "0000:03:00.0";
  bound.irq = 19;
  bound.bars = {Memory64Bar(0x4000000000, 0x4000), {}, IoBar(0xe000, 0x20)};
  bound.driver = "pci-stub";
  tree.Add(bound);
  fakesys::Device other;
  other.name = "0000:00:1f.3";
  other.vendor = 0x8086;
  other.device = 0x1234;
  other.irq = 0;
  other.bars = {MemoryBar(0xfe000000, 0x1000)};
  tree.Add(other);
  fakesys::Device far;
  far.name = "0001:00:00.0";
  tree.Add(far);
  tree.MakeDirectory("bus/pci/devices/not-a-device");
  for (const char *name : {"0000:03:00.0", "0000:00:1f.3"}) {
    const std::string dir = fakesys::FakeSysfs::DeviceDir(name);
    tree.Remove(dir + "/config");
    tree.Remove(dir + "/resource0");
    tree.Remove(dir + "/resource2");
  }

  std::vector<qvpci::DeviceInfo> devices;
  std::string error;
  ASSERT_TRUE(qvpci::DescribeDevices(tree.Root(), &devices, &error)) << error;
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(Summary(devices[0]), "0000:00:1f.3 8086:1234 irq 0 driver - path " +
                                     tree.DevicePath("0000:00:1f.3") +
                                     " 0:0xfe000000-0xfe000fff/0x40200");
  EXPECT_EQ(Summary(devices[1]),
            "0000:03:00.0 10e8:8852 irq 19 driver pci-stub path " +
                tree.DevicePath("0000:03:00.0") +
                " 0:0x4000000000-0x4000003fff/0x140204 2:0xe000-0xe01f/0x40101");
  EXPECT_EQ(Summary(devices[2]),
            "0001:00:00.0 10e8:8852 irq 11 driver - path " + tree.DevicePath("0001:00:00.0"));

  // A file that does not read ends the description, naming it.
  tree.Write(fakesys::FakeSysfs::DeviceDir("0000:03:00.0") + "/irq", "19 \n");
  EXPECT_FALSE(qvpci::DescribeDevices(tree.Root(), &devices, &error));
  EXPECT_EQ(error, tree.DevicePath("0000:03:00.0") + "/irq: not a number");
}

// One line of /proc/bus/pci/devices: bus and devfn, vendor and device, the
// interrupt in hex, the seven regions' bases (each with the region's low
// flag bits in it) and sizes, and the bound driver's name.
struct ProcLine {
  std::string text;
  unsigned busDevfn = 0;
  uint32_t ids = 0;
  unsigned irq = 0;
  uint64_t base[7] = {};
  uint64_t size[7] = {};
  std::string driver;
};

bool ParseProcLine(const std::string &text, ProcLine *line) {
  std::istringstream in(text);
  line->text = text;
  in >> std::hex >> line->busDevfn >> line->ids >> line->irq;
  for (uint64_t &b : line->base) in >> b;
  for (uint64_t &s : line->size) in >> s;
  if (!in) return false;
  in >> line->driver;  // absent when no driver is bound
  return true;
}

// Whether `line` is what the kernel shows in /proc for the device that
// sysfs described as `d`.
bool SameDevice(const qvpci::DeviceInfo &d, const ProcLine &line, std::string *why) {
  std::ostringstream diff;
  const unsigned busDevfn = (d.bus << 8) | (d.slot << 3) | d.function;
  if (line.busDevfn != busDevfn) diff << " bus/devfn";
  if (line.ids != ((d.vendorId << 16) | d.deviceId)) diff << " IDs";
  if (line.irq != d.irq) diff << " irq";
  for (size_t i = 0; i < 7; ++i) {
    const qvpci::Region r = i < d.regions.size() ? d.regions[i] : qvpci::Region{};
    // The kernel writes the base with the region's own low four flag bits
    // in it: a BAR's type bits, and none for a fixed legacy range (an IDE
    // controller's 0x3f6), whose base need not be aligned.
    if (line.base[i] != (r.start | (r.flags & 0xf))) diff << " base " << i;
    const uint64_t size = r.start < r.end ? r.end - r.start + 1 : 0;
    if (line.size[i] != size) diff << " size " << i;
  }
  if (line.driver != d.driver) diff << " driver";
  *why = diff.str();
  return why->empty();
}

TEST(PciSysfs, TheMachinesDevicesAreThoseTheKernelListsInProc) {
  if (!std::filesystem::is_directory("/sys/bus/pci/devices")) {
    GTEST_SKIP() << "this machine shows no PCI sysfs (/sys/bus/pci/devices)";
  }
  std::ifstream proc("/proc/bus/pci/devices");
  if (!proc) GTEST_SKIP() << "this machine has no /proc/bus/pci/devices to compare with";
  std::vector<ProcLine> lines;
  for (std::string text; std::getline(proc, text);) {
    ProcLine line;
    ASSERT_TRUE(ParseProcLine(text, &line)) << "unexpected line in /proc/bus/pci/devices: " << text;
    lines.push_back(line);
  }

  std::vector<qvpci::DeviceInfo> devices;
  std::string error;
  ASSERT_TRUE(qvpci::DescribeDevices("/sys", &devices, &error)) << error;
  // /proc names no domain: only domain 0 is compared, and when other domains
  // exist their lines may stand beside domain 0's with the same numbers.
  bool otherDomains = false;
  for (const qvpci::DeviceInfo &d : devices) {
    if (d.domain != 0) {
      otherDomains = true;
      continue;
    }
    SCOPED_TRACE(d.path);
    std::string closest;
    auto match = lines.end();
    for (auto it = lines.begin(); it != lines.end() && match == lines.end(); ++it) {
      std::string why;
      if (SameDevice(d, *it, &why)) {
        match = it;
      } else if (it->busDevfn == ((d.bus << 8) | (d.slot << 3) | d.function)) {
        closest += "\n  " + it->text + " (differs in" + why + ")";
      }
    }
    const bool found = match != lines.end();
    if (found) lines.erase(match);
    EXPECT_TRUE(found) << "no line of /proc/bus/pci/devices matches" << closest;
  }
  if (!otherDomains) {
    for (const ProcLine &left : lines) ADD_FAILURE() << "not in sysfs: " << left.text;
  }
}

}  // namespace
