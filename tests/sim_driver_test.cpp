// The simulated kernel driver: handles, record checks, the seven operations
// and their counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <ostream>
#include <vector>

#include "sim_test_support.h"

namespace {

using handshake::kAckOffset;
using handshake::kCommandOffset;
using qvsim::Op;
using simtest::OpenDriver;
using simtest::Send;

// Sends requests to the simulated kernel driver through the backend's open, close and control
// calls, and checks the returned records against the driver's counters. The usual path is open,
// scan, card information, registration, then access to the card and release; a later step needs
// what an earlier one returned, such as the slot, the resource list or the card handle. Handles,
// cards, counters and planned failures are global to the simulator, so the fixture resets them
// before each test, and tests that loop over cases reset again inside the loop.
class SimDriver : public ::testing::Test {
 protected:
  void SetUp() override { qvsim::Reset(); }
};

// Refused and failed calls are counted as well as successful ones.
int Calls(Op op) {
  return qvsim::GetCounters().calls[static_cast<size_t>(op)];
}

// The raw bytes, padding included, so a comparison must use the same object before and after a
// call; a copy may have other padding. A pointer in the record contributes its value, not what it
// points to.
template <class Record>
std::vector<unsigned char> Bytes(const Record &r) {
  std::vector<unsigned char> bytes(sizeof r);
  std::memcpy(bytes.data(), &r, sizeof r);
  return bytes;
}

TEST_F(SimDriver, OpensOnlyTheDevicePath) {
  struct Case {
    const char *path;
    DWORD disposition;
    bool present;
    bool opens;
  } cases[] = {
      {KD_DEVICE_PATH, OPEN_EXISTING, true, true},
      {KD_DEVICE_PATH, OPEN_EXISTING, false, false},
      {"\\\\.\\OTHER", OPEN_EXISTING, true, false},
      {"\\\\.\\WINDRVR ", OPEN_EXISTING, true, false},
      {nullptr, OPEN_EXISTING, true, false},
      {KD_DEVICE_PATH, 2 /* create always */, true, false},
  };
  for (const Case &c : cases) {
    // Clears the handle opened by the case before, so that the count below is 1 or 0 for this case
    // alone.
    qvsim::Reset();
    qvsim::SetDriverPresent(c.present);
    HANDLE h = SimBackend.createFile(c.path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, c.disposition, FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << (c.path ? c.path : "null");
    // A refused open returns INVALID_HANDLE_VALUE, so a caller that tests for null would miss the
    // failure.
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(qvsim::GetCounters().openHandles, c.opens ? 1 : 0);
  }
}

TEST_F(SimDriver, HandlesAreDistinctAndCounted) {
  HANDLE a = OpenDriver(), b = OpenDriver(), c = OpenDriver();
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
  EXPECT_EQ(qvsim::GetCounters().openHandles, 3);
  EXPECT_TRUE(SimBackend.calls.closeHandle(b));
  EXPECT_FALSE(SimBackend.calls.closeHandle(b));                     // already closed
  EXPECT_FALSE(SimBackend.calls.closeHandle(INVALID_HANDLE_VALUE));  // never given out
  EXPECT_FALSE(SimBackend.calls.closeHandle(nullptr));
  const qvsim::Counters n = qvsim::GetCounters();
  EXPECT_EQ(n.openHandles, 2);
  EXPECT_EQ(n.badCloses, 3);
  EXPECT_EQ(n.kernelCalls, 7);  // three opens, four closes
  // The counters are separate: a refused close is a kernel call and a close call as well as a bad
  // close.
  EXPECT_EQ(n.calls[static_cast<size_t>(Op::kOpen)], 3);
  EXPECT_EQ(n.calls[static_cast<size_t>(Op::kClose)], 4);
  EXPECT_EQ(n.releasedOnClose, 0);
}

TEST_F(SimDriver, HandlesFromBeforeResetAreUnknown) {
  HANDLE h = OpenDriver();
  // Reset forgets the open handles without closing them, and later use of one is treated like use
  // of a handle that never existed.
  qvsim::Reset();
  KdVersionRecord v{};
  EXPECT_FALSE(Send(h, KD_CODE_VERSION, v));
  EXPECT_FALSE(SimBackend.calls.closeHandle(h));
  EXPECT_EQ(qvsim::GetCounters().badCloses, 1);
}

// Every request with a wrong size, a null record, a handle that is not open
// or an unknown code fails and leaves the bytes it was sent alone.
TEST_F(SimDriver, RefusesMalformedRequests) {
  const struct {
    DWORD code;
    size_t size;
    Op op;
  } codes[] = {
      {KD_CODE_VERSION, sizeof(KdVersionRecord), Op::kVersion},
      {KD_CODE_PCI_SCAN, sizeof(KdPciScanRecord), Op::kPciScan},
      {KD_CODE_CARD_INFO, sizeof(KdCardInfoRecord), Op::kCardInfo},
      {KD_CODE_CARD_REGISTER, sizeof(KdCardRegisterRecord), Op::kCardRegister},
      {KD_CODE_CARD_UNREGISTER, sizeof(KdCardRegisterRecord), Op::kCardUnregister},
      {KD_CODE_CONFIG_READ, sizeof(KdConfigRecord), Op::kConfigRead},
      {KD_CODE_TRANSFER, sizeof(KdTransferRecord), Op::kTransfer},
  };
  HANDLE open = OpenDriver();
  HANDLE closed = OpenDriver();
  SimBackend.calls.closeHandle(closed);
  for (const auto &c : codes) {
    // One thing is wrong in each row and the rest is valid, so the refusal can only come from that
    // one. Sizes must match exactly: one byte more is refused just as one byte less is.
    const struct {
      HANDLE handle;
      size_t size;
      bool null;
    } bad[] = {
        {open, c.size - 1, false},
        {open, c.size + 1, false},
        {open, 0, false},
        {open, c.size, true},
        {closed, c.size, false},
        {nullptr, c.size, false},
        {INVALID_HANDLE_VALUE, c.size, false},
    };
    for (const auto &b : bad) {
      // The eight spare bytes keep the request that claims one byte too many within real memory.
      std::vector<unsigned char> bytes(c.size + 8, 0x5A);
      const std::vector<unsigned char> sent = bytes;
      const int before = Calls(c.op);
      EXPECT_FALSE(SimBackend.calls.deviceIoControl(
          b.handle, c.code, b.null ? nullptr : bytes.data(), static_cast<DWORD>(b.size), nullptr, 0,
          nullptr, nullptr))
          << std::hex << c.code << " size " << b.size;
      EXPECT_EQ(bytes, sent) << std::hex << c.code;
      // The operation is known from the code alone, so a refused request still counts for it.
      EXPECT_EQ(Calls(c.op), before + 1);
    }
  }
  const int before = qvsim::GetCounters().kernelCalls;
  KdVersionRecord v{};
  // A code outside the table belongs to none of the seven operations, but still adds a kernel
  // call.
  EXPECT_FALSE(Send(open, 0x95382444u, v));
  EXPECT_EQ(v.version, 0u);
  EXPECT_EQ(qvsim::GetCounters().kernelCalls, before + 1);
}

TEST_F(SimDriver, ReportsItsVersion) {
  for (uint32_t version : {505u, 504u, 0u, 4294967295u}) {
    qvsim::Reset();
    // 505 is left unset so that this round checks the default. The others take in both ends of the
    // 32-bit range.
    if (version != 505u) qvsim::SetDriverVersion(version);
    KdVersionRecord v{};
    EXPECT_TRUE(Send(OpenDriver(), KD_CODE_VERSION, v));
    EXPECT_EQ(v.version, version);
  }
}

// From the 31st card on, the number given to DefaultCard starts again at 0, so those cards repeat
// earlier ones. A caller that wants more than 30 distinct cards has to tell them apart itself, as
// the next but one test does with the slots.
std::vector<qvsim::CardSpec> DefaultCards(int n, qvsim::Space0 space0 = qvsim::Space0::kMemory) {
  std::vector<qvsim::CardSpec> cards;
  for (int i = 0; i < n; ++i) cards.push_back(qvsim::DefaultCard(space0, i % 30));
  return cards;
}

TEST_F(SimDriver, ScanListsMatchingCardsInBusOrder) {
  std::vector<qvsim::CardSpec> cards = DefaultCards(3);
  cards[1].deviceId = 0x9999;  // another kind of card between two boards
  cards[2].slot = 7;
  cards[2].function = 2;
  qvsim::SetCards(cards);
  HANDLE h = OpenDriver();
  const KdPciScanRecord s = simtest::Scan(h);
  EXPECT_EQ(s.cardCount, 2u);
  EXPECT_EQ(s.slots[0].slot, cards[0].slot);
  // The results are packed: the third card lands in entry 1 because the card between does not
  // match.
  EXPECT_EQ(s.slots[1].slot, 7u);
  EXPECT_EQ(s.slots[1].function, 2u);
  EXPECT_EQ(s.ids[1].deviceId, simtest::kDevice);
  EXPECT_EQ(s.slots[2].slot, 0u);
  EXPECT_EQ(simtest::Scan(h, simtest::kVendor, 0x9999).cardCount, 1u);
  // Vendor and device must both match; the right device under another vendor finds nothing.
  EXPECT_EQ(simtest::Scan(h, 0x1234, simtest::kDevice).cardCount, 0u);
}

TEST_F(SimDriver, ScanCountsBeyondWhatItLists) {
  std::vector<qvsim::CardSpec> cards = DefaultCards(35);
  // Gives each of the 35 cards a slot of its own, 100 to 134.
  for (size_t i = 0; i < cards.size(); ++i) cards[i].slot = static_cast<uint32_t>(100 + i);
  qvsim::SetCards(cards);
  const KdPciScanRecord s = simtest::Scan(OpenDriver());
  // The count is of the cards found, not of the entries filled in. Code that loops over the
  // entries must stop at the end of the array even when the count is larger.
  EXPECT_EQ(s.cardCount, 35u);
  EXPECT_EQ(s.slots[0].slot, 100u);
  EXPECT_EQ(s.slots[29].slot, 129u);
}

TEST_F(SimDriver, CardSetChangesAtTheScheduledScan) {
  for (qvsim::Space0 space0 : {qvsim::Space0::kMemory, qvsim::Space0::kIo}) {
    qvsim::Reset();
    std::vector<qvsim::CardSpec> later = DefaultCards(1, space0);
    later[0].config[63] = 0x12345678;  // the card that stays takes its new configuration
    qvsim::SetCards(DefaultCards(2, space0));
    // Scans are counted from the reset across handles: the one made inside TakeCard is the first,
    // although it goes through another handle than `h`.
    qvsim::SetCardsAtScan(3, later);
    qvsim::SetCardsAtScan(4, {});
    HANDLE h = OpenDriver();
    simtest::Board b = simtest::TakeCard(0);  // scan 1
    // Leaves one recorded write on the first card, which is looked for again after the card set
    // has changed.
    simtest::PortWrite(b, 0, 0);
    EXPECT_EQ(simtest::Scan(h).cardCount, 2u);  // scan 2
    EXPECT_EQ(simtest::Scan(h).cardCount, 1u);  // scan 3: the first card stays
    uint32_t cell = 0;
    // Dword 63 sits at byte offset 4 * 63 = 252, the last four bytes of the configuration space.
    KdConfigRecord c{{later[0].bus, later[0].slot, later[0].function}, &cell, 252, 4, 1, 0};
    EXPECT_TRUE(Send(h, KD_CODE_CONFIG_READ, c));
    EXPECT_EQ(cell, 0x12345678u);
    KdCardRegisterRecord again = b.registration;
    again.cardHandle = 0;
    // The card survived the change with its lock, so a second registration is refused although the
    // record asks for a new handle.
    EXPECT_FALSE(Send(h, KD_CODE_CARD_REGISTER, again));  // still registered
    EXPECT_EQ(qvsim::Writes(0).size(), 1u);               // and keeps its board
    EXPECT_EQ(simtest::Scan(h).cardCount, 0u);            // scan 4: gone
    // Nothing answers at its ranges any more.
    uint8_t byte = 0xEE;
    // The two kinds of range fail differently: a memory read still returns a byte, 0xFF, and is
    // counted as stray, while an I/O transfer is a driver request and is refused.
    if (space0 == qvsim::Space0::kMemory) {
      EXPECT_EQ(SimBackend.bus.read8(b.address + kAckOffset), 0xFF);
      EXPECT_EQ(qvsim::GetCounters().strayAccesses, 1);
    } else {
      EXPECT_FALSE(b.Move(KD_TRANSFER_READ_BYTE, 31, &byte, 1));
    }
    EXPECT_TRUE(b.Release());  // the driver still knows the registration
    EXPECT_EQ(qvsim::GetCounters().registrations, 0);
  }
}

TEST_F(SimDriver, CardInformationListsTheResources) {
  qvsim::CardSpec big = qvsim::DefaultCard();
  // With the interrupt and memory range of the default card this makes 25 resources, more than the
  // record has room for.
  for (uint32_t i = 0; i < 23; ++i) big.resources.push_back(qvsim::IoRange(0x1000 + i * 8, 8));
  qvsim::SetCards({qvsim::DefaultCard(qvsim::Space0::kIo, 1), big});
  HANDLE h = OpenDriver();
  const KdPciScanRecord s = simtest::Scan(h);

  const KdCardInfoRecord io = simtest::Info(h, s.slots[0]);
  EXPECT_EQ(io.slot.slot, s.slots[0].slot);
  ASSERT_EQ(io.card.itemCount, 2u);
  EXPECT_EQ(io.card.items[0].type, KD_ITEM_INTERRUPT);
  EXPECT_EQ(io.card.items[1].type, KD_ITEM_IO);
  EXPECT_EQ(io.card.items[1].u.io.basePort, 0xC100u);
  EXPECT_EQ(io.card.items[1].u.io.length, qvsim::kBoardRangeLength);

  const KdCardInfoRecord many = simtest::Info(h, s.slots[1]);
  EXPECT_EQ(many.card.itemCount, 25u);
  EXPECT_EQ(many.card.items[1].type, KD_ITEM_MEMORY);
  EXPECT_EQ(many.card.items[1].u.memory.physicalBase, 0xFEB00000u);
  // Information alone maps nothing; the user address is filled in by registration.
  EXPECT_EQ(many.card.items[1].u.memory.userAddress, 0u);
  // Entry 19 is the range added at i = 17, since two default resources come first: 0x1000 + 17 * 8
  // = 0x1088.
  EXPECT_EQ(many.card.items[19].u.io.basePort, 0x1000u + 17 * 8);

  KdCardInfoRecord none{};
  none.slot = KdPciSlot{0, 31, 0};
  // No card sits in slot 31. The request fails and the slot asked for stays in the record.
  EXPECT_FALSE(Send(h, KD_CODE_CARD_INFO, none));
  EXPECT_EQ(none.card.itemCount, 0u);
  EXPECT_EQ(none.slot.slot, 31u);
}

TEST_F(SimDriver, RegistrationMapsAndLocks) {
  qvsim::CardSpec two = qvsim::DefaultCard(qvsim::Space0::kMemory, 1);
  // A second memory range on the same card, so that one registration has to make two mappings.
  two.resources.push_back(qvsim::MemoryRange(0xFD000000, 0x3000));
  qvsim::SetCards({qvsim::DefaultCard(qvsim::Space0::kIo, 0), two});
  HANDLE h = OpenDriver();
  const KdPciScanRecord s = simtest::Scan(h);

  KdCardRegisterRecord io = simtest::RegistrationFor(simtest::Info(h, s.slots[0]));
  EXPECT_TRUE(Send(h, KD_CODE_CARD_REGISTER, io));
  EXPECT_NE(io.cardHandle, 0u);
  KdCardRegisterRecord mem = simtest::RegistrationFor(simtest::Info(h, s.slots[1]));
  EXPECT_TRUE(Send(h, KD_CODE_CARD_REGISTER, mem));
  EXPECT_NE(mem.cardHandle, 0u);
  EXPECT_NE(mem.cardHandle, io.cardHandle);
  const uintptr_t board = mem.card.items[1].u.memory.userAddress;
  const uintptr_t other = mem.card.items[2].u.memory.userAddress;
  EXPECT_NE(board, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(board, other);
  qvsim::Counters n = qvsim::GetCounters();
  EXPECT_EQ(n.registrations, 2);
  // Only memory ranges are mapped: two for the second card and none for the I/O card.
  EXPECT_EQ(n.mappings, 2);

  // A range without the board behind it answers nothing, but is no stray.
  EXPECT_EQ(SimBackend.bus.read8(other + kAckOffset), 0xFF);
  // 0x2FFC is the last dword of a range 0x3000 long, so the write ends exactly at its edge.
  SimBackend.bus.write32(other + 0x2FFC, 0x01000000);
  EXPECT_EQ(qvsim::GetCounters().strayAccesses, 0);
  EXPECT_TRUE(qvsim::Accesses(1).empty());

  EXPECT_TRUE(Send(h, KD_CODE_CARD_UNREGISTER, mem));
  EXPECT_FALSE(Send(h, KD_CODE_CARD_UNREGISTER, mem));  // handle no longer known
  n = qvsim::GetCounters();
  EXPECT_EQ(n.registrations, 1);
  // One unregistration removes both mappings of the card; the I/O card stays registered.
  EXPECT_EQ(n.mappings, 0);
  // The result does not matter here. The read shows that the old address is now outside any
  // mapping.
  SimBackend.bus.read8(board + kAckOffset);
  EXPECT_EQ(qvsim::GetCounters().strayAccesses, 1);

  // The rest of the record is the one filled in before, old user addresses included, and it is
  // accepted again.
  mem.cardHandle = 0;
  EXPECT_TRUE(Send(h, KD_CODE_CARD_REGISTER, mem));  // free again
}

TEST_F(SimDriver, RegistrationRefusesWhatItCannotLock) {
  qvsim::SetCards(DefaultCards(2));
  HANDLE h = OpenDriver();
  const KdPciScanRecord s = simtest::Scan(h);
  const KdCardRegisterRecord first = simtest::RegistrationFor(simtest::Info(h, s.slots[0]));
  const KdCardRegisterRecord second = simtest::RegistrationFor(simtest::Info(h, s.slots[1]));

  KdCardRegisterRecord noRange = first;
  noRange.card.items[1].type = KD_ITEM_NONE;  // only the interrupt, passed over
  EXPECT_FALSE(Send(h, KD_CODE_CARD_REGISTER, noRange));
  // An interrupt alone is not enough either: a registration needs at least one memory or I/O
  // range.
  noRange.card.items[0].type = KD_ITEM_INTERRUPT;
  EXPECT_FALSE(Send(h, KD_CODE_CARD_REGISTER, noRange));
  EXPECT_EQ(noRange.cardHandle, 0u);

  // Holds the first card while the table below is tried, which is what makes its first two rows
  // refusals.
  KdCardRegisterRecord taken = first;
  ASSERT_TRUE(Send(h, KD_CODE_CARD_REGISTER, taken));

  KdCardRegisterRecord foreign = second;
  foreign.card.items[1].u.memory.physicalBase = 0xE0000000;
  KdCardRegisterRecord shortRange = second;
  shortRange.card.items[1].u.memory.length = 0x20;
  KdCardRegisterRecord mixed = second;
  mixed.card.items[0] = first.card.items[1];  // a range of the other card
  KdCardRegisterRecord wrongIrq = second;
  wrongIrq.card.items[0].type = KD_ITEM_INTERRUPT;
  wrongIrq.card.items[0].u.interrupt.number = 99;
  KdCardRegisterRecord oddType = second;
  oddType.card.items[0].type = 7;

  // The first card appears twice to show that a refusal does not loosen the lock.
  const struct {
    const char *what;
    KdCardRegisterRecord record;
  } refused[] = {
      {"registered twice", first},    {"twice again", first},
      {"unknown range", foreign},     {"range of another length", shortRange},
      {"two cards' ranges", mixed},   {"interrupt of no card", wrongIrq},
      {"unknown item type", oddType},
  };
  for (const auto &r : refused) {
    KdCardRegisterRecord record = r.record;
    // Taken from the copy that is sent, then compared with the same object: a refused request
    // writes neither a card handle nor a user address.
    const std::vector<unsigned char> sent = Bytes(record);
    EXPECT_FALSE(Send(h, KD_CODE_CARD_REGISTER, record)) << r.what;
    EXPECT_EQ(Bytes(record), sent) << r.what;
  }
  EXPECT_EQ(qvsim::GetCounters().registrations, 1);
  // Still the single mapping of the first card, so none of the seven refusals left a range mapped.
  EXPECT_EQ(qvsim::GetCounters().mappings, 1);

  KdCardRegisterRecord withIrq = second;
  withIrq.card.items[0].type = KD_ITEM_INTERRUPT;  // the card's own interrupt
  // Passing also shows that the refused attempts on the second card did not leave it locked.
  EXPECT_TRUE(Send(h, KD_CODE_CARD_REGISTER, withIrq));

  KdCardRegisterRecord unknown{};
  unknown.cardHandle = 12345;
  EXPECT_FALSE(Send(h, KD_CODE_CARD_UNREGISTER, unknown));
}

// What the driver holds, and how many cards closes have released.
struct Holding {
  int openHandles, registrations, mappings, releasedOnClose;
  // Lets a test compare the four numbers at once, so a change in one that it did not expect is
  // caught too.
  bool operator==(const Holding &) const = default;
};

// With this GoogleTest prints the fields by name when a comparison fails, instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Holding &h) {
  return os << "{open " << h.openHandles << ", registered " << h.registrations << ", mapped "
            << h.mappings << ", released on close " << h.releasedOnClose << "}";
}

Holding Held() {
  const qvsim::Counters n = qvsim::GetCounters();
  return {n.openHandles, n.registrations, n.mappings, n.releasedOnClose};
}

// A driver lets go of what a handle holds as the handle closes: every card
// still registered through it is unmapped and free again, as after an
// unregistration, and nothing registered through another handle is touched.
TEST_F(SimDriver, ClosingAHandleReleasesWhatWasRegisteredThroughIt) {
  qvsim::SetCards(DefaultCards(3));
  simtest::Board first = simtest::TakeCard(0);  // each through a handle of its own
  simtest::Board second = simtest::TakeCard(1);
  simtest::Board third = simtest::TakeCard(2);
  ASSERT_NE(first.registration.cardHandle, 0u);
  ASSERT_NE(second.registration.cardHandle, 0u);
  ASSERT_NE(third.registration.cardHandle, 0u);
  // An explicit unregistration lowers the registrations and mappings but leaves releasedOnClose
  // alone; that number counts only cards let go by a close.
  EXPECT_TRUE(third.Release());  // unregistered before its handle closes
  EXPECT_EQ(Held(), (Holding{3, 2, 2, 0}));

  EXPECT_TRUE(SimBackend.calls.closeHandle(third.handle));
  EXPECT_EQ(Held(), (Holding{2, 2, 2, 0}));  // it held nothing any more

  EXPECT_TRUE(SimBackend.calls.closeHandle(first.handle));
  EXPECT_EQ(Held(), (Holding{1, 1, 1, 1}));
  EXPECT_EQ(SimBackend.bus.read8(first.address + kAckOffset), 0xFF);  // unmapped: nothing answers
  EXPECT_EQ(qvsim::GetCounters().strayAccesses, 1);
  EXPECT_TRUE(simtest::PortWrite(second, 0, 0));  // the other card is still held

  // The first card is free again: the second handle takes it, and the
  // first registration is gone from the driver.
  KdCardRegisterRecord again = first.registration;
  // The record still carries the handle number of the registration that is gone, so it is cleared
  // to ask for a new one.
  again.cardHandle = 0;
  EXPECT_TRUE(Send(second.handle, KD_CODE_CARD_REGISTER, again));
  EXPECT_FALSE(first.Release());

  EXPECT_TRUE(SimBackend.calls.closeHandle(second.handle));
  // The second handle held two cards by now, its own and the first, which takes releasedOnClose
  // from 1 to 3.
  EXPECT_EQ(Held(), (Holding{0, 0, 0, 3}));
  EXPECT_EQ(qvsim::GetCounters().badCloses, 0);
}

// A close that fails changes nothing: the handle stays open and keeps its
// registration, and a later close releases both. A close of a handle that
// is not open is a bad close whether or not it was made to fail.
TEST_F(SimDriver, FailedCloseKeepsTheHandleAndWhatItHolds) {
  for (bool byOp : {true, false}) {
    SCOPED_TRACE(byOp ? "FailAt" : "FailAtCall");
    qvsim::Reset();
    simtest::Board b = simtest::TakeCard();  // kernel calls 1 to 4: open, scan, info, register
    ASSERT_NE(b.registration.cardHandle, 0u);
    // The two ways of planning a failure cover the same two closes here: closes 1 and 2 are kernel
    // calls 5 and 6. Planned failures add up, so the second line does not replace the first.
    if (byOp) {
      qvsim::FailAt(Op::kClose, 1);
      qvsim::FailAt(Op::kClose, 2);
    } else {
      qvsim::FailAtCall(5);
      qvsim::FailAtCall(6);
    }
    EXPECT_FALSE(SimBackend.calls.closeHandle(b.handle));
    EXPECT_EQ(Held(), (Holding{1, 1, 1, 0}));
    EXPECT_EQ(qvsim::GetCounters().badCloses, 0);
    // The card is memory mapped, so reaching it takes no kernel call and the planned call numbers
    // stay right.
    EXPECT_TRUE(simtest::PortWrite(b, 0, 0));  // the card is still reached

    // This is the second planned failure. It counts as a bad close because the handle check
    // decides that, not the planned failure.
    EXPECT_FALSE(SimBackend.calls.closeHandle(nullptr));
    EXPECT_EQ(qvsim::GetCounters().badCloses, 1);

    EXPECT_TRUE(SimBackend.calls.closeHandle(b.handle));
    EXPECT_EQ(Held(), (Holding{0, 0, 0, 1}));
    EXPECT_EQ(Calls(Op::kClose), 3);
    // Four calls to take the card and three closes, failed ones included.
    EXPECT_EQ(qvsim::GetCounters().kernelCalls, 7);
  }
}

TEST_F(SimDriver, CheckOnlyRegistrationLocksNothing) {
  HANDLE h = OpenDriver();
  KdCardRegisterRecord r = simtest::RegistrationFor(simtest::Info(h, simtest::Scan(h).slots[0]));
  r.checkOnly = 1;
  // The check succeeds like a real registration, so the caller must look at checkOnly or the card
  // handle to know that nothing is held.
  EXPECT_TRUE(Send(h, KD_CODE_CARD_REGISTER, r));
  EXPECT_EQ(r.cardHandle, 0u);
  EXPECT_EQ(r.card.items[1].u.memory.userAddress, 0u);
  EXPECT_EQ(qvsim::GetCounters().registrations, 0);
  r.checkOnly = 0;
  // The same record now registers, which it could not do had the check locked the card.
  EXPECT_TRUE(Send(h, KD_CODE_CARD_REGISTER, r));
}

TEST(SimCards, ConfigurationSpaceOfAResourceList) {
  using qvsim::Interrupt;
  using qvsim::IoRange;
  using qvsim::MemoryRange;
  // The interrupt takes no base address register, so the first memory range goes to dword 4. Seven
  // ranges compete for six registers and the last is left out.
  const std::vector<qvsim::Resource> resources = {
      Interrupt(5),
      MemoryRange(0xFEB0000F, 0x40),
      IoRange(0xC000, 0x40),
      IoRange(0x0301, 8),
      MemoryRange(0xF0000000, 16),
      MemoryRange(0xF1000000, 16),
      MemoryRange(0xF2000000, 16),
      MemoryRange(0xF3000000, 16)};  // one more than BARs
  const std::array<uint32_t, 64> config = qvsim::ConfigFor(0x10E8, 0x8852, resources);
  std::array<uint32_t, 64> expected{};
  // Device in the upper half, vendor in the lower: 0x8852 and 0x10E8.
  expected[0] = 0x885210E8;
  // The low four bits of a memory register are not address bits, so 0xFEB0000F is stored as
  // 0xFEB00000.
  expected[4] = 0xFEB00000;
  // Bit 0 marks an I/O range in PCI: 0xC000 becomes 0xC001, and 0x0301 below already has it.
  expected[5] = 0xC001;
  expected[6] = 0x0301;
  expected[7] = 0xF0000000;
  expected[8] = 0xF1000000;
  expected[9] = 0xF2000000;
  EXPECT_EQ(config, expected);
}

TEST_F(SimDriver, ConfigurationRead) {
  qvsim::CardSpec card = qvsim::DefaultCard();
  card.config[12] = 0xFE000001;  // expansion ROM register, offset 48
  card.config[63] = 0xA1B2C3D4;
  qvsim::SetCards({card});
  HANDLE h = OpenDriver();
  const KdPciSlot slot = simtest::Scan(h).slots[0];
  // Reads may start at any byte but must hold 1 to 4 bytes and end within the 256. Offset 17 with
  // two bytes takes the middle of 0xFEB00000, 00 then B0, giving 0xB000; offset 253 with four
  // bytes would run past the end.
  const struct {
    KdPciSlot slot;
    uint32_t offset, count, isRead;
    bool ok;
    uint32_t value;  // the bytes read, little-endian
  } cases[] = {
      {slot, 0, 4, 1, true, 0x885210E8},  {slot, 16, 4, 1, true, 0xFEB00000},
      {slot, 48, 4, 1, true, 0xFE000001}, {slot, 17, 2, 1, true, 0xB000},
      {slot, 255, 1, 1, true, 0xA1},      {slot, 252, 4, 1, true, 0xA1B2C3D4},
      {slot, 253, 4, 1, false, 0},        {slot, 256, 1, 1, false, 0},
      {slot, 0, 0, 1, false, 0},          {slot, 0, 5, 1, false, 0},
      {slot, 0, 4, 0, false, 0},          {KdPciSlot{0, 9, 0}, 0, 4, 1, false, 0},
  };
  for (const auto &c : cases) {
    // The filler shows which bytes were written: those beyond the count, and the whole cell after
    // a refusal, must still hold 0xEE.
    uint8_t cell[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    KdConfigRecord r{c.slot, cell, c.offset, c.count, c.isRead, 0};
    EXPECT_EQ(Send(h, KD_CODE_CONFIG_READ, r) != 0, c.ok) << c.offset << "/" << c.count;
    uint32_t got = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      if (i < c.count && c.ok)
        got |= static_cast<uint32_t>(cell[i]) << (8 * i);
      else
        EXPECT_EQ(cell[i], 0xEE) << c.offset << "/" << c.count << " byte " << i;
    }
    EXPECT_EQ(got, c.value) << c.offset << "/" << c.count;
  }
  KdConfigRecord noBuffer{slot, nullptr, 0, 4, 1, 0};
  EXPECT_FALSE(Send(h, KD_CODE_CONFIG_READ, noBuffer));
}

TEST_F(SimDriver, TransfersReachOnlyRegisteredIoRanges) {
  qvsim::SetCards(DefaultCards(2, qvsim::Space0::kIo));
  simtest::Board b = simtest::TakeCard(0);  // ports 0xC000 to 0xC03F; 0xC100 stays free
  ASSERT_NE(b.registration.cardHandle, 0u);
  // Puts known bytes at ports 0xC00C to 0xC00F with the flag clear, so nothing is latched.
  b.Write32(kCommandOffset, 0x00ABCDEF);
  // The write above went out as a transfer itself and would otherwise stand first in the list
  // compared at the end.
  qvsim::ClearRecords();
  // A transfer must lie wholly inside one registered range, and its count must fit its command.
  // The word read at 0xC00D picks up CD and AB, giving 0xABCD; one at 0xC03F would need port
  // 0xC040 and is refused.
  const struct {
    uint32_t command, port, count;
    bool ok;
    uint32_t value;
  } cases[] = {
      {KD_TRANSFER_READ_BYTE, 0xC00C, 1, true, 0xEF},
      {KD_TRANSFER_READ_WORD, 0xC00D, 2, true, 0xABCD},
      {KD_TRANSFER_READ_DWORD, 0xC00C, 4, true, 0x00ABCDEF},
      {KD_TRANSFER_READ_BYTE, 0xC03F, 1, true, 0xFF},
      {KD_TRANSFER_READ_WORD, 0xC03F, 2, false, 0},
      {KD_TRANSFER_READ_DWORD, 0xC03D, 4, false, 0},
      {KD_TRANSFER_READ_BYTE, 0xC040, 1, false, 0},
      {KD_TRANSFER_READ_BYTE, 0xBFFF, 1, false, 0},
      {KD_TRANSFER_READ_BYTE, 0xC100, 1, false, 0},  // a card not registered
      {KD_TRANSFER_READ_BYTE, 0xC00C, 4, false, 0},
      {KD_TRANSFER_READ_DWORD, 0xC00C, 1, false, 0},
      {26, 0xC00C, 1, false, 0},
      {19, 0xC00C, 1, false, 0},
  };
  std::vector<qvsim::Transfer> sent;
  for (const auto &c : cases) {
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    KdTransferRecord t{c.command, c.port, c.count, 1, 0, buffer};
    EXPECT_EQ(Send(b.handle, KD_CODE_TRANSFER, t) != 0, c.ok) << c.command << " " << c.port;
    uint32_t got = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      if (i < c.count && c.ok)
        got |= static_cast<uint32_t>(buffer[i]) << (8 * i);
      else
        EXPECT_EQ(buffer[i], 0xEE) << c.command << " " << c.port << " byte " << i;
    }
    EXPECT_EQ(got, c.value) << c.command << " " << c.port;
    // Refused transfers go on the list too, so the expected list grows whatever the result.
    sent.push_back({c.command, c.port, c.count, 1, 0});
  }
  EXPECT_EQ(qvsim::Transfers(), sent);
  KdTransferRecord noBuffer{KD_TRANSFER_WRITE_BYTE, 0xC00F, 1, 1, 0, nullptr};
  EXPECT_FALSE(Send(b.handle, KD_CODE_TRANSFER, noBuffer));

  uint8_t flag = 1;
  EXPECT_TRUE(b.Move(KD_TRANSFER_WRITE_BYTE, 15, &flag, 1));
  EXPECT_TRUE(b.Release());
  // The same transfer that worked two steps earlier is refused once the registration is gone.
  EXPECT_FALSE(b.Move(KD_TRANSFER_WRITE_BYTE, 15, &flag, 1));
}

struct Outcome {
  bool ok;
  bool asSent;  // the record and its buffer hold what was sent
};

// The buffer is checked on its own because the record holds only its address, which stays the same
// even when the driver writes through it. The caller must fill the buffer with 0xEE beforehand.
// After a successful call asSent says nothing useful.
template <class Record>
Outcome Request(HANDLE h, DWORD code, Record &r, const uint8_t *buffer = nullptr) {
  const std::vector<unsigned char> sent = Bytes(r);
  const bool ok = Send(h, code, r) != 0;
  return {ok, Bytes(r) == sent && (buffer == nullptr || *buffer == 0xEE)};
}

// One card opening and one access, a kernel call per step: with the failure
// injected at step i (by operation or by call number), step i fails with its
// record as sent and every step before it succeeds.
TEST_F(SimDriver, InjectedFailuresLeaveTheRecordAsSent) {
  // Carries results from one step to the next. The steps are plain function pointers, so their
  // lambdas cannot capture anything and share state through this argument.
  struct Run {
    HANDLE h = nullptr;
    KdCardInfoRecord info{};
    KdCardRegisterRecord reg{};
    uint8_t cell = 0xEE;
  };
  // The order matters: registration uses the information read just before, and the transfer works
  // only while the card is registered.
  const struct {
    Op op;
    Outcome (*step)(Run &);
  } steps[] = {
      {Op::kOpen,
       [](Run &r) {
         // An open has no record, so getting no handle stands in for an unchanged one.
         r.h = OpenDriver();
         return Outcome{r.h != INVALID_HANDLE_VALUE, r.h == INVALID_HANDLE_VALUE};
       }},
      {Op::kVersion,
       [](Run &r) {
         KdVersionRecord v{};
         return Request(r.h, KD_CODE_VERSION, v);
       }},
      {Op::kPciScan,
       [](Run &r) {
         KdPciScanRecord s{};
         s.search = KdPciId{simtest::kVendor, simtest::kDevice};
         return Request(r.h, KD_CODE_PCI_SCAN, s);
       }},
      {Op::kCardInfo,
       [](Run &r) {
         r.info.slot = KdPciSlot{0, 1, 0};
         return Request(r.h, KD_CODE_CARD_INFO, r.info);
       }},
      {Op::kCardRegister,
       [](Run &r) {
         // Built from what the information step stored in the run, so that step has to come first.
         r.reg = simtest::RegistrationFor(r.info);
         return Request(r.h, KD_CODE_CARD_REGISTER, r.reg);
       }},
      {Op::kConfigRead,
       [](Run &r) {
         KdConfigRecord c{KdPciSlot{0, 1, 0}, &r.cell, 16, 1, 1, 0};
         return Request(r.h, KD_CODE_CONFIG_READ, c, &r.cell);
       }},
      {Op::kTransfer,
       [](Run &r) {
         // The configuration read has overwritten the cell, so the filler is put back before
         // Request looks for it.
         r.cell = 0xEE;
         // Port 0xC01F is the acknowledge byte, at offset 31 from 0xC000.
         KdTransferRecord t{KD_TRANSFER_READ_BYTE, 0xC01F, 1, 1, 0, &r.cell};
         return Request(r.h, KD_CODE_TRANSFER, t, &r.cell);
       }},
      {Op::kCardUnregister, [](Run &r) { return Request(r.h, KD_CODE_CARD_UNREGISTER, r.reg); }},
      {Op::kClose,
       [](Run &r) {
         const bool ok = SimBackend.calls.closeHandle(r.h) != 0;
         return Outcome{ok, qvsim::GetCounters().openHandles == 1};  // as sent: still open
       }},
  };
  const int count = static_cast<int>(std::size(steps));
  for (int failing = 0; failing <= count; ++failing) {  // count: none fails
    for (bool byOp : {true, false}) {
      qvsim::Reset();
      qvsim::SetCards({qvsim::DefaultCard(qvsim::Space0::kIo)});
      // Each operation occurs once in the sequence, so its first call is the step itself.
      if (failing < count && byOp) qvsim::FailAt(steps[failing].op, 1);
      // Each step makes exactly one kernel call, so step i is call i + 1.
      if (failing < count && !byOp) qvsim::FailAtCall(failing + 1);
      Run run;
      // Stops at the failing step, since the later ones depend on its result.
      for (int i = 0; i <= failing && i < count; ++i) {
        const Outcome o = steps[i].step(run);
        EXPECT_EQ(o.ok, i != failing) << "step " << i << " failing " << failing;
        if (i == failing) {
          EXPECT_TRUE(o.asSent) << "step " << i;
        }
        EXPECT_EQ(Calls(steps[i].op), 1) << "step " << i;
      }
      // With step 3 failing, four calls were made; with none failing, nine, one per step.
      EXPECT_EQ(qvsim::GetCounters().kernelCalls, std::min(failing + 1, count));
    }
  }
}

TEST_F(SimDriver, FailsTheNthCallOnly) {
  const struct {
    bool byOp;
    int n;
    bool clear;
    std::vector<bool> ok;  // version queries 1 to 4 (kernel calls 2 to 5)
  } cases[] = {
      {true, 2, false, {true, false, true, true}},
      {true, 4, false, {true, true, true, false}},
      {false, 3, false, {true, false, true, true}},
      {false, 2, true, {true, true, true, true}},   // cleared after the open
      {false, 0, true, {true, false, true, true}},  // counted again from the clear
  };
  // Call 1 is the open, so FailAtCall(3) hits the second query, just as FailAt(Op::kVersion, 2)
  // does. The other queries succeed, so a planned failure is spent once it has struck.
  for (const auto &c : cases) {
    qvsim::Reset();
    if (c.byOp)
      qvsim::FailAt(Op::kVersion, c.n);
    else
      qvsim::FailAtCall(c.n);
    HANDLE h = OpenDriver();
    if (c.clear) qvsim::ClearFailures();
    // ClearFailures also starts the call count again. The open no longer counts, so call 2 is the
    // second query, not the first as it would be from the reset.
    if (c.n == 0) qvsim::FailAtCall(2);
    std::vector<bool> ok;
    for (int i = 0; i < 4; ++i) {
      KdVersionRecord v{};
      ok.push_back(Send(h, KD_CODE_VERSION, v) != 0);
      EXPECT_EQ(v.version, ok.back() ? 505u : 0u);
    }
    EXPECT_EQ(ok, c.ok) << c.byOp << " " << c.n;
    // Failed queries are counted too, so the number does not depend on the case.
    EXPECT_EQ(Calls(Op::kVersion), 4);
  }
  qvsim::Reset();
  qvsim::FailAt(Op::kOpen, 1);
  EXPECT_EQ(OpenDriver(), INVALID_HANDLE_VALUE);
  // The failure applied to the first open alone, and only the second one leaves a handle behind.
  EXPECT_NE(OpenDriver(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(qvsim::GetCounters().openHandles, 1);
}

}  // namespace
