// qvx17-probe on the sysfs backend, as a process on fake trees: besides the
// records' view it shows what stands in the way of taking hold of a card
// (a range above 4 GiB, a bound driver, the kernel's lockdown), and it
// leaves every file of the tree as it was.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/child_process.h"
#include "support/pci_fixture.h"

namespace {

using fakesys::Bar;
using fakesys::Memory64Bar;
using fakesys::MemoryBar;

class PciProbeTest : public PciTest {};

TEST_F(PciProbeTest, ShowsWhatStandsInTheWayAndWritesNothing) {
  const std::string header =
      "Platform: pci\n"
      "Driver version: 505\n";
  const std::string oneCard =
      "Matching cards (vendor 0x10e8, device 0x8852): 1\n"
      "Card 1: bus 3, slot 0, function 0\n";
  const std::string space0 =
      "  item 0: memory range at 0xfebf0000, 0x100 bytes -> address space 0 (register 0x10)\n";
  const std::string irq = "  item 1: interrupt 11 -> not used\n";
  const std::string decoding = "  decoding: memory on, I/O on\n";
  const struct {
    const char *name;
    std::string driver;
    std::string lockdown;  // the securityfs file, or "" for none
    bool high;             // a 64-bit BAR above 4 GiB beside the board's
    std::string out;
    int exitStatus;
  } cases[] = {
      {"ready", "", "", false, header + oneCard + space0 + irq + decoding, 0},
      {"no lockdown", "", "[none] integrity confidentiality\n", false,
       header + oneCard + space0 + irq + decoding, 0},
      {"above 4 GiB", "", "", true,
       header + oneCard + space0 + irq +
           "  BAR 1: memory at 0x4000000000, 0x4000 bytes -> not listed (above 4 GiB)\n" + decoding,
       0},
      {"bound driver", "pci-stub", "", false,
       header + oneCard + space0 + irq + decoding +
           "  kernel driver: pci-stub (unbind it before taking hold of the card)\n",
       1},
      {"locked down", "", "none [integrity] confidentiality\n", false,
       header +
           "Kernel lockdown: integrity (direct PCI access is refused; boot without lockdown)\n" +
           oneCard + space0 + irq + decoding,
       1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tree_.Reset();
    fakesys::Device card = Card("0000:03:00.0", {MemoryBar(0xfebf0000, 0x100)});
    if (c.high)
      card.bars = {MemoryBar(0xfebf0000, 0x100), Memory64Bar(0x4000000000, 0x4000), Bar{}};
    card.driver = c.driver;
    tree_.Add(card);
    if (!c.lockdown.empty()) tree_.SetLockdown(c.lockdown);
    const std::map<std::string, std::string> before = tree_.Snapshot();

    const ProcessResult r =
        RunProgram(PROBE_PATH, {{"QVX17_PLATFORM", "pci"}, {"QVX17_SYSFS_ROOT", tree_.Root()}});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_TRUE(tree_.Snapshot() == before) << "the probe changed the tree";
  }
}

// A BAR this user may not open is named with the reason; the probe only
// asks, so with the files gone it still lists the card.
TEST_F(PciProbeTest, ABarFileThatDoesNotOpenIsNamed) {
  tree_.Add(Card("0000:03:00.0", {MemoryBar(0xfebf0000, 0x100)}));
  tree_.Remove(fakesys::FakeSysfs::DeviceDir("0000:03:00.0") + "/resource0");
  const ProcessResult r =
      RunProgram(PROBE_PATH, {{"QVX17_PLATFORM", "pci"}, {"QVX17_SYSFS_ROOT", tree_.Root()}});
  EXPECT_EQ(r.out,
            "Platform: pci\n"
            "Driver version: 505\n"
            "Matching cards (vendor 0x10e8, device 0x8852): 1\n"
            "Card 1: bus 3, slot 0, function 0\n"
            "  item 0: memory range at 0xfebf0000, 0x100 bytes -> address space 0 (register 0x10)\n"
            "  item 1: interrupt 11 -> not used\n"
            "  BAR 0: " +
                Dev("0000:03:00.0") +
                "/resource0: No such file or directory (taking hold of the card needs the udev "
                "rule 60-qvx17.rules and the qvx17 group, or root)\n"
                "  decoding: memory on, I/O on\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 1);
}

}  // namespace
