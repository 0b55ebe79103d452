// The sysfs backend through the device-access library, in this process, on
// fake sysfs trees: which cards a scan finds and in what order, what the
// card information lists, what a registration holds, where the handshake's
// accesses land, and each refusal with its one line on standard error, the
// library's message, and nothing left held.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "card.h"
#include "kernel.h"
#include "support/pci_fixture.h"

namespace {

using fakesys::Bar;
using fakesys::IoBar;
using fakesys::Memory64Bar;
using fakesys::MemoryBar;
using fakesys::Pattern;
using qvpci::Call;

constexpr uint32_t kVendor = fakesys::kBoardVendor;
constexpr uint32_t kDevice = fakesys::kBoardDevice;
const std::string kCard = "0000:03:00.0";
constexpr uint64_t kMemBase = 0xfebf0000;
constexpr uint64_t kMemSize = 0x100;
constexpr uint64_t kIoBase = 0xe000;
constexpr uint64_t kIoSize = 0x20;

constexpr char kLockFailed[] = "Failed locking device.\n";
constexpr char kMissingItems[] = "Card does not have all items expected for TAVRIN02_PCI\n";

size_t PageSize() {
  return static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// `bytes` in place of what `text` holds at `offset`.
std::string With(std::string text, size_t offset, const std::string &bytes) {
  text.replace(offset, bytes.size(), bytes);
  return text;
}

// A resourceN of `size` bytes after port writes that the board never
// answered, the last one carrying `data`: its command word (offset 12) holds
// the data, the flag byte (offset 15) is cleared again, nothing else moved.
std::string AfterPortWrite(uint64_t size, uint8_t data) {
  return With(Pattern(size), 12, std::string{static_cast<char>(data), 0, 0, 0});
}

// The PCI scan, the card information and the registration on a raw handle,
// for checks between the library's steps.
KdPciScanRecord Scan(HANDLE handle) {
  KdPciScanRecord scan{};
  scan.search = KdPciId{kVendor, kDevice};
  EXPECT_EQ(KernelControl(KD_CODE_PCI_SCAN, handle, &scan, sizeof scan), 1);
  return scan;
}

KdCardInfoRecord Describe(HANDLE handle, const KdPciSlot &slot) {
  KdCardInfoRecord info{};
  info.slot = slot;
  EXPECT_EQ(KernelControl(KD_CODE_CARD_INFO, handle, &info, sizeof info), 1);
  return info;
}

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
    EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), 0); }),
              OtherDomainLine() + OtherDomainLine());
    EXPECT_EQ(Output(), c.out);
    std::vector<std::string> before;
    for (const PlacedCard &p : kBusOrder) {
      EXPECT_EQ(fakesys::CanLock(Dev(p.name)), p.name != std::string(kBusOrder[c.card].name))
          << p.name;
      before.push_back(tree_.Read(tree_.DeviceDir(p.name) + "/resource0"));
    }
    EXPECT_EQ(QVX17HW_outp(0x346, 0x42), -2);
    for (int i = 0; i < 4; ++i) {
      const std::string now = tree_.Read(tree_.DeviceDir(kBusOrder[i].name) + "/resource0");
      EXPECT_EQ(now, i == c.card ? AfterPortWrite(kMemSize, 0x42) : before[i]) << kBusOrder[i].name;
    }
    EXPECT_EQ(QVX17HW_Close(), 0);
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
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), -1); }),
            Line(Dev(kCard) + ": nothing to register: no memory or I/O range was listed"));
  EXPECT_EQ(Output(), kLockFailed);
  ExpectNothingHeld();
}

TEST(PciRegions, EachResourceLineIsUsedOrRefusedForItsReason) {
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
       RegionUse::kMalformed,
       "both memory and I/O"},
      {"end before start",
       {0xfebf0100, 0xfebf00ff, fakesys::kMemory32Flags},
       RegionUse::kMalformed,
       "a length of zero or less"},
      {"a base near 2^64 that wraps",
       {0xfffffffffffff000, 0xfff, fakesys::kMemory64Flags},
       RegionUse::kMalformed,
       "a length of zero or less"},
      {"memory base not 16-byte aligned",
       {0xfebf0008, 0xfebf00ff, fakesys::kMemory32Flags},
       RegionUse::kMalformed,
       "a memory base not 16-byte aligned"},
      {"I/O base not 4-byte aligned",
       {0xe002, 0xe01f, fakesys::kIoFlags},
       RegionUse::kMalformed,
       "an I/O base not 4-byte aligned"},
      {"I/O beyond 32 bits",
       {0xfffffff0, 0x10000000f, fakesys::kIoFlags},
       RegionUse::kMalformed,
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
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), 0); }), "");
  EXPECT_EQ(Output(), "");
  // Only the low 4 bits of the port and the low 8 of the value are sent.
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_outp(0x346, 0x1A5), -2); }), "");
  EXPECT_EQ(tree_.Read(tree_.DeviceDir(kCard) + "/resource0"), AfterPortWrite(kMemSize, 0xA5));
  EXPECT_EQ(QVX17HW_Close(), 0);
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
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), -1); }),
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
    ASSERT_EQ(QVX17HW_Init(), 0);
    qvpci::FailCall(c.call, c.nth, EIO);
    EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_outp(0x346, 0x1A5), -2); }),
              c.reported ? failed : "");
    EXPECT_EQ(tree_.Read(resource0), With(Pattern(kIoSize), 12, c.commandWord));
    qvpci::ClearFailures();
    EXPECT_EQ(QVX17HW_Close(), 0);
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

// A failed transfer is a failed access, said once for the range; the record
// says so too, where a program looks.
TEST_F(PciTest, AFailedTransferIsOneLineAndAFailedWrite) {
  tree_.Add(Card(kCard, {IoBar(kIoBase, kIoSize)}));
  const std::string dev = Dev(kCard);
  ASSERT_EQ(QVX17HW_Init(), 0);
  // Both a write and a read of one port write fail: one line.
  qvpci::FailCall(Call::kPwrite, 1, EIO);
  qvpci::FailCall(Call::kPread, 3, EBUSY);
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_outp(0x346, 0x42), -2); }),
            Line(dev + "/resource0: Input/output error"));
  EXPECT_EQ(qv_inp(0), -2);
  EXPECT_EQ(QVX17HW_Close(), 0);

  // A resourceN cut short under a registration gives a short transfer: the
  // first read, of the acknowledge byte at 31, finds no byte there.
  ASSERT_EQ(QVX17HW_Init(), 0);
  tree_.Write(tree_.DeviceDir(kCard) + "/resource0", "");
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_outp(0x346, 0x42), -2); }),
            Line(dev + "/resource0: short transfer of 0 of 1 bytes at offset 31"));
  EXPECT_EQ(QVX17HW_Close(), 0);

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
  EXPECT_EQ(StderrOf([&] { EXPECT_EQ(AcquireCard(&second, kVendor, kDevice, 0), 0); }),
            Line(Dev(kCard) + ": in use: another registration of the card holds its lock"));
  EXPECT_EQ(second, nullptr);
  EXPECT_STREQ(LastErrorText, kLockFailed);
  qvpci::Counters c = qvpci::GetCounters();
  EXPECT_EQ(c.registrations, 1);
  EXPECT_EQ(c.locks, 1);
  EXPECT_EQ(c.openHandles, 1);
  EXPECT_TRUE(ReleaseCard(first));
  ExpectNothingHeld();
  // Once let go, the card is free again.
  ASSERT_EQ(AcquireCard(&second, kVendor, kDevice, 0), 1);
  EXPECT_TRUE(ReleaseCard(second));
}

TEST_F(PciTest, EveryMappingIsCountedAndUndone) {
  tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize), MemoryBar(0xfebe0000, 0x1000),
                         IoBar(kIoBase, kIoSize)}));
  const qvpci::Counters before = qvpci::GetCounters();
  ASSERT_EQ(QVX17HW_Init(), 0);
  qvpci::Counters c = qvpci::GetCounters();
  EXPECT_EQ(c.maps - before.maps, 2);
  EXPECT_EQ(c.mappings, 2);
  EXPECT_EQ(c.unmaps - before.unmaps, 0);
  EXPECT_EQ(c.openFiles, 4);  // the locked directory and the three resourceN
  EXPECT_EQ(c.locks, 1);
  EXPECT_EQ(c.registrations, 1);
  EXPECT_EQ(c.openHandles, 1);  // the card's own; Init's others are closed
  EXPECT_EQ(fakesys::MappingsUnder(tree_.Root()).size(), 2u);
  ASSERT_EQ(QVX17HW_Close(), 0);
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
  auto withDriver = [&] {
    tree_.Reset();
    fakesys::Device d = Card(kCard, {MemoryBar(kMemBase, kMemSize)});
    d.driver = "vfio-pci";
    tree_.Add(d);
  };
  const std::string permission =
      resource0 + ": permission denied: reaching a card's registers needs root or CAP_SYS_ADMIN";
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
       Line(dev + "/vendor: Is a directory"), "No cards found.\n"},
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
      {"a resource line with a length of zero",
       [&] { resourceLines("0x00000000febf0100 0x00000000febf00ff 0x0000000000040200\n"); },
       Line(dev + "/resource: line 1: a length of zero or less"), kLockFailed},
      {"a base near 2^64 that wraps",
       [&] { resourceLines("0xfffffffffffff000 0x0000000000000fff 0x0000000000140204\n"); },
       Line(dev + "/resource: line 1: a length of zero or less"), kLockFailed},
      {"a memory base not 16-byte aligned",
       [&] { resourceLines("0x00000000febf0008 0x00000000febf00ff 0x0000000000040200\n"); },
       Line(dev + "/resource: line 1: a memory base not 16-byte aligned"), kLockFailed},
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
      {"mmap refused, a driver bound",
       [&] {
         withDriver();
         qvpci::FailCall(Call::kMmap, 1, EINVAL);
       },
       Line(resource0 +
            ": mmap refused: the BAR is claimed by the kernel driver vfio-pci; unbind it from the "
            "card first"),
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
    EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), -1); }), c.err);
    EXPECT_EQ(Output(), c.out);
    EXPECT_EQ(QVX17HW_outp(0x346, 0x42), -1);
    qvpci::ClearFailures();
    ExpectNothingHeld();
  }
}

// The reason reaches the console first, then the library's message.
TEST_F(PciTest, TheReasonComesBeforeTheLibrarysMessage) {
  tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize)}));
  tree_.Remove(tree_.DeviceDir(kCard) + "/resource0");
  SetConsole(nullptr, stderr);  // both on standard error, in the order printed
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(QVX17HW_Init(), -1); }),
            Line(Dev(kCard) + "/resource0: No such file or directory") + kLockFailed);
}

TEST_F(PciTest, ACardGoneAfterTheCountIsNotFound) {
  tree_.Add(Card(kCard, {MemoryBar(kMemBase, kMemSize)}));
  ASSERT_EQ(CountMatchingCards(kVendor, kDevice), 1u);
  tree_.Remove(tree_.DeviceDir(kCard));
  CardRecord *card = nullptr;
  EXPECT_EQ(StderrOf([&] { EXPECT_EQ(AcquireCard(&card, kVendor, kDevice, 0), 0); }), "");
  EXPECT_EQ(card, nullptr);
  EXPECT_STREQ(LastErrorText, "Could not find PCI card\n");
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
