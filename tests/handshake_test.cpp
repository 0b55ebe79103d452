// The port-write handshake, access by access, on the simulated board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/handshake_registers.h"
#include "support/library_fixture.h"

extern "C" int SessionFromC(unsigned short port, int value);

namespace {

using handshake::kAckOffset;
using handshake::kCommandOffset;
using handshake::kFlagBit;
using handshake::kFlagOffset;
using qvsim::BusAccess;

// An access as the handshake is judged by: kind and offset, and the value of a
// write. (A read's value is the board's business.)
struct Step {
  BusAccess::Kind kind;
  uint32_t offset;
  uint32_t value;
  bool operator==(const Step &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Step &s) {
  static const char *const kNames[] = {"read8", "write8", "write32"};
  return os << kNames[s.kind] << " @" << s.offset << " = 0x" << std::hex << s.value << std::dec;
}

std::vector<Step> Steps(const std::vector<BusAccess> &accesses) {
  std::vector<Step> steps;
  for (const BusAccess &a : accesses) {
    steps.push_back({a.kind, a.offset, a.kind == BusAccess::kRead8 ? 0 : a.value});
  }
  return steps;
}

// One phase as the library must make it when the board acknowledges on poll
// `ackPoll` (0: never): clear the flag, read the reference bit, write the
// command word, and poll at most ten times.
void AppendPhase(std::vector<Step> &steps, uint32_t data, int ackPoll) {
  steps.push_back({BusAccess::kWrite8, kFlagOffset, 0});
  steps.push_back({BusAccess::kRead8, kAckOffset, 0});
  steps.push_back({BusAccess::kWrite32, kCommandOffset, kFlagBit | data});
  const int polls = (ackPoll == 0 || ackPoll > 10) ? 10 : ackPoll;
  for (int i = 0; i < polls; ++i) steps.push_back({BusAccess::kRead8, kAckOffset, 0});
}

std::vector<Step> PortWrite(uint32_t reg, uint32_t value, int ack1, int ack2) {
  std::vector<Step> steps;
  AppendPhase(steps, reg, ack1);
  AppendPhase(steps, value, ack2);
  steps.push_back({BusAccess::kWrite8, kFlagOffset, 0});
  return steps;
}

struct AckCase {
  const char *name;
  int ack1, ack2;  // the poll on which the board acknowledges each phase; 0 never
  int result;
  size_t accesses;
};

class HandshakeTest : public LibraryTest, public ::testing::WithParamInterface<qvsim::Space0> {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    qvsim::SetCards({qvsim::DefaultCard(GetParam())});
    ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
    Output();
    qvsim::ClearRecords();
  }
};

TEST_P(HandshakeTest, AcknowledgeTimingDecidesResultAndAccesses) {
  const AckCase cases[] = {
      {"both at first poll", 1, 1, QVX17HW_OK, 9},
      {"never", 0, 0, QVX17HW_NOT_ACKNOWLEDGED, 27},
      {"phase 1 never, phase 2 at poll 3", 0, 3, QVX17HW_NOT_ACKNOWLEDGED, 9 + 9 + 2},
      {"phase 1 at poll 4, phase 2 never", 4, 0, QVX17HW_NOT_ACKNOWLEDGED, 9 + 3 + 9},
      {"at poll 10, the last one looked at", 10, 10, QVX17HW_OK, 27},
      {"at poll 11, one too late", 11, 1, QVX17HW_NOT_ACKNOWLEDGED, 27 - 9},
  };
  for (const AckCase &c : cases) {
    SCOPED_TRACE(c.name);
    qvsim::ClearRecords();
    qvsim::ScriptAck(0, {c.ack1, c.ack2});
    EXPECT_EQ(QVX17HW_outp(0x346, 0x5A), c.result);
    const std::vector<Step> steps = Steps(qvsim::Accesses(0));
    EXPECT_EQ(steps.size(), c.accesses);
    EXPECT_EQ(steps, PortWrite(6, 0x5A, c.ack1, c.ack2));
    // The board took both words whether or not it answered.
    EXPECT_EQ(qvsim::Writes(0).back(), (qvsim::PortWrite{6, 0x5A}));
  }
}

TEST_P(HandshakeTest, OnlyLowBitsOfPortAndValueAreSent) {
  const struct {
    unsigned short port;
    int value;
    uint8_t reg, byte;
  } cases[] = {
      {0x346, 0x1FF, 6, 0xFF},     {0x340, 0, 0, 0},        {0xFFFF, -1, 15, 0xFF},
      {0x0007, 0x100, 7, 0x00},    {0x34A, -256, 10, 0x00}, {0x341, INT32_MIN, 1, 0x00},
      {0x345, INT32_MAX, 5, 0xFF},
  };
  for (const auto &c : cases) {
    qvsim::ClearRecords();
    EXPECT_EQ(QVX17HW_outp(c.port, c.value), QVX17HW_OK);
    EXPECT_EQ(Steps(qvsim::Accesses(0)), PortWrite(c.reg, c.byte, 1, 1));
    EXPECT_EQ(qvsim::Writes(0), (std::vector<qvsim::PortWrite>{{c.reg, c.byte}}));
  }
}

TEST_P(HandshakeTest, StatusTurnsToMinusTwoOnceAWriteGoesUnanswered) {
  EXPECT_EQ(qv_inp(0), QVX17HW_OK);
  EXPECT_EQ(qv_outp(0x340, 0), QVX17HW_OK);
  EXPECT_EQ(qv_inp(0), QVX17HW_OK);
  qvsim::ScriptAck(0, {1, 0});
  EXPECT_EQ(qv_outp(0x340, 0), QVX17HW_NOT_ACKNOWLEDGED);
  EXPECT_EQ(qv_inp(0), QVX17HW_NOT_ACKNOWLEDGED);
  EXPECT_EQ(qv_outp(0x340, 0), QVX17HW_OK);  // later writes succeed, the status stays
  EXPECT_EQ(qv_inp(7), QVX17HW_NOT_ACKNOWLEDGED);
  // A new Init takes the card afresh.
  EXPECT_EQ(InitTavrin(), QVX17HW_OK);
  EXPECT_EQ(qv_inp(0), QVX17HW_OK);
  EXPECT_EQ(CloseTavrin(), QVX17HW_OK);
  EXPECT_EQ(qv_inp(0), QVX17HW_NO_CARD);
}

INSTANTIATE_TEST_SUITE_P(Spaces, HandshakeTest,
                         ::testing::Values(qvsim::Space0::kMemory, qvsim::Space0::kIo),
                         [](const auto &info) {
                           return info.param == qvsim::Space0::kMemory ? "Memory" : "Io";
                         });

// On a memory space the handshake is plain loads and stores: no driver call.
TEST_F(LibraryTest, MemorySpaceAccessesMakeNoDriverCall) {
  ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
  const qvsim::Counters before = qvsim::GetCounters();
  qvsim::SetAck(0, 0);
  EXPECT_EQ(QVX17HW_outp(0x346, 1), QVX17HW_NOT_ACKNOWLEDGED);
  EXPECT_EQ(qvsim::GetCounters().kernelCalls, before.kernelCalls);
  EXPECT_TRUE(qvsim::Transfers().empty());
  EXPECT_EQ(qvsim::GetCounters().strayAccesses, 0);
}

// On an I/O space each access is one transfer with the fields of its kind.
TEST_F(LibraryTest, IoSpaceAccessesAreOneTransferEach) {
  qvsim::SetCards({qvsim::DefaultCard(qvsim::Space0::kIo)});
  ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
  qvsim::ClearRecords();
  const qvsim::CardSpec card = qvsim::DefaultCard(qvsim::Space0::kIo);
  const uint32_t base = card.resources[card.boardResource].base;
  EXPECT_EQ(QVX17HW_outp(0x343, 0xA5), QVX17HW_OK);
  using T = qvsim::Transfer;
  const std::vector<T> expected = {
      {23, base + 15, 1, 1, 0}, {20, base + 31, 1, 1, 0}, {25, base + 12, 4, 1, 0},
      {20, base + 31, 1, 1, 0}, {23, base + 15, 1, 1, 0}, {20, base + 31, 1, 1, 0},
      {25, base + 12, 4, 1, 0}, {20, base + 31, 1, 1, 0}, {23, base + 15, 1, 1, 0},
  };
  EXPECT_EQ(qvsim::Transfers(), expected);
  // The 32-bit word travelled least significant byte first.
  const std::vector<BusAccess> accesses = qvsim::Accesses(0);
  ASSERT_EQ(accesses.size(), 9u);
  EXPECT_EQ(accesses[2].value, 0x01000003u);
  EXPECT_EQ(accesses[6].value, 0x010000A5u);
}

// On an I/O space a transfer can fail. A write whose transfer failed, or a
// poll or reference read that brought no byte, never passes for the board's
// answer: the port write and the status are QVX17HW_NOT_ACKNOWLEDGED (the
// status until the next Init), and the rest of its accesses are made as when
// the board does not answer. The board acknowledges at the first read that
// reaches it after a latch.
TEST_F(LibraryTest, FailedTransferMakesThePortWriteFail) {
  const struct {
    int position;  // of the failing transfer among the write's accesses, from 1
    const char *what;
    size_t transfers;  // sent, the failed one included
    bool received;     // whether the board paired both phases
  } cases[] = {
      {1, "phase 1 flag clear (the flag was clear already)", 9, true},
      {2, "phase 1 reference read", 3 + 10 + 4 + 1, true},
      {3, "phase 1 command word: no latch", 3 + 10 + 4 + 1, false},
      {4, "phase 1 first poll", 5 + 4 + 1, true},
      {5, "phase 2 flag clear: the flag stays set, no rising edge", 4 + 3 + 10 + 1, false},
      {6, "phase 2 reference read", 4 + 3 + 10 + 1, true},
      {7, "phase 2 command word", 4 + 3 + 10 + 1, false},
      {8, "phase 2 first poll", 4 + 5 + 1, true},
      {9, "final flag clear", 9, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    qvsim::Reset();
    qvsim::SetCards({qvsim::DefaultCard(qvsim::Space0::kIo)});
    ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
    Output();
    const int before = qvsim::GetCounters().calls[static_cast<size_t>(qvsim::Op::kTransfer)];
    qvsim::FailAt(qvsim::Op::kTransfer, before + c.position);
    EXPECT_EQ(QVX17HW_outp(0x343, 0xA5), QVX17HW_NOT_ACKNOWLEDGED);
    EXPECT_EQ(qv_inp(0), QVX17HW_NOT_ACKNOWLEDGED);
    EXPECT_EQ(qvsim::Transfers().size(), c.transfers);
    EXPECT_EQ(qvsim::Transfers().back().command, 23u) << "the write ends clearing the flag";
    const std::vector<qvsim::PortWrite> pair = {{3, 0xA5}};
    EXPECT_EQ(qvsim::Writes(0), c.received ? pair : std::vector<qvsim::PortWrite>());
    // The status stays QVX17HW_NOT_ACKNOWLEDGED after writes that succeed,
    // until a new Init.
    EXPECT_EQ(QVX17HW_outp(0x340, 0), QVX17HW_OK);
    EXPECT_EQ(qv_inp(0), QVX17HW_NOT_ACKNOWLEDGED);
    ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
    EXPECT_EQ(qv_inp(0), QVX17HW_OK);
    EXPECT_EQ(QVX17HW_Close(), QVX17HW_OK);
  }
}

// A board that never answers, behind a driver that fails the first poll of
// each phase: the no-data byte (all ones) must not read as a changed bit.
TEST_F(LibraryTest, FailedPollIsNoAcknowledge) {
  qvsim::SetCards({qvsim::DefaultCard(qvsim::Space0::kIo)});
  qvsim::SetAck(0, 0);
  ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
  const int before = qvsim::GetCounters().calls[static_cast<size_t>(qvsim::Op::kTransfer)];
  qvsim::FailAt(qvsim::Op::kTransfer, before + 4);
  qvsim::FailAt(qvsim::Op::kTransfer, before + 13 + 4);
  EXPECT_EQ(QVX17HW_outp(0x343, 0xA5), QVX17HW_NOT_ACKNOWLEDGED);
  EXPECT_EQ(qvsim::Transfers().size(), 27u);
  EXPECT_EQ(qv_inp(0), QVX17HW_NOT_ACKNOWLEDGED);
}

// Without a held card a port write returns QVX17HW_NO_CARD and touches
// nothing.
TEST_F(LibraryTest, PortWriteWithoutCardReturnsMinusOneAndMakesNoAccess) {
  auto expectUntouched = [](const char *when) {
    SCOPED_TRACE(when);
    const qvsim::Counters before = qvsim::GetCounters();
    EXPECT_EQ(QVX17HW_outp(0x346, 1), QVX17HW_NO_CARD);
    EXPECT_EQ(qv_outp(0x346, 1), QVX17HW_NO_CARD);
    EXPECT_EQ(qv_inp(0), QVX17HW_NO_CARD);
    EXPECT_TRUE(qvsim::Accesses(0).empty());
    EXPECT_EQ(qvsim::GetCounters().kernelCalls, before.kernelCalls);
    EXPECT_EQ(qvsim::GetCounters().strayAccesses, 0);
  };
  expectUntouched("before Init");
  EXPECT_EQ(QVX17HW_Close(), QVX17HW_NO_CARD);

  qvsim::SetCards({});
  EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD);
  expectUntouched("after a failed Init");

  qvsim::SetCards({qvsim::DefaultCard()});
  ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
  EXPECT_EQ(QVX17HW_Close(), QVX17HW_OK);
  qvsim::ClearRecords();
  expectUntouched("after Close");
  EXPECT_EQ(QVX17HW_Close(), QVX17HW_NO_CARD);
}

// A C program's session (devaccess_header_c.c): each way it can end comes
// back under its name.
TEST_F(LibraryTest, SessionFromCEndsUnderEachResultName) {
  qvsim::SetCards({});
  EXPECT_EQ(SessionFromC(0x346, 0x5A), QVX17HW_NO_CARD);
  EXPECT_EQ(Output(), "No cards found.\n");

  qvsim::SetCards({qvsim::DefaultCard()});
  EXPECT_EQ(SessionFromC(0x346, 0x5A), QVX17HW_OK);
  EXPECT_EQ(qvsim::Writes(0), (std::vector<qvsim::PortWrite>{{6, 0x5A}}));
  ExpectNothingHeld();

  qvsim::SetAck(0, 0);
  EXPECT_EQ(SessionFromC(0x346, 0x5A), QVX17HW_NOT_ACKNOWLEDGED);
  ExpectNothingHeld();

  // In a fresh world the third close is that of the card's handle: with the
  // unregistration, neither way of letting the card go is confirmed.
  qvsim::Reset();
  qvsim::SetCards({qvsim::DefaultCard()});
  qvsim::FailAt(qvsim::Op::kCardUnregister, 1);
  qvsim::FailAt(qvsim::Op::kClose, 3);
  EXPECT_EQ(SessionFromC(0x346, 0x5A), QVX17HW_RELEASE_NOT_CONFIRMED);
  EXPECT_EQ(qvsim::GetCounters().registrations, 1);
  EXPECT_EQ(Output(), "");
}

}  // namespace
