// The sysfs backend's refusals, in this process through the device-access
// library on fake sysfs trees: a failed transfer, a card held twice, every
// file that is missing or wrong and every kernel refusal, each with its one
// line on standard error, the library's message, and nothing left held.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "card.h"
#include "kernel.h"
#include "library_state.h"
#include "support/pci_fixture.h"
#include "support/pci_records.h"

namespace {

using namespace pcicase;

// A failed transfer is a failed access, said once for the range; the record
// says so too, where a program looks.
TEST_F(PciTest, AFailedTransferIsOneLineAndAFailedWrite) {
  tree_.Add(Card(kCard, {IoBar(kIoBase, kIoSize)}));
  const std::string dev = Dev(kCard);
  ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
  // Both a write and a read of one port write fail: one line.
  qvpci::FailCall(Call::kPwrite, 1, EIO);
  qvpci::FailCall(Call::kPread, 3, EBUSY);
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_outp(0x346, 0x42), QVX17HW_NOT_ACKNOWLEDGED); }),
            Line(dev + "/resource0: Input/output error"));
  EXPECT_EQ(qv_inp(0), QVX17HW_NOT_ACKNOWLEDGED);
  EXPECT_EQ(QVX17HW_Close(), QVX17HW_OK);

  // A resourceN cut short under a registration gives a short transfer: the
  // first read, of the acknowledge byte at 31, finds no byte there.
  ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
  tree_.Write(tree_.DeviceDir(kCard) + "/resource0", "");
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_outp(0x346, 0x42), QVX17HW_NOT_ACKNOWLEDGED); }),
            Line(dev + "/resource0: short transfer of 0 of 1 bytes at offset 31"));
  EXPECT_EQ(QVX17HW_Close(), QVX17HW_OK);

  tree_.Write(tree_.DeviceDir(kCard) + "/resource0", Pattern(kIoSize));
  CardRecord *card = nullptr;
  ASSERT_EQ(AcquireCard(&card, kVendor, kDevice, 0), 1);
  uint8_t byte = 0x5A;
  KdTransferRecord t{};
  t.command = KD_TRANSFER_READ_BYTE;
  t.port = kIoBase + 31;
  t.byteCount = 1;
  t.buffer = &byte;
  qvpci::FailCall(Call::kPread, 1, EIO);
  EXPECT_EQ(StderrOf([&] {
              EXPECT_EQ(KernelControl(KD_CODE_TRANSFER, card->kernelHandle, &t, sizeof t), 0);
            }),
            Line(dev + "/resource0: Input/output error"));
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(KernelControl(KD_CODE_TRANSFER, card->kernelHandle, &t, sizeof t), 1);
  EXPECT_EQ(byte, 0x80 | 31);
  EXPECT_TRUE(ReleaseCard(card));
}

TEST_F(PciTest, ACardHeldIsRefusedToASecondRegistration) {
  tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize)}));
  CardRecord *first = nullptr, *second = nullptr;
  ASSERT_EQ(AcquireCard(&first, kVendor, kDevice, 0), 1);
  EXPECT_FALSE(fakesys::CanLock(Dev(kCard)));
  EXPECT_FALSE(fakesys::CanLock(tree_.LockDir() + "/qvx17-" + kCard));
  EXPECT_EQ(StderrOf([&] { EXPECT_EQ(AcquireCard(&second, kVendor, kDevice, 0), 0); }),
            Line(Dev(kCard) + ": in use: another registration of the card holds its lock"));
  EXPECT_EQ(second, nullptr);
  EXPECT_STREQ(library.LastErrorText, kLockFailed);
  qvpci::Counters c = qvpci::GetCounters();
  EXPECT_EQ(c.registrations, 1);
  EXPECT_EQ(c.locks, 2);  // the directory and the card's lock file
  EXPECT_EQ(c.openHandles, 1);
  EXPECT_TRUE(ReleaseCard(first));
  ExpectNothingHeld();
  // Once let go, the card is free again.
  ASSERT_EQ(AcquireCard(&second, kVendor, kDevice, 0), 1);
  EXPECT_TRUE(ReleaseCard(second));
}

// The lock goes with the card, not with its sysfs directory: after `echo 1
// > remove` and a rescan the card has a new directory, which locks afresh,
// but its lock file, named after its place on the bus, is still held.
TEST_F(PciTest, ACardStaysHeldThroughARemoveAndRescan) {
  for (const std::string name : {"0000:03:00.0", "0000:00:1f.7"}) {
    SCOPED_TRACE(name);
    tree_.Reset();
    tree_.Add(Card(name, {MemoryBar(kMemBase, kMemSize)}));
    const std::string lockFile = tree_.LockDir() + "/qvx17-" + name;
    CardRecord *first = nullptr, *second = nullptr;
    ASSERT_EQ(AcquireCard(&first, kVendor, kDevice, 0), 1);
    EXPECT_EQ(tree_.LockFiles(), std::vector<std::string>{lockFile});
    tree_.Remove(tree_.DeviceDir(name));
    tree_.Add(Card(name, {MemoryBar(kMemBase, kMemSize)}));
    EXPECT_TRUE(fakesys::CanLock(Dev(name))) << "the new directory is not locked";
    EXPECT_EQ(StderrOf([&] { EXPECT_EQ(AcquireCard(&second, kVendor, kDevice, 0), 0); }),
              Line(lockFile + ": in use: another registration of the card holds its lock"));
    EXPECT_EQ(second, nullptr);
    if (second != nullptr) ReleaseCard(second);  // a second holder: let it go for the next case
    EXPECT_EQ(tree_.Read(tree_.DeviceDir(name) + "/resource0"), Pattern(kMemSize));
    EXPECT_TRUE(ReleaseCard(first));
    ASSERT_EQ(AcquireCard(&second, kVendor, kDevice, 0), 1);
    EXPECT_TRUE(ReleaseCard(second));
    ExpectNothingHeld();
  }
}

TEST_F(PciTest, EveryMappingIsCountedAndUndone) {
  tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize), MemoryBar(0xfebe0000, 0x1000),
                         IoBar(kIoBase, kIoSize)}));
  const qvpci::Counters before = qvpci::GetCounters();
  ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
  qvpci::Counters c = qvpci::GetCounters();
  EXPECT_EQ(c.maps - before.maps, 2);
  EXPECT_EQ(c.mappings, 2);
  EXPECT_EQ(c.unmaps - before.unmaps, 0);
  EXPECT_EQ(c.openFiles, 5);  // the locked directory, the lock file and the three resourceN
  EXPECT_EQ(c.locks, 2);
  EXPECT_EQ(c.registrations, 1);
  EXPECT_EQ(c.openHandles, 1);  // the card's own; Init's others are closed
  EXPECT_EQ(fakesys::MappingsUnder(tree_.Root()).size(), 2u);
  ASSERT_EQ(QVX17HW_Close(), QVX17HW_OK);
  c = qvpci::GetCounters();
  EXPECT_EQ(c.maps - before.maps, 2);
  EXPECT_EQ(c.unmaps - before.unmaps, 2);
  ExpectNothingHeld();
}

// Each way the kernel's files can refuse the card: the one line that names
// the file and the reason, the library's own message, and nothing held.
TEST_F(PciTest, EveryRefusalIsOneLineThenTheLibrarysMessage) {
  const std::string root = tree_.Root();
  const std::string devDir = tree_.DeviceDir(kCard);
  const std::string dev = Dev(kCard);
  const std::string resource0 = dev + "/resource0";
  // `resource` with these lines first and unused ones after them.
  auto resourceLines = [&](const std::string &lines) {
    std::string text = lines;
    for (int i = 0; i < 6; ++i) {
      text += "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
    }
    tree_.Write(devDir + "/resource", text);
  };
  // The card with these BARs, bound to `driver`.
  auto bound = [&](std::vector<Bar> bars, const std::string &driver) {
    tree_.Reset();
    fakesys::Device d = Card(kCard, std::move(bars));
    d.driver = driver;
    tree_.Add(d);
  };
  auto boundLine = [&](const std::string &driver) {
    return Line(dev + ": the kernel driver " + driver +
                " is bound to the card: unbind it before taking hold of the card (as root: echo " +
                kCard + " > " + dev + "/driver/unbind)");
  };
  const std::string lockFile = tree_.LockDir() + "/qvx17-" + kCard;
  const std::string noLock =
      ": every user of the card must be able to open and make its lock file there: a directory "
      "of mode 1777, as /run/lock is, or another that QVX17_LOCK_DIR names";
  const std::string permission =
      resource0 +
      ": permission denied: install the udev rule 60-qvx17.rules and add this user to the qvx17 "
      "group, or run as root";
  const struct {
    const char *name;
    std::function<void()> breakIt;
    std::string err;
    const char *out;
  } cases[] = {
      {"no devices directory", [&] { tree_.Remove("bus/pci/devices"); },
       Line(root + "/bus/pci/devices: not found: this system shows no PCI sysfs"),
       "Failed opening WinDriver device\n"},
      {"vendor is a directory", [&] { tree_.MakeDirectory(devDir + "/vendor"); },
       Line(dev + "/vendor: not a regular file"), "No cards found.\n"},
      {"vendor not readable", [] { qvpci::FailCall(Call::kOpen, 1, EACCES); },
       Line(dev + "/vendor: Permission denied"), "No cards found.\n"},
      {"device missing", [&] { tree_.Remove(devDir + "/device"); },
       Line(dev + "/device: No such file or directory"), "No cards found.\n"},
      {"vendor not a hexadecimal ID", [&] { tree_.Write(devDir + "/vendor", "10e8\n"); },
       Line(dev + "/vendor: not a hexadecimal ID"), "No cards found.\n"},
      {"resource missing", [&] { tree_.Remove(devDir + "/resource"); },
       Line(dev + "/resource: No such file or directory"), kLockFailed},
      {"a resource line that does not parse",
       [&] { resourceLines("0x00000000febf0000 0x00000000febf00ff\n"); },
       Line(dev + "/resource: line 1 does not parse"), kLockFailed},
      {"a later resource line that does not parse",
       [&] {
         resourceLines(
             "0x00000000febf0000 0x00000000febf00ff 0x0000000000040200\n"
             "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
             "0x00000000febe0000 0x00000000febe00ff memory\n");
       },
       Line(dev + "/resource: line 3 does not parse"), kLockFailed},
      {"irq missing", [&] { tree_.Remove(devDir + "/irq"); },
       Line(dev + "/irq: No such file or directory"), kLockFailed},
      {"irq not a number", [&] { tree_.Write(devDir + "/irq", "eleven\n"); },
       Line(dev + "/irq: not a number"), kLockFailed},
      {"config missing", [&] { tree_.Remove(devDir + "/config"); },
       Line(dev + "/config: No such file or directory"), kMissingItems},
      {"config shorter than the BARs",
       [&] { tree_.Write(devDir + "/config", tree_.Read(devDir + "/config").substr(0, 18)); },
       Line(dev + "/config: short read of 2 of 4 bytes at offset 16"), kMissingItems},
      {"resource0 missing", [&] { tree_.Remove(devDir + "/resource0"); },
       Line(resource0 + ": No such file or directory"), kLockFailed},
      {"resource0 of the wrong size", [&] { tree_.Write(devDir + "/resource0", Pattern(4096)); },
       Line(resource0 + ": 4096 bytes, not the BAR's 256"), kLockFailed},
      {"resource0 not sized", [] { qvpci::FailCall(Call::kFstat, 1, EIO); },
       Line(resource0 + ": Input/output error"), kLockFailed},
      {"the lock not taken", [] { qvpci::FailCall(Call::kFlock, 1, ENOLCK); },
       Line(dev + ": No locks available"), kLockFailed},
      {"the lock file not taken", [] { qvpci::FailCall(Call::kFlock, 2, ENOLCK); },
       Line(lockFile + ": No locks available"), kLockFailed},
      {"no lock directory", [&] { SetEnv("QVX17_LOCK_DIR", (tree_.LockDir() + "/gone").c_str()); },
       Line(tree_.LockDir() + "/gone/qvx17-" + kCard + ": No such file or directory" + noLock),
       kLockFailed},
      {"the lock file a directory", [&] { std::filesystem::create_directory(lockFile); },
       Line(lockFile + ": not a regular file"), kLockFailed},
      // A kernel driver's hold is refused before anything is taken, whether
      // or not the kernel would refuse the mapping: a driver that claims no
      // range, and a card with no memory range to map.
      {"a driver bound", [&] { bound({MemoryBar(kMemBase, kMemSize)}, "uio_pci_generic"); },
       boundLine("uio_pci_generic"), kLockFailed},
      {"a driver bound to a card of I/O ranges only",
       [&] { bound({IoBar(kIoBase, kIoSize)}, "virtio-pci"); }, boundLine("virtio-pci"),
       kLockFailed},
      {"mmap refused, no driver bound", [] { qvpci::FailCall(Call::kMmap, 1, EINVAL); },
       Line(resource0 + ": mmap refused: Invalid argument"), kLockFailed},
      {"mmap not permitted, the kernel locked down",
       [&] {
         tree_.SetLockdown("none [integrity] confidentiality\n");
         qvpci::FailCall(Call::kMmap, 1, EPERM);
       },
       Line(resource0 +
            ": refused: the kernel is locked down (integrity), which forbids direct PCI access; "
            "boot without lockdown to use the card"),
       kLockFailed},
      {"mmap not permitted, lockdown none",
       [&] {
         tree_.SetLockdown("[none] integrity confidentiality\n");
         qvpci::FailCall(Call::kMmap, 1, EPERM);
       },
       Line(permission), kLockFailed},
      {"mmap not permitted, no lockdown file", [] { qvpci::FailCall(Call::kMmap, 1, EPERM); },
       Line(permission), kLockFailed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tree_.Reset();
    tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize)}));
    c.breakIt();
    EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD); }), c.err);
    EXPECT_EQ(Output(), c.out);
    EXPECT_EQ(QVX17HW_outp(0x346, 0x42), QVX17HW_NO_CARD);
    qvpci::ClearFailures();
    ASSERT_TRUE(SetEnv("QVX17_LOCK_DIR", tree_.LockDir().c_str()));
    ExpectNothingHeld();
  }
}

// The reason reaches the console first, then the library's message.
TEST_F(PciTest, TheReasonComesBeforeTheLibrarysMessage) {
  tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize)}));
  tree_.Remove(tree_.DeviceDir(kCard) + "/resource0");
  SetConsole(nullptr, stderr);  // both on standard error, in the order printed
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD); }),
            Line(Dev(kCard) + "/resource0: No such file or directory") + kLockFailed);
}

TEST_F(PciTest, ACardGoneAfterTheCountIsNotFound) {
  tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize)}));
  ASSERT_EQ(CountMatchingCards(kVendor, kDevice), 1u);
  tree_.Remove(tree_.DeviceDir(kCard));
  CardRecord *card = nullptr;
  EXPECT_EQ(StderrOf([&] { EXPECT_EQ(AcquireCard(&card, kVendor, kDevice, 0), 0); }), "");
  EXPECT_EQ(card, nullptr);
  EXPECT_STREQ(library.LastErrorText, "Could not find PCI card\n");
}

// Between the card information and the registration the card's resources
// may change under the program (a rescan, a hot plug): the registration
// holds only what it was told, or nothing.
TEST_F(PciTest, RegistrationRefusesACardThatChangedSinceItWasDescribed) {
  const std::string devDir = tree_.DeviceDir(kCard);
  const std::string notDescribed =
      Line(Dev(kCard) + "/resource: no memory BAR at " + Hex(kMemBase) + " of " + Hex(kMemSize) +
           " bytes: the card is not what was described");
  const struct {
    const char *name;
    std::vector<Bar> now;  // the BARs after the change; empty: resource removed
    std::string err;
  } cases[] = {
      {"the BAR moved", {MemoryBar(0xfebe0000, kMemSize)}, notDescribed},
      {"the BAR grew", {MemoryBar(kMemBase, 2 * kMemSize)}, notDescribed},
      {"the BAR became I/O", {IoBar(kIoBase, kIoSize)}, notDescribed},
      {"resource gone", {}, Line(Dev(kCard) + "/resource: No such file or directory")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tree_.Reset();
    tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize)}));
    const HANDLE handle = OpenKernel();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const KdCardInfoRecord info = Describe(handle, Scan(handle).slots[0]);
    ASSERT_EQ(info.card.itemCount, 2u);
    if (c.now.empty()) {
      tree_.Remove(devDir + "/resource");
    } else {
      tree_.Reset();
      tree_.Add(Card(kCard, c.now));
    }
    KdCardRegisterRecord reg{};
    reg.card = info.card;
    const KdCardRegisterRecord sent = reg;
    EXPECT_EQ(StderrOf([&] {
                EXPECT_EQ(KernelControl(KD_CODE_CARD_REGISTER, handle, &reg, sizeof reg), 0);
              }),
              c.err);
    EXPECT_EQ(std::memcmp(&reg, &sent, sizeof reg), 0) << "a refused record is left as sent";
    const qvpci::Counters n = qvpci::GetCounters();
    EXPECT_EQ(n.registrations, 0);
    EXPECT_EQ(n.locks, 0);
    EXPECT_EQ(n.mappings, 0);
    EXPECT_EQ(n.openFiles, 0);
    EXPECT_EQ(PlatformCloseHandle(handle), 1);
    ExpectNothingHeld();
  }
}

// A registration takes the card last described through its handle. With
// none described, it says so; after a card information that failed and said
// why, it is refused without a second line about the same failure.
TEST_F(PciTest, ARegistrationWithoutADescribedCardIsRefused) {
  tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize)}));
  const std::string notDescribed =
      Line("card registration: no card was described through this handle");
  const struct {
    const char *name;
    std::function<void(HANDLE)> before;
    std::string err;
  } cases[] = {
      {"nothing described", [](HANDLE) {}, notDescribed},
      {"a slot that cannot be",
       [](HANDLE handle) {
         KdCardInfoRecord info{};
         info.slot = KdPciSlot{0x100, 0, 0};
         EXPECT_EQ(KernelControl(KD_CODE_CARD_INFO, handle, &info, sizeof info), 0);
       },
       notDescribed},
      {"a card information that failed",
       [&](HANDLE handle) {
         tree_.Remove(tree_.DeviceDir(kCard) + "/irq");
         KdCardInfoRecord info{};
         info.slot = KdPciSlot{3, 0, 0};
         EXPECT_EQ(KernelControl(KD_CODE_CARD_INFO, handle, &info, sizeof info), 0);
         tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize)}));
       },
       Line(Dev(kCard) + "/irq: No such file or directory")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const HANDLE handle = OpenKernel();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    KdCardRegisterRecord reg{};
    reg.card.itemCount = 1;
    reg.card.items[0].type = KD_ITEM_MEMORY;
    reg.card.items[0].u.memory.physicalBase = kMemBase;
    reg.card.items[0].u.memory.length = kMemSize;
    EXPECT_EQ(StderrOf([&] {
                c.before(handle);
                EXPECT_EQ(KernelControl(KD_CODE_CARD_REGISTER, handle, &reg, sizeof reg), 0);
              }),
              c.err);
    EXPECT_EQ(reg.cardHandle, 0u);
    EXPECT_EQ(PlatformCloseHandle(handle), 1);
    ExpectNothingHeld();
  }
}

}  // namespace
