// A card whose firmware left its decoding off answers nothing at its ranges.
// Registration turns decoding on through the device's `enable`, as a kernel
// driver does when it takes a device, and release puts the card back as it
// was found: `enable` counted down, and the decoding bits that registration
// turned on cleared in the command register, which the kernel's disable
// leaves set. A fake tree is plain files, so the tests play the kernel's
// part where it matters: they set the bits that `enable` would have set.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>

#include "QVX17HW.h"
#include "card.h"
#include "kernel.h"
#include "support/child_process.h"
#include "support/pci_fixture.h"
#include "support/pci_records.h"

namespace {

using namespace pcicase;

class PciDecodingTest : public PciTest {
 protected:
  std::string DeviceFile(const std::string &name) const {
    return tree_.DeviceDir(kCard) + "/" + name;
  }

  uint16_t Command() const {
    const std::string config = tree_.Read(DeviceFile("config"));
    return static_cast<uint16_t>(static_cast<uint8_t>(config[4]) |
                                 (static_cast<uint8_t>(config[5]) << 8));
  }

  // What the kernel does on "1" to `enable`: the decoding of the assigned
  // ranges turned on.
  void KernelEnables(uint16_t bits) const {
    const std::string config = tree_.Read(DeviceFile("config"));
    const uint16_t command = static_cast<uint16_t>(Command() | bits);
    tree_.Write(DeviceFile("config"), With(config, 4,
                                           std::string{static_cast<char>(command & 0xFF),
                                                       static_cast<char>(command >> 8)}));
  }

  void AddCard(uint16_t command, std::vector<Bar> bars) {
    fakesys::Device d = Card(kCard, std::move(bars));
    d.command = command;
    tree_.Add(d);
  }
};

TEST_F(PciDecodingTest, ACardWithDecodingOffIsTurnedOnAndPutBackAsFound) {
  const struct {
    const char *name;
    uint16_t found;  // the command register as found
    std::vector<Bar> bars;
    uint16_t turnedOn;  // what the kernel sets on "1": the bits of its ranges
    uint16_t after;     // the command register after release
  } cases[] = {
      {"memory off", 0x0000, {MemoryBar(kMemBase, kMemSize)}, 0x0002, 0x0000},
      {"both off, both kinds",
       0x0000,
       {MemoryBar(kMemBase, kMemSize), IoBar(kIoBase, kIoSize)},
       0x0003,
       0x0000},
      // Bus mastering (and any bit but the two) is the card's own business.
      {"memory off, bus master on", 0x0004, {MemoryBar(kMemBase, kMemSize)}, 0x0002, 0x0004},
      // A bit that was on when found stays on.
      {"I/O on, memory off",
       0x0001,
       {MemoryBar(kMemBase, kMemSize), IoBar(kIoBase, kIoSize)},
       0x0002,
       0x0001},
      {"I/O card, I/O off, memory on", 0x0002, {IoBar(kIoBase, kIoSize)}, 0x0001, 0x0002},
      // The kernel sets what the device's assigned ranges need, which may be
      // more than the ranges listed: what was off goes back off.
      {"memory card, the kernel sets both",
       0x0000,
       {MemoryBar(kMemBase, kMemSize)},
       0x0003,
       0x0000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tree_.Reset();
    AddCard(c.found, c.bars);
    ASSERT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), QVX17HW_OK); }), "");
    EXPECT_EQ(tree_.Read(DeviceFile("enable")), "1\n");
    EXPECT_EQ(Command(), c.found) << "registration writes only `enable`";
    KernelEnables(c.turnedOn);
    EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Close(), QVX17HW_OK); }), "");
    EXPECT_EQ(tree_.Read(DeviceFile("enable")), "0\n");
    EXPECT_EQ(Command(), c.after);
    ExpectNothingHeld();
  }
}

// Decoding already on (a driver, the udev rule, firmware that enables):
// nothing but the card's resourceN is written, from registration to release.
TEST_F(PciDecodingTest, ACardWithDecodingOnIsLeftAlone) {
  for (const uint16_t command : {uint16_t{0x0003}, uint16_t{0x0002}, uint16_t{0x0007}}) {
    SCOPED_TRACE(testing::Message() << "command " << command);
    tree_.Reset();
    AddCard(command, {MemoryBar(kMemBase, kMemSize)});
    std::map<std::string, std::string> before = tree_.Snapshot();
    ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
    ASSERT_EQ(QVX17HW_Close(), QVX17HW_OK);
    std::map<std::string, std::string> after = tree_.Snapshot();
    before.erase(DeviceFile("resource0"));
    after.erase(DeviceFile("resource0"));
    EXPECT_TRUE(before == after) << "a file other than resource0 was written";
  }
}

// When decoding may not be turned on, registration is refused with the one
// line that says why and what to do, and nothing is left changed or held.
TEST_F(PciDecodingTest, DecodingThatMayNotBeTurnedOnRefusesTheCard) {
  const std::string dev = Dev(kCard);
  const struct {
    const char *name;
    std::function<void()> breakIt;
    std::string err;
  } cases[] = {
      // The kernel's answer to a process without CAP_SYS_ADMIN.
      {"enable refused", [] { qvpci::FailCall(Call::kPwrite, 1, EPERM); },
       Line(dev + "/enable: permission denied: the card's decoding is off and turning it on needs "
                  "CAP_SYS_ADMIN; install the udev rule 60-qvx17.rules, which turns it on when the "
                  "card appears, or run as root")},
      // The command register could not be put back under lockdown.
      {"the kernel locked down",
       [this] { tree_.SetLockdown("none [integrity] confidentiality\n"); },
       Line(dev +
            "/enable: refused: the kernel is locked down (integrity), which forbids direct PCI "
            "access; boot without lockdown to use the card")},
      {"no enable file", [this] { tree_.Remove(DeviceFile("enable")); },
       Line(dev + "/enable: No such file or directory")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tree_.Reset();
    AddCard(0x0000, {MemoryBar(kMemBase, kMemSize)});
    c.breakIt();
    const std::map<std::string, std::string> before = tree_.Snapshot();
    EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD); }), c.err);
    EXPECT_EQ(Output(), kLockFailed);
    EXPECT_TRUE(tree_.Snapshot() == before) << "a refused registration changed the tree";
    qvpci::ClearFailures();
    ExpectNothingHeld();
  }
}

// Decoding that cannot be put back at release is said on standard error and
// in the unregistration's answer; everything is let go all the same.
TEST_F(PciDecodingTest, DecodingNotPutBackIsAFailedUnregistration) {
  AddCard(0x0000, {MemoryBar(kMemBase, kMemSize)});
  const HANDLE handle = OpenKernel();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const KdCardInfoRecord info = Describe(handle, Scan(handle).slots[0]);
  KdCardRegisterRecord reg{};
  reg.card = info.card;
  ASSERT_EQ(KernelControl(KD_CODE_CARD_REGISTER, handle, &reg, sizeof reg), 1);
  KernelEnables(0x0003);
  // The first write is "0" to `enable`, the second the command register.
  qvpci::FailCall(Call::kPwrite, 2, EIO);
  EXPECT_EQ(StderrOf([&] {
              EXPECT_EQ(KernelControl(KD_CODE_CARD_UNREGISTER, handle, &reg, sizeof reg), 0);
            }),
            Line(Dev(kCard) + "/config: Input/output error (the card's decoding stays on)"));
  EXPECT_EQ(tree_.Read(DeviceFile("enable")), "0\n");
  EXPECT_EQ(Command(), 0x0003);
  EXPECT_EQ(qvpci::GetCounters().registrations, 0);
  EXPECT_EQ(PlatformCloseHandle(handle), 1);
  ExpectNothingHeld();
}

// A check alone takes nothing and changes nothing, decoding included.
TEST_F(PciDecodingTest, ACheckAloneLeavesDecodingAsItIs) {
  AddCard(0x0000, {MemoryBar(kMemBase, kMemSize)});
  const HANDLE handle = OpenKernel();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const KdCardInfoRecord info = Describe(handle, Scan(handle).slots[0]);
  const std::map<std::string, std::string> before = tree_.Snapshot();
  KdCardRegisterRecord reg{};
  reg.card = info.card;
  reg.checkOnly = 1;
  EXPECT_EQ(KernelControl(KD_CODE_CARD_REGISTER, handle, &reg, sizeof reg), 1);
  EXPECT_EQ(reg.cardHandle, 0u);
  EXPECT_TRUE(tree_.Snapshot() == before);
  EXPECT_EQ(PlatformCloseHandle(handle), 1);
  ExpectNothingHeld();
}

// The probe shows each card's decoding, and with it off, where registration
// will turn it on; it writes nothing.
TEST_F(PciDecodingTest, TheProbeShowsTheDecodingState) {
  const std::string head =
      "Platform: pci\n"
      "Driver version: 505\n"
      "Matching cards (vendor 0x10e8, device 0x8852): 1\n"
      "Card 1: bus 3, slot 0, function 0\n"
      "  item 0: memory range at 0xfebf0000, 0x100 bytes -> address space 0 (register 0x10)\n"
      "  item 1: interrupt 11 -> not used\n";
  const struct {
    uint16_t command;
    std::string line;
  } cases[] = {
      {0x0003, "  decoding: memory on, I/O on\n"},
      {0x0002, "  decoding: memory on, I/O off\n"},
      {0x0001, "  decoding: memory off, I/O on (registration turns it on through " + Dev(kCard) +
                   "/enable)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    tree_.Reset();
    AddCard(c.command, {MemoryBar(kMemBase, kMemSize)});
    const std::map<std::string, std::string> before = tree_.Snapshot();
    const ProcessResult r =
        RunProgram(PROBE_PATH, {{"QVX17_PLATFORM", "pci"}, {"QVX17_SYSFS_ROOT", tree_.Root()}});
    EXPECT_EQ(r.out, head + c.line);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(tree_.Snapshot() == before);
  }
}

}  // namespace
