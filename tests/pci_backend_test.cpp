// The sysfs backend through the device-access library, in this process, on
// fake sysfs trees: which cards a scan finds and in what order, what the
// card information lists, what a registration holds, where the handshake's
// accesses land, and the backend's own checks where a fake tree is looser
// than the kernel. The refusals are in pci_refusals_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "card.h"
#include "kernel.h"
#include "support/pci_fixture.h"
#include "support/pci_records.h"

namespace {

using namespace pcicase;

// The one card of the scan's, described.
KdCardInfoRecord DescribeOnlyCard() {
  const HANDLE handle = OpenKernel();
  EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  const KdPciScanRecord scan = Scan(handle);
  EXPECT_EQ(scan.cardCount, 1u);
  const KdCardInfoRecord info = Describe(handle, scan.slots[0]);
  EXPECT_EQ(PlatformCloseHandle(handle), 1);
  return info;
}

void ExpectMemoryItem(const KdResourceItem &item, uint32_t base, uint32_t length) {
  EXPECT_EQ(item.type, KD_ITEM_MEMORY);
  EXPECT_EQ(item.notSharable, 1u);
  EXPECT_EQ(item.u.memory.physicalBase, base);
  EXPECT_EQ(item.u.memory.length, length);
  EXPECT_EQ(item.u.memory.userAddress, 0u) << "card information maps nothing";
}

void ExpectIoItem(const KdResourceItem &item, uint32_t base, uint32_t length) {
  EXPECT_EQ(item.type, KD_ITEM_IO);
  EXPECT_EQ(item.notSharable, 1u);
  EXPECT_EQ(item.u.io.basePort, base);
  EXPECT_EQ(item.u.io.length, length);
}

void ExpectInterruptItem(const KdResourceItem &item, uint32_t irq) {
  EXPECT_EQ(item.type, KD_ITEM_INTERRUPT);
  EXPECT_EQ(item.u.interrupt.number, irq);
}

// The bus order of the four matching cards of ScanTree, and where their
// single memory BARs lie.
struct PlacedCard {
  const char *name;
  uint32_t bus, slot, function;
  uint64_t base;
};
constexpr PlacedCard kBusOrder[] = {
    {"0000:03:00.0", 3, 0, 0, 0xfe300000},
    {"0000:03:00.1", 3, 0, 1, 0xfe301000},
    {"0000:03:01.0", 3, 1, 0, 0xfe310000},
    {"0000:05:00.0", 5, 0, 0, 0xfe500000},
};
const std::string kOtherDomain = "0001:02:00.0";

class PciScanTest : public PciTest {
 protected:
  // The matching cards created out of bus order, among devices that do not
  // match (another vendor, another device), names that are no device's, and
  // a matching card in PCI domain 1.
  void SetUp() override {
    PciTest::SetUp();
    for (int i : {3, 2, 1, 0}) {
      const PlacedCard &c = kBusOrder[i];
      tree_.Add(Card(c.name, {MemoryBar(c.base, kMemSize)}));
    }
    fakesys::Device otherVendor = Card("0000:03:00.2", {MemoryBar(0xfe302000, kMemSize)});
    otherVendor.vendor = 0x8086;
    tree_.Add(otherVendor);
    fakesys::Device otherDevice = Card("0000:04:00.0", {MemoryBar(0xfe400000, kMemSize)});
    otherDevice.device = 0x8853;
    tree_.Add(otherDevice);
    tree_.MakeDirectory("bus/pci/devices/0000:03:00");
    tree_.MakeDirectory("bus/pci/devices/not-a-device");
    tree_.Add(Card(kOtherDomain, {MemoryBar(0xfe200000, kMemSize)}));
  }

  std::string OtherDomainLine() const {
    return Line(Dev(kOtherDomain) +
                ": a matching card outside PCI domain 0, which cannot be reached: passed over");
  }
};

TEST_F(PciScanTest, ListsTheMatchingDomainZeroCardsInBusOrder) {
  const HANDLE handle = OpenKernel();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  KdPciScanRecord scan;
  EXPECT_EQ(StderrOf([&] { scan = Scan(handle); }), OtherDomainLine());
  ASSERT_EQ(scan.cardCount, 4u);
  for (uint32_t i = 0; i < KD_MAX_PCI_CARDS; ++i) {
    SCOPED_TRACE(testing::Message() << "entry " << i);
    const bool listed = i < 4;
    EXPECT_EQ(scan.ids[i].vendorId, listed ? kVendor : 0);
    EXPECT_EQ(scan.ids[i].deviceId, listed ? kDevice : 0);
    EXPECT_EQ(scan.slots[i].bus, listed ? kBusOrder[i].bus : 0);
    EXPECT_EQ(scan.slots[i].slot, listed ? kBusOrder[i].slot : 0);
    EXPECT_EQ(scan.slots[i].function, listed ? kBusOrder[i].function : 0);
  }
  EXPECT_EQ(PlatformCloseHandle(handle), 1);
}

TEST_F(PciScanTest, TheChosenNumberIsTheCardAtThatPlaceInBusOrder) {
  const std::string found = "Found 4 matching PCI cards\n";
  const std::string prompt = found + "Select card (1-4): ";
  const struct {
    const char *input;
    const char *setting;  // QVX17_CARD, or null
    std::string out;
    int card;  // its place in kBusOrder
  } cases[] = {
      {"1\n", nullptr, prompt, 0},
      {"2\n", nullptr, prompt, 1},
      {"4\n", nullptr, prompt, 3},
      {"1\n", "3", found, 2},  // the setting answers; the input is not read
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << c.input << " QVX17_CARD "
                                    << (c.setting != nullptr ? c.setting : "unset"));
    if (c.setting != nullptr) {
      ASSERT_TRUE(SetEnv("QVX17_CARD", c.setting));
    } else {
      ASSERT_TRUE(UnsetEnv("QVX17_CARD"));
    }
    Answer(c.input);
    // Each scan passes over the card of domain 1 and says so: the count's
    // and the opening's.
    EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), QVX17HW_OK); }),
              OtherDomainLine() + OtherDomainLine());
    EXPECT_EQ(Output(), c.out);
    std::vector<std::string> before;
    for (const PlacedCard &p : kBusOrder) {
      EXPECT_EQ(fakesys::CanLock(Dev(p.name)), p.name != std::string(kBusOrder[c.card].name))
          << p.name;
      before.push_back(tree_.Read(tree_.DeviceDir(p.name) + "/resource0"));
    }
    EXPECT_EQ(QVX17HW_outp(0x346, 0x42), QVX17HW_NOT_ACKNOWLEDGED);
    for (int i = 0; i < 4; ++i) {
      const std::string now = tree_.Read(tree_.DeviceDir(kBusOrder[i].name) + "/resource0");
      EXPECT_EQ(now, i == c.card ? AfterPortWrite(kMemSize, 0x42) : before[i]) << kBusOrder[i].name;
    }
    EXPECT_EQ(QVX17HW_Close(), QVX17HW_OK);
    tree_.Write(tree_.DeviceDir(kBusOrder[c.card].name) + "/resource0", Pattern(kMemSize));

    // The record of the card taken names its place on the bus.
    Answer(c.input);
    CardRecord *card = nullptr;
    EXPECT_EQ(StderrOf([&] { card = FindAndOpenCard(kVendor, kDevice); }),
              OtherDomainLine() + OtherDomainLine());
    EXPECT_EQ(Output(), c.out);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->pciLocation.bus, kBusOrder[c.card].bus);
    EXPECT_EQ(card->pciLocation.slot, kBusOrder[c.card].slot);
    EXPECT_EQ(card->pciLocation.function, kBusOrder[c.card].function);
    EXPECT_TRUE(ReleaseCard(card));
  }
  UnsetEnv("QVX17_CARD");
}

TEST_F(PciTest, A64BitMemoryBarAndAnIoBarAreListedAndBothHeld) {
  tree_.Add(Card(kCard, {Memory64Bar(kMemBase, 0x1000), Bar{}, IoBar(kIoBase, kIoSize)}));
  const KdCardInfoRecord info = DescribeOnlyCard();
  EXPECT_EQ(info.slot.bus, 3u);
  ASSERT_EQ(info.card.itemCount, 3u);
  ExpectMemoryItem(info.card.items[0], kMemBase, 0x1000);
  ExpectIoItem(info.card.items[1], kIoBase, kIoSize);
  ExpectInterruptItem(info.card.items[2], 11);

  CardRecord *card = nullptr;
  ASSERT_EQ(AcquireCard(&card, kVendor, kDevice, 0), 1);
  // The memory BAR's two registers make one space; the I/O BAR is space 2.
  EXPECT_EQ(card->spaces[0].active, 1u);
  EXPECT_EQ(card->spaces[0].isMemory, 1u);
  EXPECT_EQ(card->spaces[0].itemIndex, 0u);
  EXPECT_EQ(card->spaces[1].active, 0u);
  EXPECT_EQ(card->spaces[2].active, 1u);
  EXPECT_EQ(card->spaces[2].isMemory, 0u);
  EXPECT_EQ(card->spaces[2].itemIndex, 1u);
  std::vector<std::string> open = fakesys::DescriptorsUnder(tree_.Root());
  std::sort(open.begin(), open.end());
  const std::string dev = Dev(kCard);
  EXPECT_EQ(open, (std::vector<std::string>{dev, dev + "/resource0", dev + "/resource2"}));
  const std::vector<std::string> mapped = fakesys::MappingsUnder(tree_.Root());
  ASSERT_EQ(mapped.size(), 1u);
  EXPECT_TRUE(mapped[0].ends_with(" " + dev + "/resource0")) << mapped[0];
  EXPECT_TRUE(ReleaseCard(card));
}

TEST_F(PciTest, MemoryAbove4GiBIsNotListed) {
  // Beside a BAR below 4 GiB: only that one is listed.
  tree_.Add(Card(kCard, {Memory64Bar(0x4000000000, 0x4000), Bar{}, MemoryBar(kMemBase, kMemSize)}));
  KdCardInfoRecord info = DescribeOnlyCard();
  ASSERT_EQ(info.card.itemCount, 2u);
  ExpectMemoryItem(info.card.items[0], kMemBase, kMemSize);
  ExpectInterruptItem(info.card.items[1], 11);

  // Alone, without an interrupt: nothing is listed and the card does not open.
  tree_.Reset();
  fakesys::Device alone = Card(kCard, {Memory64Bar(0x4000000000, 0x4000)});
  alone.irq = 0;
  tree_.Add(alone);
  info = DescribeOnlyCard();
  EXPECT_EQ(info.card.itemCount, 0u);
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD); }),
            Line(Dev(kCard) + ": nothing to register: no memory or I/O range was listed"));
  EXPECT_EQ(Output(), kLockFailed);
  ExpectNothingHeld();
}

// The kernel's `resource` is decided line by line: the ranges the record
// cannot hold are passed over alone, and the card opens with the others.
// On QEMU's pc machine the IDE controller lists its fixed legacy ports so,
// 0x3f6 among them: one port, at a base no BAR could have.
TEST_F(PciTest, ARangeTheRecordCannotHoldIsPassedOverAlone) {
  const uint64_t memory = fakesys::kMemory32Flags;
  tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize),
                         Bar{0xfebe0100, 0xfebe00ff, memory},  // a length of zero
                         Bar{0xfebd0008, 0xfebd00ff, memory},  // memory not 16-byte aligned
                         Bar{0xe100, 0xe11f, 0x300},           // memory and I/O at once
                         Bar{0x3f6, 0x3f6, 0x110}}));          // legacy I/O, one port
  KdCardInfoRecord info;
  EXPECT_EQ(StderrOf([&] { info = DescribeOnlyCard(); }), "");
  ASSERT_EQ(info.card.itemCount, 3u);
  ExpectMemoryItem(info.card.items[0], kMemBase, kMemSize);
  ExpectIoItem(info.card.items[1], 0x3f6, 1);
  ExpectInterruptItem(info.card.items[2], 11);

  // Both listed ranges are held, and the one port is reached at its place.
  CardRecord *card = nullptr;
  ASSERT_EQ(StderrOf([&] { EXPECT_EQ(AcquireCard(&card, kVendor, kDevice, 0), 1); }), "");
  uint8_t byte = 0x5A;
  KdTransferRecord t{};
  t.command = KD_TRANSFER_WRITE_BYTE;
  t.port = 0x3f6;
  t.byteCount = 1;
  t.buffer = &byte;
  EXPECT_EQ(KernelControl(KD_CODE_TRANSFER, card->kernelHandle, &t, sizeof t), 1);
  EXPECT_EQ(tree_.Read(tree_.DeviceDir(kCard) + "/resource4"), "Z");
  EXPECT_TRUE(ReleaseCard(card));
}

TEST(PciRegions, EachResourceLineIsListedOrPassedOverForItsReason) {
  using qvpci::RegionUse;
  const struct {
    const char *name;
    qvpci::Region region;
    RegionUse use;
    const char *why;
  } cases[] = {
      {"unused", {0, 0, 0}, RegionUse::kNone, ""},
      {"32-bit memory", {0xfebf0000, 0xfebf00ff, fakesys::kMemory32Flags}, RegionUse::kMemory, ""},
      {"memory up to the last byte below 4 GiB",
       {0xfffff000, 0xffffffff, fakesys::kMemory32Flags},
       RegionUse::kMemory,
       ""},
      {"memory one byte past 4 GiB",
       {0xfffff000, 0x100000000, fakesys::kMemory64Flags},
       RegionUse::kAbove4GiB,
       ""},
      {"64-bit memory above 4 GiB",
       {0x4000000000, 0x4000003fff, fakesys::kMemory64Flags},
       RegionUse::kAbove4GiB,
       ""},
      {"I/O", {0xe000, 0xe01f, fakesys::kIoFlags}, RegionUse::kIo, ""},
      {"not assigned (start 0)", {0, 0xff, fakesys::kMemory32Flags}, RegionUse::kNone, ""},
      {"unset", {0xfebf0000, 0xfebf00ff, 0x20000200}, RegionUse::kNone, ""},
      {"disabled", {0xfebf0000, 0xfebf00ff, 0x10000200}, RegionUse::kNone, ""},
      {"memory and I/O at once",
       {0xe000, 0xe01f, 0x300},
       RegionUse::kUnlisted,
       "both memory and I/O"},
      {"end before start",
       {0xfebf0100, 0xfebf00ff, fakesys::kMemory32Flags},
       RegionUse::kUnlisted,
       "a length of zero or less"},
      {"a base near 2^64 that wraps",
       {0xfffffffffffff000, 0xfff, fakesys::kMemory64Flags},
       RegionUse::kUnlisted,
       "a length of zero or less"},
      {"memory base not 16-byte aligned",
       {0xfebf0008, 0xfebf00ff, fakesys::kMemory32Flags},
       RegionUse::kUnlisted,
       "a memory base not 16-byte aligned"},
      // A fixed legacy range, as an IDE controller's on QEMU's pc machine.
      {"I/O at a base not 4-byte aligned, one port", {0x3f6, 0x3f6, 0x110}, RegionUse::kIo, ""},
      {"I/O beyond 32 bits",
       {0xfffffff0, 0x10000000f, fakesys::kIoFlags},
       RegionUse::kUnlisted,
       "I/O ports beyond 32 bits"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string why = "left over";
    EXPECT_EQ(qvpci::ClassifyRegion(c.region, &why), c.use);
    EXPECT_EQ(why, c.why);
  }
}

TEST_F(PciTest, PortWriteOnAMemorySpaceStoresAtTheBoardsOffsets) {
  tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize)}));
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), QVX17HW_OK); }), "");
  EXPECT_EQ(Output(), "");
  // Only the low 4 bits of the port and the low 8 of the value are sent.
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_outp(0x346, 0x1A5), QVX17HW_NOT_ACKNOWLEDGED); }), "");
  EXPECT_EQ(tree_.Read(tree_.DeviceDir(kCard) + "/resource0"), AfterPortWrite(kMemSize, 0xA5));
  EXPECT_EQ(QVX17HW_Close(), QVX17HW_OK);
}

// The kernel maps a resourceN from the page that holds the BAR's start, so
// a BAR that starts inside a page lies that far into the mapping.
TEST_F(PciTest, ABarInsideAPageIsReachedAtItsOffsetInTheMapping) {
  const size_t page = PageSize();
  tree_.Add(Card(kCard, {MemoryBar(kMemBase + page / 2, page / 2)}));
  CardRecord *card = nullptr;
  ASSERT_EQ(AcquireCard(&card, kVendor, kDevice, 0), 1);
  const std::vector<std::string> mapped = fakesys::MappingsUnder(tree_.Root());
  ASSERT_EQ(mapped.size(), 1u);
  unsigned long long start = 0, end = 0, offset = 1;
  ASSERT_EQ(std::sscanf(mapped[0].c_str(), "%llx-%llx %*s %llx", &start, &end, &offset), 3)
      << mapped[0];
  EXPECT_TRUE(mapped[0].ends_with(" " + Dev(kCard) + "/resource0")) << mapped[0];
  EXPECT_EQ(end - start, page) << "one page";
  EXPECT_EQ(offset, 0u);
  ASSERT_TRUE(card->spaces[0].active);
  EXPECT_EQ(card->registration.card.items[0].u.memory.userAddress, start + page / 2);
  EXPECT_TRUE(ReleaseCard(card));
}

TEST_F(PciTest, ABarCrossingAPageTheKernelWouldNotMapIsRefused) {
  const size_t page = PageSize();
  tree_.Add(Card(kCard, {MemoryBar(kMemBase + page / 2, page)}));
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD); }),
            Line(Dev(kCard) + "/resource0: the BAR at " + Hex(kMemBase + page / 2) +
                 " crosses a page boundary that the kernel would not map"));
  EXPECT_EQ(Output(), kLockFailed);
  ExpectNothingHeld();
}

// On an I/O space each access of a port write is one pread or pwrite of its
// width on resourceN: 5 writes (the flag byte, the command word, the flag
// byte, the command word, the flag byte) and 22 reads when the board never
// answers. Failing the n-th call shows which access it was by what is left
// in the file, and that there is no n+1-th.
TEST_F(PciTest, PortWriteOnAnIoSpaceIsOneTransferPerAccess) {
  tree_.Add(Card(kCard, {IoBar(kIoBase, kIoSize)}));
  const std::string resource0 = tree_.DeviceDir(kCard) + "/resource0";
  const std::string failed = Line(Dev(kCard) + "/resource0: Input/output error");
  const struct {
    Call call;
    int nth;                  // 0: none fails
    std::string commandWord;  // offsets 12 to 15 afterwards
    bool reported;
  } cases[] = {
      {Call::kPwrite, 0, {'\xA5', 0, 0, 0}, false},
      {Call::kPwrite, 1, {'\xA5', 0, 0, 0}, true},  // the first flag byte
      {Call::kPwrite, 2, {'\xA5', 0, 0, 0}, true},  // the register number's word
      {Call::kPwrite, 4, {6, 0, 0, 0}, true},       // the value's word: the register's stays
      {Call::kPwrite, 5, {'\xA5', 0, 0, 1}, true},  // the last flag byte: the flag stays set
      {Call::kPwrite, 6, {'\xA5', 0, 0, 0}, false},
      {Call::kPread, 1, {'\xA5', 0, 0, 0}, true},
      {Call::kPread, 22, {'\xA5', 0, 0, 0}, true},
      {Call::kPread, 23, {'\xA5', 0, 0, 0}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.call == Call::kPwrite ? "pwrite " : "pread ") << c.nth);
    tree_.Write(resource0, Pattern(kIoSize));
    ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
    qvpci::FailCall(c.call, c.nth, EIO);
    EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_outp(0x346, 0x1A5), QVX17HW_NOT_ACKNOWLEDGED); }),
              c.reported ? failed : "");
    EXPECT_EQ(tree_.Read(resource0), With(Pattern(kIoSize), 12, c.commandWord));
    qvpci::ClearFailures();
    EXPECT_EQ(QVX17HW_Close(), QVX17HW_OK);
  }
  EXPECT_EQ(Output(), "");
}

// Transfers sent straight to the backend, past the library's own checks:
// exactly the bytes of a transfer's width move, and what the kernel would
// not do for a program is refused with nothing written or read.
TEST_F(PciTest, ARawTransferMovesExactlyItsWidthOrNothing) {
  tree_.Add(Card(kCard, {IoBar(kIoBase, kIoSize)}));
  const std::string resource0 = tree_.DeviceDir(kCard) + "/resource0";
  CardRecord *card = nullptr;
  ASSERT_EQ(AcquireCard(&card, kVendor, kDevice, 0), 1);
  const struct {
    const char *name;
    uint32_t command;
    uint32_t port;
    uint32_t byteCount;
    bool accepted;
  } cases[] = {
      {"a byte", KD_TRANSFER_WRITE_BYTE, kIoBase + 3, 1, true},
      {"a word writes exactly two bytes", KD_TRANSFER_WRITE_WORD, kIoBase + 6, 2, true},
      {"a dword at the range's end", KD_TRANSFER_WRITE_DWORD, kIoBase + 0x1c, 4, true},
      {"a word read", KD_TRANSFER_READ_WORD, kIoBase + 10, 2, true},
      {"a byte read", KD_TRANSFER_READ_BYTE, kIoBase + 31, 1, true},
      {"a byte with a byte count of 2", KD_TRANSFER_WRITE_BYTE, kIoBase, 2, false},
      {"a dword with a byte count of 2", KD_TRANSFER_WRITE_DWORD, kIoBase, 2, false},
      {"a word read with a byte count of 4", KD_TRANSFER_READ_WORD, kIoBase, 4, false},
      {"a misaligned word", KD_TRANSFER_WRITE_WORD, kIoBase + 1, 2, false},
      {"a misaligned dword", KD_TRANSFER_WRITE_DWORD, kIoBase + 2, 4, false},
      {"a misaligned dword read", KD_TRANSFER_READ_DWORD, kIoBase + 6, 4, false},
      {"the port after the range", KD_TRANSFER_WRITE_BYTE, kIoBase + kIoSize, 1, false},
      {"a dword after the range", KD_TRANSFER_WRITE_DWORD, kIoBase + kIoSize, 4, false},
      {"the port before the range", KD_TRANSFER_WRITE_BYTE, kIoBase - 1, 1, false},
      {"a port of no registered range", KD_TRANSFER_WRITE_BYTE, 0x80, 1, false},
      {"an unknown command", KD_TRANSFER_WRITE_DWORD + 1, kIoBase, 1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tree_.Write(resource0, Pattern(kIoSize));
    const std::string sent = "\x12\x34\x56\x78";
    std::string buffer = sent;
    KdTransferRecord t{};
    t.command = c.command;
    t.port = c.port;
    t.byteCount = c.byteCount;
    t.autoIncrement = 1;
    t.buffer = buffer.data();
    const bool isRead = c.command <= KD_TRANSFER_READ_DWORD;
    std::string stderrText = StderrOf([&] {
      EXPECT_EQ(KernelControl(KD_CODE_TRANSFER, card->kernelHandle, &t, sizeof t),
                c.accepted ? 1 : 0);
    });
    EXPECT_EQ(stderrText, "");
    const size_t offset = c.port - kIoBase;
    if (c.accepted && !isRead) {
      EXPECT_EQ(tree_.Read(resource0), With(Pattern(kIoSize), offset, sent.substr(0, c.byteCount)));
    } else {
      EXPECT_EQ(tree_.Read(resource0), Pattern(kIoSize));
    }
    if (c.accepted && isRead) {
      EXPECT_EQ(buffer, With(sent, 0, Pattern(kIoSize).substr(offset, c.byteCount)));
    } else {
      EXPECT_EQ(buffer, sent);
    }
  }
  EXPECT_TRUE(ReleaseCard(card));
}

}  // namespace
