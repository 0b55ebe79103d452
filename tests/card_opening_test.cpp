// Finding, choosing, opening and releasing the card, end to end on the
// simulated driver and bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card.h"
#include "kernel.h"
#include "library_state.h"
#include "space_access.h"
#include "support/library_fixture.h"

namespace {

using qvsim::CardSpec;
using qvsim::Op;

constexpr char kNoCards[] = "No cards found.\n";
constexpr char kOutOfRange[] = "Choice out of range\n";
constexpr char kPromptTwo[] = "Found 2 matching PCI cards\nSelect card (1-2): ";
constexpr char kMissingItems[] = "Card does not have all items expected for TAVRIN02_PCI\n";

// Counts the calls of one kind that the simulated driver has seen. qvsim::FailAt numbers calls on
// the same count, starting at 1, so Calls(op) + 1 names the next call of that kind.
int Calls(Op op) {
  return qvsim::GetCounters().calls[static_cast<int>(op)];
}

// Which of the cards on the bus a port write reaches.
int CardReached(int cards) {
  // Earlier records are dropped so that the writes found below come from this one port write. The
  // write must succeed and land on a single card; the result is that card's index on the bus, or
  // -1 if no card saw a write.
  qvsim::ClearRecords();
  EXPECT_EQ(QVX17HW_outp(0x346, 0x42), QVX17HW_OK);
  int reached = -1;
  for (int i = 0; i < cards; ++i) {
    if (!qvsim::Writes(i).empty()) {
      EXPECT_EQ(reached, -1) << "two cards reached";
      reached = i;
    }
  }
  return reached;
}

TEST_F(LibraryTest, OneCardIsTakenWithoutPromptOrInput) {
  Answer("2\n");
  EXPECT_EQ(QVX17HW_Init(), QVX17HW_OK);
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(Unread(), "2\n");
  EXPECT_EQ(CardReached(1), 0);
  EXPECT_EQ(QVX17HW_Close(), QVX17HW_OK);
  ExpectNothingHeld();
}

TEST_F(LibraryTest, NoMatchingCard) {
  CardSpec other = qvsim::DefaultCard();
  other.deviceId = 0x8853;  // a neighbour of the board's device
  qvsim::SetCards({other});
  EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD);
  EXPECT_EQ(Output(), kNoCards);
  EXPECT_EQ(Calls(Op::kCardRegister), 0);
  ExpectNothingHeld();
}

// The input holds 1-based answers as typed, while card is the 0-based index on the bus, so the
// answer 2 expects card 1. The unread text is what Init must leave in the input.
struct ChoiceCase {
  std::string input;
  int card;  // the card taken, or -1 for "Choice out of range"
  std::string unread;
};

TEST_F(LibraryTest, TwoCardsAskWhichOne) {
  // One read takes at most 255 characters. With 255 blanks in front, the 2 is not part of the
  // answer and stays unread together with the line end. Of 300 ones, 255 are read, a number far
  // out of range, and 45 stay.
  const std::string longBlanks = std::string(255, ' ') + "2\n";
  const std::string longDigits = std::string(300, '1') + "\n";
  const ChoiceCase cases[] = {
      {"2\n", 1, ""},
      {"1\n", 0, ""},
      {"2abc\n", 1, ""},
      {"  +2\n", 1, ""},
      {"\t1 2\n", 0, ""},
      {"0\n", -1, ""},
      {"3\n", -1, ""},
      {"-1\n", -1, ""},
      {"\n", -1, ""},
      {"abc\n", -1, ""},
      {"", -1, ""},  // end of input
      {"2147483648\n", -1, ""},
      {"-2147483649\n", -1, ""},
      {"4294967298\n", -1, ""},  // would wrap to 2 if read into 32 bits
      {"99999999999999999999999\n", -1, ""},
      {"1\n2\n", 0, "2\n"},     // one line is read, no more
      {longBlanks, -1, "2\n"},  // 255 characters are read; the rest waits
      {longDigits, -1, std::string(45, '1') + "\n"},
  };
  for (const ChoiceCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "input \"" << c.input << "\"");
    qvsim::Reset();
    qvsim::SetCards({qvsim::DefaultCard(qvsim::Space0::kMemory, 0),
                     qvsim::DefaultCard(qvsim::Space0::kMemory, 1)});
    Answer(c.input);
    if (c.card < 0) {
      EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD);
      EXPECT_EQ(Output(), std::string(kPromptTwo) + kOutOfRange);
      EXPECT_EQ(Calls(Op::kCardRegister), 0);
      EXPECT_EQ(Calls(Op::kPciScan), 1);  // no kernel call after the answer
      ExpectNothingHeld();
    } else {
      EXPECT_EQ(QVX17HW_Init(), QVX17HW_OK);
      EXPECT_EQ(Output(), kPromptTwo);
      EXPECT_EQ(CardReached(2), c.card);
      EXPECT_EQ(QVX17HW_Close(), QVX17HW_OK);
    }
    EXPECT_EQ(Unread(), c.unread);
  }
}

struct DriverCase {
  const char *name;
  bool present;
  uint32_t version;
  int result;
  const char *output;
};

TEST_F(LibraryTest, DriverCheck) {
  // The absent driver carries a passing version, so its failure comes from the open and not from
  // the version. 504 and 505 sit on either side of the limit, and 0xFFFFFFFF passes only in an
  // unsigned comparison, as a signed one would see -1.
  const DriverCase cases[] = {
      {"absent", false, 505, QVX17HW_NO_CARD, "Failed opening WinDriver device\n"},
      {"504 is too old", true, 504, QVX17HW_NO_CARD, "Incorrect WinDriver version\n"},
      {"0 is too old", true, 0, QVX17HW_NO_CARD, "Incorrect WinDriver version\n"},
      {"505 passes", true, 505, QVX17HW_OK, ""},
      {"a large version passes", true, 0xFFFFFFFFu, QVX17HW_OK, ""},
  };
  for (const DriverCase &c : cases) {
    SCOPED_TRACE(c.name);
    qvsim::Reset();
    qvsim::SetDriverPresent(c.present);
    qvsim::SetDriverVersion(c.version);
    EXPECT_EQ(QVX17HW_Init(), c.result);
    EXPECT_EQ(Output(), c.output);
    if (c.result != QVX17HW_OK) {
      // The check stops Init before any card is counted.
      EXPECT_EQ(Calls(Op::kPciScan), 0);
      ExpectNothingHeld();
    }
    QVX17HW_Close();
  }
}

struct VanishCase {
  const char *name;
  std::vector<CardSpec> before, after;
  const char *input;
  const char *output;
};

TEST_F(LibraryTest, CardsThatGoBetweenCountAndOpen) {
  const CardSpec a = qvsim::DefaultCard(qvsim::Space0::kMemory, 0);
  const CardSpec b = qvsim::DefaultCard(qvsim::Space0::kMemory, 1);
  const VanishCase cases[] = {
      {"the only card goes", {a}, {}, "", "Could not find PCI card\n"},
      {"the chosen second card goes",
       {a, b},
       {a},
       "2\n",
       "Found 2 matching PCI cards\nSelect card (1-2): Card out of range of available cards\n"},
  };
  for (const VanishCase &c : cases) {
    SCOPED_TRACE(c.name);
    qvsim::Reset();
    qvsim::SetCards(c.before);
    // Init scans the bus first to count the cards and then again to open the chosen one; the list
    // changes at the second scan. Going from one card to none gives the message that no card could
    // be found, while going from two to one leaves the chosen index 1 beyond the list.
    qvsim::SetCardsAtScan(2, c.after);
    Answer(c.input);
    EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD);
    EXPECT_EQ(Output(), c.output);
    EXPECT_EQ(Calls(Op::kCardRegister), 0);
    ExpectNothingHeld();
  }
}

TEST_F(LibraryTest, RefusedRegistrationClosesTheHandleAndSendsNoUnregistration) {
  // With the first registration request refused, the handle is open but the card was never
  // registered. Cleaning up must therefore close the handle without asking for an unregistration.
  qvsim::FailAt(Op::kCardRegister, 1);
  EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD);
  EXPECT_EQ(Output(), "Failed locking device.\n");
  EXPECT_EQ(Calls(Op::kCardUnregister), 0);
  ExpectNothingHeld();
}

// Close unregisters the card and then closes its handle; the driver lets go
// of the card at the close even when the unregistration failed. Only when
// the close fails too does the card stay locked, and the next Init cannot
// take it.
TEST_F(LibraryTest, CloseFreesTheCardUnlessItsHandleStaysOpen) {
  // The fields registrations, openHandles and releasedOnClose are what the driver's counters show
  // after Close. If one of the two steps fails, the card is still freed and Close returns OK; when
  // both fail, one registration and one handle remain and the next Init is refused.
  const struct {
    const char *name;
    bool unregistrationFails, closeFails;
    int closeResult;
    int registrations, openHandles, releasedOnClose;
    int nextInit;
    const char *nextOutput;
  } cases[] = {
      {"the unregistration fails", true, false, QVX17HW_OK, 0, 0, 1, QVX17HW_OK, ""},
      {"the close fails", false, true, QVX17HW_OK, 0, 1, 0, QVX17HW_OK, ""},
      {"both fail", true, true, QVX17HW_RELEASE_NOT_CONFIRMED, 1, 1, 0, QVX17HW_NO_CARD,
       "Failed locking device.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    qvsim::Reset();
    ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
    // The call to fail is numbered from the count after Init, since calls made during Init may
    // already be in it. The failure then hits the request that the coming Close sends.
    if (c.unregistrationFails) qvsim::FailAt(Op::kCardUnregister, Calls(Op::kCardUnregister) + 1);
    if (c.closeFails) qvsim::FailAt(Op::kClose, Calls(Op::kClose) + 1);
    const int unregistrations = Calls(Op::kCardUnregister);
    const int closes = Calls(Op::kClose);
    EXPECT_EQ(QVX17HW_Close(), c.closeResult);
    EXPECT_EQ(QVX17HW_Close(), QVX17HW_NO_CARD)
        << "no card is held after a Close, whatever its result";
    // The counters are read after both calls of Close, so one more unregistration and one more
    // close show that the second call sent the driver neither request. A mapping lasts as long as
    // its registration, so the two counts must agree.
    qvsim::Counters n = qvsim::GetCounters();
    EXPECT_EQ(Calls(Op::kCardUnregister), unregistrations + 1);
    EXPECT_EQ(Calls(Op::kClose), closes + 1);
    EXPECT_EQ(n.registrations, c.registrations);
    EXPECT_EQ(n.mappings, c.registrations);
    EXPECT_EQ(n.openHandles, c.openHandles);
    EXPECT_EQ(n.releasedOnClose, c.releasedOnClose);
    EXPECT_EQ(n.badCloses, 0);

    EXPECT_EQ(QVX17HW_Init(), c.nextInit);
    EXPECT_EQ(Output(), c.nextOutput);
    if (c.nextInit == QVX17HW_OK) {
      EXPECT_EQ(CardReached(1), 0);
    }
    QVX17HW_Close();
  }
}

TEST_F(LibraryTest, SecondInitReleasesTheHeldCardAndTakesItAgain) {
  ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
  ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(Calls(Op::kCardUnregister), 1);
  EXPECT_EQ(qvsim::GetCounters().registrations, 1);
  EXPECT_EQ(qvsim::GetCounters().openHandles, 1);
  EXPECT_EQ(CardReached(1), 0);
  EXPECT_EQ(QVX17HW_Close(), QVX17HW_OK);
  ExpectNothingHeld();
}

TEST_F(LibraryTest, SecondInitWithFailedDriverCheckKeepsTheHeldCard) {
  ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
  qvsim::FailAt(Op::kVersion, Calls(Op::kVersion) + 1);  // the driver check's query
  // The driver check comes before the held card is given up, so a failed check leaves the earlier
  // registration in place and port writes still reach the card.
  EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD);
  EXPECT_EQ(Output(), "Incorrect WinDriver version\n");
  EXPECT_EQ(qvsim::GetCounters().registrations, 1);
  EXPECT_EQ(CardReached(1), 0);
  EXPECT_EQ(QVX17HW_Close(), QVX17HW_OK);
  ExpectNothingHeld();
}

TEST_F(LibraryTest, SecondInitThatFindsNoCardLeavesNoneHeld) {
  ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
  qvsim::SetCardsAtScan(2, {});
  EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD);
  EXPECT_EQ(Output(), kNoCards);
  // Unlike a failed driver check, a count that finds nothing costs the caller the earlier card:
  // the port write and Close both report that no card is held.
  EXPECT_EQ(QVX17HW_outp(0x340, 0), QVX17HW_NO_CARD);
  EXPECT_EQ(QVX17HW_Close(), QVX17HW_NO_CARD);
  ExpectNothingHeld();
}

// A card with the board's range behind register 1 only: space 0 stays empty,
// so the handshake reaches nothing and no acknowledge ever arrives.
TEST_F(LibraryTest, WithoutSpaceZeroEveryPortWriteFails) {
  CardSpec card = qvsim::DefaultCard();
  // The config array is indexed by 32-bit register, so entry 4 is base address register 0 at
  // offset 0x10 and entry 5 is register 1. Moving the value up by one ties the range to space 1,
  // which is enough for Init to succeed.
  card.config[5] = card.config[4];
  card.config[4] = 0;
  qvsim::SetCards({card});
  ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
  qvsim::ClearRecords();
  const int kernelCalls = qvsim::GetCounters().kernelCalls;
  EXPECT_EQ(QVX17HW_outp(0x346, 1), QVX17HW_NOT_ACKNOWLEDGED);
  EXPECT_EQ(QVX17HW_outp(0x340, 0), QVX17HW_NOT_ACKNOWLEDGED);
  EXPECT_TRUE(qvsim::Accesses(0).empty());
  EXPECT_EQ(qvsim::GetCounters().kernelCalls, kernelCalls);
  EXPECT_EQ(qvsim::GetCounters().strayAccesses, 0);
}

TEST_F(LibraryTest, MoreThanThirtyCardsOnlyTheListedOnesCanBeTaken) {
  std::vector<CardSpec> cards;
  for (int i = 0; i < 30; ++i) cards.push_back(qvsim::DefaultCard(qvsim::Space0::kMemory, i));
  // Two more cards on another bus bring the count to 32, but only 30 are listed. The prompt
  // follows the count, so 31 passes the choice check and fails when the card is opened, while 30
  // takes index 29, the last one listed.
  for (int i = 0; i < 2; ++i) {
    CardSpec extra = qvsim::DefaultCard(qvsim::Space0::kIo, i);
    extra.bus = 5;
    cards.push_back(extra);
  }
  const std::string prompt = "Found 32 matching PCI cards\nSelect card (1-32): ";
  qvsim::SetCards(cards);
  Answer("31\n");
  EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD);
  EXPECT_EQ(Output(), prompt + "Card out of range of available cards\n");
  ExpectNothingHeld();

  qvsim::Reset();
  qvsim::SetCards(cards);
  Answer("30\n");
  EXPECT_EQ(QVX17HW_Init(), QVX17HW_OK);
  EXPECT_EQ(Output(), prompt);
  EXPECT_EQ(CardReached(32), 29);
}

// ------------------------------------------------ address space assignment

struct Assignment {
  // The space number follows the register: 0 to 5 for the base address registers and 6 for the ROM
  // register. itemIndex is the position of the matching range in the card's item list, counting
  // other items too, so a range behind an interrupt has index 1.
  uint32_t space;
  uint32_t itemIndex;
  uint32_t isMemory;
};

struct AssignCase {
  const char *name;
  CardSpec card;
  std::vector<Assignment> expected;  // empty: the card does not open
};

CardSpec Card(std::vector<qvsim::Resource> resources, int boardResource = 0) {
  CardSpec card;
  // The resources are moved in first and the registers are then built from card.resources, since
  // the parameter no longer holds them. Several cases later overwrite single registers to make
  // them disagree with the ranges.
  card.resources = std::move(resources);
  card.config = qvsim::ConfigFor(card.vendorId, card.deviceId, card.resources);
  card.boardResource = boardResource;
  return card;
}

std::vector<AssignCase> AssignCases() {
  const uint32_t base = 0xFEA00000, other = 0xFE900000;
  std::vector<AssignCase> cases;
  cases.push_back({"default card: interrupt, then the board's memory range",
                   qvsim::DefaultCard(),
                   {{0, 1, 1}}});
  CardSpec prefetchable = Card({qvsim::MemoryRange(base, 0x40)});
  // The low four bits of a memory register are flags, here the prefetchable bit, and must be
  // masked off before the address is compared: 0xFEA00008 has to match 0xFEA00000.
  prefetchable.config[4] = base | 0x8;
  cases.push_back({"prefetchable memory register", prefetchable, {{0, 0, 1}}});
  CardSpec io = Card({qvsim::IoRange(0x0300, 0x40)});
  io.config[4] = 0x0301;
  cases.push_back({"I/O register 0x0301", io, {{0, 0, 0}}});
  CardSpec ioHigh = Card({qvsim::IoRange(0x00010300, 0x40)});
  ioHigh.config[4] = 0x0301;
  cases.push_back({"I/O base port compared in its low 16 bits", ioHigh, {{0, 0, 0}}});
  CardSpec memoryVsIo = Card({qvsim::MemoryRange(0x0300, 0x40)});
  // Bit 0 marks an I/O register. With the flag masked off, the address is 0x0300 on both sides, so
  // the kind alone keeps the range from matching. The next case turns this round: 0xD000 has bit 0
  // clear and is a memory register.
  memoryVsIo.config[4] = 0x0301;
  cases.push_back({"memory range against an I/O register", memoryVsIo, {}});
  CardSpec ioVsMemory = Card({qvsim::IoRange(0xD000, 0x40)});
  ioVsMemory.config[4] = 0xD000;
  cases.push_back({"I/O range against a memory register", ioVsMemory, {}});
  CardSpec twins = Card({qvsim::MemoryRange(base, 0x40), qvsim::MemoryRange(base, 0x40)});
  twins.config[5] = 0;
  cases.push_back({"two items with one address", twins, {{0, 0, 1}}});
  CardSpec rom = Card({qvsim::MemoryRange(other, 0x40), qvsim::MemoryRange(base, 0x40)}, 1);
  rom.config[5] = 0;
  // Entry 12 is the expansion ROM register at offset 0x30. With register 1 cleared, the second
  // range is found there alone and goes to space 6, even though bit 0, the ROM enable bit, is
  // clear.
  rom.config[12] = base;
  cases.push_back({"a range only in the ROM register", rom, {{0, 0, 1}, {6, 1, 1}}});
  CardSpec none = Card({qvsim::MemoryRange(base, 0x40)});
  none.config[4] = other;
  cases.push_back({"no range matches a register", none, {}});
  std::vector<qvsim::Resource> many = {qvsim::Interrupt(5), qvsim::MemoryRange(base, 0x40)};
  // One interrupt, one memory range and 23 I/O ranges make 25 items. The six base address
  // registers tie six ranges, items 1 to 6, to spaces 0 to 5.
  for (uint32_t i = 0; i < 23; ++i) many.push_back(qvsim::IoRange(0xE000 + 0x10 * i, 0x10));
  CardSpec crowded = Card(many, 1);
  cases.push_back({"25 items, 20 looked at",
                   crowded,
                   {{0, 1, 1}, {1, 2, 0}, {2, 3, 0}, {3, 4, 0}, {4, 5, 0}, {5, 6, 0}}});
  return cases;
}

TEST_F(LibraryTest, AddressSpacesFollowTheConfigurationRegisters) {
  for (const AssignCase &c : AssignCases()) {
    SCOPED_TRACE(c.name);
    qvsim::Reset();
    qvsim::SetCards({c.card});
    CardRecord *card = nullptr;
    const int opened = AcquireCard(&card, kBoardVendorId, kBoardDeviceId, 0);
    if (c.expected.empty()) {
      EXPECT_EQ(opened, 0);
      EXPECT_EQ(card, nullptr);
      EXPECT_STREQ(library.LastErrorText, kMissingItems);
      // The registers are matched after the registration, so a card without a matching range is
      // already registered by then and must be unregistered before AcquireCard returns.
      EXPECT_EQ(Calls(Op::kCardUnregister), 1);
      ExpectNothingHeld();
      continue;
    }
    ASSERT_EQ(opened, 1);
    ASSERT_NE(card, nullptr);
    EXPECT_STREQ(library.LastErrorText, "");
    uint32_t active = 0;
    for (const Assignment &a : c.expected) {
      EXPECT_EQ(card->spaces[a.space].active, 1u) << "space " << a.space;
      EXPECT_EQ(card->spaces[a.space].itemIndex, a.itemIndex) << "space " << a.space;
      EXPECT_EQ(card->spaces[a.space].isMemory, a.isMemory) << "space " << a.space;
    }
    for (uint32_t s = 0; s < kSpaceCount; ++s) active += card->spaces[s].active;
    EXPECT_EQ(active, c.expected.size());
    // Registration saw no interrupt item and no count beyond the record.
    EXPECT_LE(card->registration.card.itemCount, KD_MAX_ITEMS);
    for (uint32_t i = 0; i < card->registration.card.itemCount; ++i) {
      EXPECT_NE(card->registration.card.items[i].type, KD_ITEM_INTERRUPT);
    }
    ReleaseCard(card);
    ExpectNothingHeld();
  }
}

// An unanswered configuration read reads as all ones, which no range matches,
// not even one at address 0 (which a zero would match).
TEST_F(LibraryTest, UnansweredConfigurationReadsMatchNoRange) {
  qvsim::SetCards({Card({qvsim::MemoryRange(0, 0x40)})});
  for (int n = 1; n <= 7; ++n) qvsim::FailAt(Op::kConfigRead, n);
  EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD);
  EXPECT_EQ(Output(), kMissingItems);
  EXPECT_EQ(Calls(Op::kConfigRead), 7);
  ExpectNothingHeld();
}

// An invalid handle never reaches the driver.
TEST_F(LibraryTest, KernelControlWithInvalidHandleMakesNoCall) {
  KdVersionRecord version{};
  EXPECT_EQ(KernelControl(KD_CODE_VERSION, INVALID_HANDLE_VALUE, &version, sizeof version), 0);
  EXPECT_EQ(qvsim::GetCounters().kernelCalls, 0);
  EXPECT_EQ(version.version, 0u);
  // The same request through a real handle fills the record, so the zero above comes from the call
  // not being made. The handle belongs to the test, which has to close it.
  HANDLE handle = OpenKernel();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(KernelControl(KD_CODE_VERSION, handle, &version, sizeof version), 1);
  EXPECT_EQ(version.version, 505u);
  PlatformCloseHandle(handle);
  ExpectNothingHeld();
}

// Accesses stay inside the space: the index, and the bytes within the range.
TEST_F(LibraryTest, AccessesOutsideASpaceReachNothing) {
  for (qvsim::Space0 kind : {qvsim::Space0::kMemory, qvsim::Space0::kIo}) {
    qvsim::Reset();
    qvsim::SetCards({qvsim::DefaultCard(kind)});
    CardRecord *card = nullptr;
    ASSERT_EQ(AcquireCard(&card, kBoardVendorId, kBoardDeviceId, 0), 1);
    const uint32_t end = qvsim::kBoardRangeLength;
    qvsim::ClearRecords();
    EXPECT_FALSE(SpaceWriteByte(card, 7, 15, 1));
    EXPECT_FALSE(SpaceWriteByte(card, 0xFFFFFFFFu, 15, 1));
    EXPECT_FALSE(SpaceWriteByte(card, 1, 15, 1));  // not active
    EXPECT_FALSE(SpaceWriteByte(card, 0, end, 1));
    // Four bytes from end - 3 run one byte past the range. At 0xFFFFFFFE, offset plus size wraps
    // to 2 in 32 bits, so a check on the wrapped sum would let the write through.
    EXPECT_FALSE(SpaceWriteDword(card, 0, end - 3, 1));
    EXPECT_FALSE(SpaceWriteDword(card, 0, 0xFFFFFFFEu, 1));
    for (int i = 0; i < 2; ++i) {
      for (auto [space, offset] :
           {std::pair<uint32_t, uint32_t>{7, 31}, {1, 31}, {0, end}, {0, 0xFFFFFFFFu}}) {
        EXPECT_EQ(SpaceReadByte(card, space, offset), kNoByte) << space << " " << offset;
      }
    }
    uint8_t byte = 0;
    // KernelTransfer keeps the same limits itself: space 1 is not active, and two bytes from end -
    // 1 pass the end by one. Both calls return 0 and no transfer is recorded.
    EXPECT_EQ(KernelTransfer(card, 1, 0, 1, &byte, 1, kWidth8), 0);
    EXPECT_EQ(KernelTransfer(card, 0, end - 1, 1, &byte, 2, kWidth16), 0);
    EXPECT_TRUE(qvsim::Accesses(0).empty());
    EXPECT_TRUE(qvsim::Transfers().empty());
    EXPECT_EQ(qvsim::GetCounters().strayAccesses, 0);
    // The last byte of the range and the last whole word are inside.
    EXPECT_NE(SpaceReadByte(card, 0, end - 1), kNoByte);
    EXPECT_TRUE(SpaceWriteDword(card, 0, end - 4, 0));
    EXPECT_EQ(qvsim::Accesses(0).size(), 2u);
    ReleaseCard(card);
  }
}

// The diagnosis library's check of a card: the opening steps with a
// registration that only asks, everything undone after, whatever the
// outcome; the reason in LastErrorText as the opening leaves it.
TEST_F(LibraryTest, ACheckTakesTheOpeningStepsAndHoldsNothing) {
  CardSpec noRegisters = qvsim::DefaultCard();
  noRegisters.config[4] = 0;  // base address register 0 holds no range of the card
  // The registers field is 0 where the index finds no card, since the check then stops before
  // registration. A card without a matching register still counts 1, because the matching comes
  // after the request.
  const struct {
    const char *name;
    std::vector<CardSpec> cards;
    uint32_t index;
    bool holdFirst;  // the card is held already
    bool failRegister;
    const char *reason;  // null: the card could be taken
    int registers;       // registration requests the check sent
  } cases[] = {
      {"a free card", {qvsim::DefaultCard()}, 0, false, false, nullptr, 1},
      {"the second of two",
       {qvsim::DefaultCard(), qvsim::DefaultCard(qvsim::Space0::kIo, 1)},
       1,
       false,
       false,
       nullptr,
       1},
      {"a card that is held",
       {qvsim::DefaultCard()},
       0,
       true,
       false,
       "Failed locking device.\n",
       1},
      {"a refused registration",
       {qvsim::DefaultCard()},
       0,
       false,
       true,
       "Failed locking device.\n",
       1},
      {"no register for its range", {noRegisters}, 0, false, false, kMissingItems, 1},
      {"beyond the cards",
       {qvsim::DefaultCard()},
       1,
       false,
       false,
       "Card out of range of available cards\n",
       0},
      {"no card", {}, 0, false, false, "Could not find PCI card\n", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    qvsim::Reset();
    qvsim::SetCards(c.cards);
    CardRecord *held = nullptr;
    // A card held in advance is taken before the count is noted, so that the check's own
    // registration request can be told from this one.
    if (c.holdFirst) {
      ASSERT_EQ(AcquireCard(&held, kBoardVendorId, kBoardDeviceId, 0), 1);
    }
    const int before = Calls(Op::kCardRegister);
    if (c.failRegister) qvsim::FailAt(Op::kCardRegister, before + 1);
    KdPciSlot slot{};
    const int passed = CheckCardOpening(kBoardVendorId, kBoardDeviceId, c.index, &slot);
    EXPECT_EQ(passed, c.reason == nullptr ? 1 : 0);
    EXPECT_STREQ(library.LastErrorText, c.reason != nullptr ? c.reason : "");
    EXPECT_EQ(Calls(Op::kCardRegister) - before, c.registers);
    EXPECT_EQ(Calls(Op::kCardUnregister), 0);  // nothing was registered to undo
    // The slot is filled in for any index that names a card on the bus, so it is compared for
    // refused cards too.
    if (c.index < c.cards.size()) {
      EXPECT_EQ(slot.bus, c.cards[c.index].bus);
      EXPECT_EQ(slot.slot, c.cards[c.index].slot);
    }
    // The held card is still held; the check left nothing of its own.
    EXPECT_EQ(qvsim::GetCounters().registrations, c.holdFirst ? 1 : 0);
    EXPECT_EQ(qvsim::GetCounters().openHandles, c.holdFirst ? 1 : 0);
    if (held != nullptr) ReleaseCard(held);
    ExpectNothingHeld();
  }
}

}  // namespace
