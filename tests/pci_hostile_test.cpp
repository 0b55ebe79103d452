// QVX17_SYSFS_ROOT makes the tree an input, so the backend must hold up
// against trees that no kernel writes: a FIFO where an attribute should be
// (which would wait for a writer forever), a card's file that is a link
// leading elsewhere (where the board's writes would land), device names
// that spell the kernel's numbers another way (so that a later step would
// rebuild the kernel's name and reach another device), and damage to
// devices that do not match, which must not bear on the card.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "QVX17HW.h"
#include "support/child_process.h"
#include "support/pci_fixture.h"
#include "support/pci_records.h"

namespace {

using namespace pcicase;

class PciHostileTest : public PciTest {
 protected:
  // A tree that makes the backend wait must fail the test, not hang the run.
  void SetUp() override {
    PciTest::SetUp();
    ::alarm(60);
  }
  void TearDown() override {
    ::alarm(0);
    PciTest::TearDown();
  }

  // A FIFO in the place of the file at `relative`.
  void MakeFifo(const std::string &relative) const {
    tree_.Remove(relative);
    ASSERT_EQ(::mkfifo(tree_.Path(relative).c_str(), 0600), 0) << relative;
  }

  ProcessResult RunProbe() const {
    return RunProgram(PROBE_PATH, {{"QVX17_PLATFORM", "pci"}, {"QVX17_SYSFS_ROOT", tree_.Root()}});
  }
};

TEST_F(PciHostileTest, AFileThatIsNotARegularFileIsRefusedWithoutWaiting) {
  const std::string devDir = tree_.DeviceDir(kCard);
  const std::string dev = Dev(kCard);
  const struct {
    const char *file;
    const char *out;  // the library's message
  } cases[] = {
      {"vendor", "No cards found.\n"}, {"device", "No cards found.\n"}, {"irq", kLockFailed},
      {"resource", kLockFailed},       {"config", kMissingItems},       {"resource0", kLockFailed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    tree_.Reset();
    tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize)}));
    MakeFifo(devDir + "/" + c.file);
    EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD); }),
              Line(dev + "/" + c.file + ": not a regular file"));
    EXPECT_EQ(Output(), c.out);
    ExpectNothingHeld();
  }

  // The probe reads the lockdown file and the card's files too.
  tree_.Reset();
  tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize)}));
  tree_.SetLockdown("none [integrity] confidentiality\n");
  MakeFifo("kernel/security/lockdown");
  MakeFifo(devDir + "/irq");
  const ProcessResult r = RunProbe();
  EXPECT_EQ(r.out,
            "Platform: pci\n"
            "Driver version: 505\n"
            "Matching cards (vendor 0x10e8, device 0x8852): 1\n"
            "Card 1: bus 3, slot 0, function 0\n"
            "  card information: no answer\n"
            "  sysfs: " +
                dev +
                "/irq: not a regular file\n"
                "  address space 0 (the board's registers): none\n");
  EXPECT_EQ(r.err, Line(dev + "/irq: not a regular file"));
  EXPECT_EQ(r.exitStatus, 1);
}

// A card's files are its directory's own: a resourceN that links elsewhere
// is refused, and the file it leads to is never written.
TEST_F(PciHostileTest, AResourceFileThatIsALinkIsRefused) {
  const std::string devDir = tree_.DeviceDir(kCard);
  const std::string outside = TempPath("outside");
  const std::string content = Pattern(kMemSize);
  {
    std::FILE *f = std::fopen(outside.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  for (const char *target : {"outside", "within"}) {
    SCOPED_TRACE(target);
    tree_.Reset();
    tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize)}));
    tree_.Write(devDir + "/copy", content);
    tree_.Remove(devDir + "/resource0");
    const std::string to =
        std::string(target) == "outside" ? outside : tree_.Path(devDir + "/copy");
    std::filesystem::create_symlink(to, tree_.Path(devDir + "/resource0"));
    EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD); }),
              Line(Dev(kCard) + "/resource0: a symbolic link, not a file of the device's own"));
    EXPECT_EQ(Output(), kLockFailed);
    EXPECT_EQ(QVX17HW_outp(0x346, 0x42), QVX17HW_NO_CARD);
    EXPECT_EQ(ReadFile(outside), content);
    EXPECT_EQ(tree_.Read(devDir + "/copy"), content);
    ExpectNothingHeld();
  }
  std::filesystem::remove(outside);
}

// Only names in the kernel's own form are devices: DDDD:BB:SS.F in
// lower-case hex, a domain of four digits or more without a leading zero.
TEST_F(PciHostileTest, OnlyTheKernelsSpellingOfADeviceNameIsADevice) {
  const struct {
    const char *name;
    bool device;
  } cases[] = {
      {"0000:03:00.0", true},   {"0000:ff:1f.7", true},  {"10000:00:01.0", true},
      {"00000:03:00.0", false}, {"0000:0A:00.0", false}, {"0000:03:0a.0", true},
      {"0000:03:0A.0", false},  {"000:03:00.0", false},  {"0000:3:00.0", false},
      {"0000:03:20.0", false},  {"0000:03:00.8", false}, {"0000:03:00.00", false},
      {"ABCD:03:00.0", false},  {"abcd:03:00.0", true},  {"000000000:03:00.0", false},
  };
  for (const auto &c : cases) tree_.Add(Card(c.name, {MemoryBar(kMemBase, kMemSize)}));
  std::vector<qvpci::DeviceInfo> devices;
  std::string error;
  ASSERT_TRUE(qvpci::DescribeDevices(tree_.Root(), &devices, &error)) << error;
  std::vector<std::string> found;
  for (const qvpci::DeviceInfo &d : devices) found.push_back(d.path);
  for (const auto &c : cases) {
    const bool listed = std::find(found.begin(), found.end(), Dev(c.name)) != found.end();
    EXPECT_EQ(listed, c.device) << c.name;
  }
}

// A directory that spells the board card's place another way matches no
// scan, so the device the kernel's name leads to is never taken in its stead.
TEST_F(PciHostileTest, TheCardMatchedIsTheCardWritten) {
  tree_.Add(Card("00000:03:00.0", {MemoryBar(kMemBase, kMemSize)}));
  fakesys::Device other = Card(kCard, {MemoryBar(kMemBase, kMemSize)});
  other.vendor = 0x8086;
  tree_.Add(other);
  const std::map<std::string, std::string> before = tree_.Snapshot();
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD); }), "");
  EXPECT_EQ(Output(), "No cards found.\n");
  EXPECT_TRUE(tree_.Snapshot() == before);
}

// What is wrong with a device that does not match bears on no card: the
// probe lists the board card and exits 0, with a note on standard error
// where the scan could not tell the other device's IDs.
TEST_F(PciHostileTest, AnotherDevicesDamageDoesNotFailTheProbe) {
  const std::string otherName = "0000:00:1f.0";
  const std::string otherDir = fakesys::FakeSysfs::DeviceDir(otherName);
  const std::string listing =
      "Platform: pci\n"
      "Driver version: 505\n"
      "Matching cards (vendor 0x10e8, device 0x8852): 1\n"
      "Card 1: bus 3, slot 0, function 0\n"
      "  item 0: memory range at 0xfebf0000, 0x100 bytes -> address space 0 (register 0x10)\n"
      "  item 1: interrupt 11 -> not used\n"
      "  decoding: memory on, I/O on\n";
  const struct {
    const char *name;
    std::function<void()> breakIt;
    std::string err;
  } cases[] = {
      {"resource malformed", [&] { tree_.Write(otherDir + "/resource", "garbage\n"); }, ""},
      {"resource a directory", [&] { tree_.MakeDirectory(otherDir + "/resource"); }, ""},
      {"irq missing", [&] { tree_.Remove(otherDir + "/irq"); }, ""},
      {"vendor a FIFO", [&] { MakeFifo(otherDir + "/vendor"); },
       Line(Dev(otherName) + "/vendor: not a regular file")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tree_.Reset();
    tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize)}));
    fakesys::Device other = Card(otherName, {MemoryBar(0xfe000000, 0x1000)});
    other.vendor = 0x8086;
    tree_.Add(other);
    c.breakIt();
    const ProcessResult r = RunProbe();
    EXPECT_EQ(r.out, listing);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitStatus, 0);
  }
}

// Past the first 64 bytes of configuration space the kernel gives a process
// without CAP_SYS_ADMIN a short read, not a refusal: the line says so.
TEST_F(PciHostileTest, AConfigurationReadPastWhatTheKernelGivesSaysWhy) {
  tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize)}));
  const std::string devDir = tree_.DeviceDir(kCard);
  tree_.Write(devDir + "/config", tree_.Read(devDir + "/config").substr(0, 64));
  const HANDLE handle = OpenKernel();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  uint32_t value = 0;
  KdConfigRecord read{};
  read.slot = KdPciSlot{3, 0, 0};
  read.isRead = 1;
  read.offset = 60;
  read.byteCount = 4;
  read.buffer = &value;
  EXPECT_EQ(KernelControl(KD_CODE_CONFIG_READ, handle, &read, sizeof read), 1);
  read.offset = 64;
  EXPECT_EQ(StderrOf([&] {
              EXPECT_EQ(KernelControl(KD_CODE_CONFIG_READ, handle, &read, sizeof read), 0);
            }),
            Line(Dev(kCard) +
                 "/config: short read of 0 of 4 bytes at offset 64: the kernel gives a process "
                 "without CAP_SYS_ADMIN only the first 64 bytes"));
  EXPECT_EQ(PlatformCloseHandle(handle), 1);
}

}  // namespace
