// The simulated timing board: the handshake behind the card's board range
// and the decoding of the port writes it receives.
#include <gtest/gtest.h>

#include <vector>

#include "sim_test_support.h"

namespace {

using handshake::kAckOffset;
using handshake::kCommandOffset;
using handshake::kFlagBit;
using handshake::kFlagOffset;
using qvsim::BusAccess;
using qvsim::PortWrite;
using simtest::Board;

// Drives the simulated board through its register bytes and checks two layers: the flag and
// acknowledge handshake, then the port writes decoded from it. A port write is two latches, first
// a register number and then a value, and a latch happens as the flag bit in the top byte of the
// command word goes from 0 to 1. The simulator's state is global, so a test has to reset it before
// taking a card; the fixture does both in SetUp, while the SimBoardDecoding tests do it in their
// own bodies.
class SimBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    qvsim::Reset();
    board_ = simtest::TakeCard();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
    // address 0.
    ASSERT_NE(board_.address, 0u);
  }
  // Bit 0 of the acknowledge byte, read before a latch.
  int AckBit() const { return board_.Read8(kAckOffset) & 1; }
  // Reads of the acknowledge byte until bit 0 differs from `reference`: the
  // poll at which the board answered, or 0 when it did not within 25 reads.
  int PollsToAck(int reference) const {
    for (int i = 1; i <= 25; ++i) {
      if ((board_.Read8(kAckOffset) & 1) != reference) return i;
    }
    return 0;
  }
  Board board_;
};

TEST_F(SimBoard, RegistersReadBackAndNothingElseAnswers) {
  // The word is little-endian: offset 12 gets EF, 13 gets CD, 14 gets AB and 15 gets 00. With the
  // top byte 0 the flag stays clear, so these writes latch nothing.
  board_.Write32(kCommandOffset, 0x00ABCDEF);
  board_.Write8(13, 0x77);
  board_.Write32(9, 0x55FFFFFF);  // unaligned: only its top byte is in the command word
  const struct {
    uint32_t offset;
    uint8_t value;
  } reads[] = {{12, 0x55}, {13, 0x77}, {14, 0xAB}, {15, 0x00}, {31, 0x00},
               {0, 0xFF},  {11, 0xFF}, {16, 0xFF}, {30, 0xFF}, {63, 0xFF}};
  board_.Write8(0, 0);  // nothing backs these: the writes vanish
  board_.Write8(30, 0);
  board_.Write32(20, 0);
  for (const auto &r : reads) EXPECT_EQ(board_.Read8(r.offset), r.value) << r.offset;
  // Offsets inside the range with no register behind them read 0xFF but are not strays; the
  // counter is for addresses outside a mapping.
  EXPECT_EQ(qvsim::GetCounters().strayAccesses, 0);
}

TEST_F(SimBoard, AccessesOutsideTheMappedRangeAreStray) {
  const uintptr_t base = board_.address;
  EXPECT_EQ(SimBackend.bus.read8(base + qvsim::kBoardRangeLength), 0xFF);
  EXPECT_EQ(SimBackend.bus.read8(base - 1), 0xFF);
  // Two of the four bytes lie inside the range, yet the access as a whole counts as one stray.
  SimBackend.bus.write32(base + qvsim::kBoardRangeLength - 2, 0x01000000);  // crosses the end
  SimBackend.bus.write8(0x10, 1);
  EXPECT_EQ(SimBackend.bus.read8(0), 0xFF);
  // Two reads beside the range, the crossing write, and the write and read at low addresses make
  // five.
  EXPECT_EQ(qvsim::GetCounters().strayAccesses, 5);
  EXPECT_TRUE(qvsim::Accesses(0).empty());
}

// The k-th read of the acknowledge byte after a latch toggles bit 0; k = 0
// never does.
TEST_F(SimBoard, AcknowledgesAtTheChosenPoll) {
  for (int k : {1, 2, 3, 10, 20, 0}) {
    qvsim::SetAck(0, k);
    // The flag has to fall first, or the command write below would find it already set and latch
    // nothing.
    board_.Write8(kFlagOffset, 0);
    // Read before the latch, so it does not count towards k.
    const uint8_t before = board_.Read8(kAckOffset);
    board_.Write32(kCommandOffset, kFlagBit);
    std::vector<uint8_t> reads;
    // 25 reads outlast the largest k, 20, so they also show that the bit toggles once and then
    // holds.
    for (int i = 0; i < 25; ++i) reads.push_back(board_.Read8(kAckOffset));
    for (int i = 0; i < 25; ++i) {
      // For k = 3, reads 1 and 2 show the old bit and reads 3 to 25 the toggled one.
      const bool toggled = k != 0 && i + 1 >= k;
      EXPECT_EQ(reads[i], toggled ? before ^ 1 : before) << "k " << k << " read " << i + 1;
    }
  }
}

TEST_F(SimBoard, LatchesOnlyOnTheRisingFlag) {
  // Flag already set: writing the word again latches nothing.
  EXPECT_TRUE(simtest::Phase(board_, 6));
  // Phase returns with the flag still set and its acknowledge already seen, so the bit is steady
  // and a change from here on would mean a new latch.
  int reference = AckBit();
  board_.Write32(kCommandOffset, 0x01000009);
  EXPECT_EQ(PollsToAck(reference), 0);
  // Byte writes that leave the flag set do not latch either.
  board_.Write8(kCommandOffset, 5);
  // 0x03 has bit 0 set like the value before it, so there is no edge.
  board_.Write8(kFlagOffset, 0x03);
  EXPECT_EQ(PollsToAck(reference), 0);
  // The flag byte rising on its own latches what the low bytes hold.
  board_.Write8(kFlagOffset, 0);
  board_.Write8(kCommandOffset, 0x42);
  // This edge supplies the value for register 6, latched by Phase at the start. Lowering the flag
  // in between did not break up the pair.
  board_.Write8(kFlagOffset, 0x01);
  EXPECT_EQ(PollsToAck(reference), 1);
  board_.Write8(kFlagOffset, 0);
  // The 9 and the 5 written while the flag stayed set left no trace in the record.
  EXPECT_EQ(qvsim::Writes(0), (std::vector<PortWrite>{{6, 0x42}}));
}

TEST_F(SimBoard, ScriptedAcknowledgesThenTheDefault) {
  qvsim::SetAck(0, 2);
  // A latch takes the next script entry while there is one; after that the default of 2 applies.
  qvsim::ScriptAck(0, {0, 3, 1});
  std::vector<int> polls;
  for (uint32_t phase = 0; phase < 5; ++phase) {
    board_.Write8(kFlagOffset, 0);
    // Read again for each latch, because an acknowledge flips the bit and the old reference would
    // then be wrong.
    const int reference = AckBit();
    board_.Write32(kCommandOffset, kFlagBit | phase);
    polls.push_back(PollsToAck(reference));
  }
  // The entry 0 is used up by a latch that gets no answer, and the next latch still moves on to 3.
  EXPECT_EQ(polls, (std::vector<int>{0, 3, 1, 2, 2}));
}

TEST_F(SimBoard, NewLatchDropsThePendingAcknowledge) {
  qvsim::SetAck(0, 3);
  board_.Write8(kFlagOffset, 0);
  board_.Write32(kCommandOffset, kFlagBit);
  const uint8_t before = board_.Read8(kAckOffset);  // read 1 of 3
  board_.Read8(kAckOffset);                         // read 2 of 3
  board_.Write8(kFlagOffset, 0);
  board_.Write32(kCommandOffset, 0x01000001);  // re-arms: three reads from here
  // Had the first latch's count carried on, this would be its third read and the bit would change
  // here.
  EXPECT_EQ(board_.Read8(kAckOffset), before);
  EXPECT_EQ(board_.Read8(kAckOffset), before);
  EXPECT_EQ(board_.Read8(kAckOffset), before ^ 1);
}

TEST_F(SimBoard, OnePortWriteIsNineAccessesRecordedInOrder) {
  // Drops whatever was recorded before, so that the comparison below sees one port write alone.
  qvsim::ClearRecords();
  EXPECT_TRUE(simtest::PortWrite(board_, 6, 0xA5));
  // Two phases of four accesses: lower the flag, read the reference bit, write the word with the
  // flag set, poll once. The ninth access lowers the flag again. The bit goes 0 to 1 for the
  // register and back to 0 for the value. A slower acknowledge would add reads.
  const std::vector<BusAccess> expected = {
      {BusAccess::kWrite8, kFlagOffset, 0},  {BusAccess::kRead8, kAckOffset, 0},
      {BusAccess::kWrite32, 12, 0x01000006}, {BusAccess::kRead8, 31, 1},
      {BusAccess::kWrite8, kFlagOffset, 0},  {BusAccess::kRead8, 31, 1},
      {BusAccess::kWrite32, 12, 0x010000A5}, {BusAccess::kRead8, kAckOffset, 0},
      {BusAccess::kWrite8, kFlagOffset, 0},
  };
  EXPECT_EQ(qvsim::Accesses(0), expected);
  // The board takes the low 4 bits of a register phase, the low 8 of a value.
  EXPECT_TRUE(simtest::Phase(board_, 0xFF37));
  EXPECT_TRUE(simtest::Phase(board_, 0xFF1C2));
  EXPECT_EQ(qvsim::Writes(0), (std::vector<PortWrite>{{6, 0xA5}, {7, 0xC2}}));
}

TEST_F(SimBoard, RecordsNothingWhenRecordingIsOff) {
  qvsim::SetRecording(false);
  // The first four writes open the frequency memory with four-byte words; the four data bytes then
  // fill one word, top byte first. Decoding goes on although nothing is recorded.
  simtest::PortWrites(board_, {{0, 0}, {2, 4}, {3, 1}, {4, 0}, {6, 1}, {6, 2}, {6, 3}, {6, 4}});
  EXPECT_TRUE(qvsim::Accesses(0).empty());
  EXPECT_TRUE(qvsim::Writes(0).empty());
  EXPECT_EQ(qvsim::State(0).frequencies, (std::vector<uint32_t>{0x01020304}));
}

TEST_F(SimBoard, StatePersistsAcrossRegistrationsUntilReset) {
  // Target 2 is the first phase memory. No write to register 7 follows, so the load is left open
  // on purpose.
  simtest::PortWrites(board_, {{0, 0}, {2, 4}, {3, 2}, {4, 0}, {6, 0x40}, {6, 0}, {6, 0}, {6, 0}});
  ASSERT_TRUE(board_.Release());
  board_ = simtest::TakeCard();
  simtest::PortWrites(board_, {{6, 0x80}, {6, 0}, {6, 0}, {6, 0}});  // the load is still open
  EXPECT_EQ(qvsim::State(0).phases[0], (std::vector<uint32_t>{0x40000000, 0x80000000}));
  qvsim::Reset();
  EXPECT_TRUE(qvsim::State(0).phases[0].empty());
}

// The whole demonstration program, through a memory range and through an
// I/O range alike, decodes into the state it programs.
TEST(SimBoardDecoding, DemonstrationProgramsTheBoard) {
  for (qvsim::Space0 space0 : {qvsim::Space0::kMemory, qvsim::Space0::kIo}) {
    qvsim::Reset();
    qvsim::SetCards({qvsim::DefaultCard(space0)});
    const Board b = simtest::TakeCard();
    const std::vector<PortWrite> writes = simtest::DemonstrationWrites();
    for (const PortWrite &w : writes) EXPECT_TRUE(simtest::PortWrite(b, w.reg, w.value));
    EXPECT_EQ(qvsim::Writes(0), writes);
    // Each port write takes nine accesses because the default acknowledge comes at the first poll.
    // The count is the same for both kinds of range.
    EXPECT_EQ(qvsim::Accesses(0).size(), 9 * writes.size());
    EXPECT_EQ(qvsim::GetCounters().strayAccesses, 0);

    const qvsim::BoardState s = qvsim::State(0);
    EXPECT_EQ(s.frequencies, (std::vector<uint32_t>{0x10000000, 0x10000000}));
    EXPECT_EQ(s.phases[0], (std::vector<uint32_t>{0, 0x40000000}));
    EXPECT_EQ(s.phases[1], (std::vector<uint32_t>{0, 0x80000000}));
    ASSERT_EQ(s.program.size(), 3u);
    const struct {
      int selA, selB, flagB, selC, flagC, flags, opcode, operand;
      uint32_t count;
    } expected[] = {
        {0, 1, 1, 0, 1, 0x1FF, 0, 0, 99999997},
        {0, 1, 1, 0, 1, 0, 6, 0, 99999997},
        {0, 1, 1, 0, 1, 0, 6, 0, 197},
    };
    for (size_t i = 0; i < 3; ++i) {
      const qvsim::Instruction &in = s.program[i];
      const auto &e = expected[i];
      EXPECT_EQ(in.selA, e.selA);
      EXPECT_EQ(in.selB, e.selB);
      EXPECT_EQ(in.flagB, e.flagB);
      EXPECT_EQ(in.selC, e.selC);
      EXPECT_EQ(in.flagC, e.flagC);
      EXPECT_EQ(in.flags, e.flags);
      EXPECT_EQ(in.opcode, e.opcode);
      EXPECT_EQ(in.operand, e.operand);
      EXPECT_EQ(in.count, e.count);
    }
    // Bytes 0 to 2 of the instruction, top byte first: 0x0101FF gives selB 1 from its second hex
    // digit and flags 0x1FF from its low ten bits.
    EXPECT_EQ(s.program[0].control, 0x0101FFu);
    EXPECT_EQ(s.program[1].opcodeWord, 0x000006u);
    // The count is held in bytes 6 to 9, top byte first, so 197 ends in 0xC5.
    EXPECT_EQ(s.program[2].bytes[9], 0xC5);
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.ignoredWrites, 0);
  }
}

TEST(SimBoardDecoding, InstructionFields) {
  // The first three bytes hold selA, selB and selC in the top three hex digits, then two bits that
  // read inverted, flagB and flagC, then ten bits of flags. In 0x123800 the digit 8 sets the upper
  // bit and clears the lower, so flagB is 0 and flagC is 1. The next three bytes are operand and
  // opcode: 0x123457 splits into 0x12345 and 7.
  const struct {
    std::vector<uint8_t> bytes;
    int selA, selB, flagB, selC, flagC, flags, opcode, operand;
    uint32_t count;
  } cases[] = {
      {{0x00, 0x0C, 0x00, 0, 0, 0, 0, 0, 0, 2}, 0, 0, 0, 0, 0, 0, 0, 0, 2},
      {{0xFF, 0xF3, 0xFF, 0xFF, 0xFF, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF},
       15,
       15,
       1,
       15,
       1,
       0x3FF,
       8,
       0xFFFFF,
       0xFFFFFFFF},
      {{0x12, 0x38, 0x00, 0x12, 0x34, 0x57, 0x80, 0, 0, 1},
       1,
       2,
       0,
       3,
       1,
       0,
       7,
       0x12345,
       0x80000001},
  };
  for (const auto &c : cases) {
    qvsim::Reset();
    const Board b = simtest::TakeCard();
    // Mode 10 with target 0 opens the program memory, whose words are ten bytes long. The tenth
    // data byte completes the instruction, so no close is needed before reading the state.
    simtest::PortWrites(b, {{0, 0}, {2, 10}, {3, 0}, {4, 0}});
    for (uint8_t byte : c.bytes) simtest::PortWrite(b, 6, byte);
    const qvsim::BoardState s = qvsim::State(0);
    ASSERT_EQ(s.program.size(), 1u);
    const qvsim::Instruction &in = s.program[0];
    EXPECT_EQ(std::vector<uint8_t>(in.bytes, in.bytes + 10), c.bytes);
    EXPECT_EQ(in.selA, c.selA);
    EXPECT_EQ(in.selB, c.selB);
    EXPECT_EQ(in.flagB, c.flagB);
    EXPECT_EQ(in.selC, c.selC);
    EXPECT_EQ(in.flagC, c.flagC);
    EXPECT_EQ(in.flags, c.flags);
    EXPECT_EQ(in.opcode, c.opcode);
    EXPECT_EQ(in.operand, c.operand);
    EXPECT_EQ(in.count, c.count);
  }
}

// Port writes out of sequence change nothing and are counted.
TEST(SimBoardDecoding, OddSequences) {
  using W = std::vector<PortWrite>;
  const W openFreq = {{0, 0}, {2, 4}, {3, 1}, {4, 0}};
  // Writing 0 to register 7 closes the command and writing 0 to register 1 starts the run; without
  // the close the start is ignored.
  const W run = {{0, 0}, {2, 0xFF}, {3, 0xFF}, {4, 0xFF}, {7, 0}, {1, 0}};
  auto join = [](std::vector<W> parts) {
    W all;
    for (const W &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const struct {
    const char *what;
    W writes;
    std::vector<uint32_t> frequencies;
    size_t program;
    bool running;
    // Counts single port writes. Bytes of an unfinished word are added when the load ends, so
    // three bytes cut off by the next command count as 3. A target or mode that is not known makes
    // the whole command count apart from its opening write to register 0.
    int ignored;
  } cases[] = {
      {"data with no load open", {{6, 1}, {6, 2}}, {}, 0, false, 2},
      {"data after the close", join({openFreq, {{7, 0}, {6, 1}}}), {}, 0, false, 1},
      {"partial word at the close", join({openFreq, {{6, 1}, {6, 2}, {7, 0}}}), {}, 0, false, 2},
      {"partial word at the next command",
       join({openFreq, {{6, 1}, {6, 2}, {6, 3}}, openFreq}),
       {},
       0,
       false,
       3},
      {"close with a value",
       join({openFreq, {{7, 1}, {6, 0}, {6, 0}, {6, 0}, {6, 9}}}),
       {9},
       0,
       false,
       1},
      {"unknown load target", {{0, 0}, {2, 4}, {3, 4}, {4, 0}, {6, 0}}, {}, 0, false, 4},
      {"unknown mode", {{0, 0}, {2, 5}, {3, 1}, {4, 0}}, {}, 0, false, 3},
      {"command without register 0", {{2, 4}, {3, 1}, {4, 0}}, {}, 0, false, 3},
      {"register 0 with a value", {{0, 1}}, {}, 0, false, 1},
      {"unused registers", {{5, 0}, {8, 0}, {15, 0xFF}}, {}, 0, false, 3},
      {"run", run, {}, 0, true, 0},
      {"halt after run", join({run, {{0, 0}}}), {}, 0, false, 0},
      {"run without the close", {{0, 0}, {2, 0xFF}, {3, 0xFF}, {4, 0xFF}, {1, 0}}, {}, 0, false, 1},
      {"run then data", join({run, {{6, 0}}}), {}, 0, true, 1},
      {"partial instruction",
       join({{{0, 0}, {2, 10}, {3, 0}, {4, 0}}, W(9, PortWrite{6, 0}), {{7, 0}}}),
       {},
       0,
       false,
       9},
      {"open program clears it",
       join({{{0, 0}, {2, 10}, {3, 0}, {4, 0}},
             W(10, PortWrite{6, 0}),
             {{0, 0}, {2, 10}, {3, 0}, {4, 0}},
             W(20, PortWrite{6, 0})}),
       {},
       2,
       false,
       0},
  };
  for (const auto &c : cases) {
    qvsim::Reset();
    const Board b = simtest::TakeCard();
    simtest::PortWrites(b, c.writes);
    const qvsim::BoardState s = qvsim::State(0);
    EXPECT_EQ(s.frequencies, c.frequencies) << c.what;
    EXPECT_EQ(s.program.size(), c.program) << c.what;
    EXPECT_EQ(s.running, c.running) << c.what;
    EXPECT_EQ(s.ignoredWrites, c.ignored) << c.what;
    // The record keeps ignored writes too, since it is taken before their meaning is judged.
    EXPECT_EQ(qvsim::Writes(0), c.writes) << c.what;
  }
}

// Opening a memory starts it again from its first word, and leaves the
// other memories alone.
TEST(SimBoardDecoding, ReopeningAMemoryStartsItAgain) {
  for (uint8_t target = 1; target <= 3; ++target) {
    qvsim::Reset();
    const Board b = simtest::TakeCard();
    auto load = [&](uint8_t t, uint8_t first) {
      // Sends one whole word whose top byte is `first`, so the word reads back as `first` shifted
      // left by 24.
      simtest::PortWrites(b, {{0, 0}, {2, 4}, {3, t}, {4, 0}, {6, first}, {6, 0}, {6, 0}, {6, 0}});
    };
    for (uint8_t t = 1; t <= 3; ++t) load(t, 0x10 * t);
    load(target, 0xAA);
    const qvsim::BoardState s = qvsim::State(0);
    // In the order of the load targets: 1 is the frequencies, 2 and 3 the two phase memories.
    const std::vector<uint32_t> memories[] = {s.frequencies, s.phases[0], s.phases[1]};
    for (uint8_t t = 1; t <= 3; ++t) {
      // One word is expected, not two: for target 2 its memory holds 0xAA000000 alone, while 1 and
      // 3 keep 0x10000000 and 0x30000000.
      const uint32_t word = (t == target ? 0xAAu : 0x10u * t) << 24;
      EXPECT_EQ(memories[t - 1], (std::vector<uint32_t>{word})) << int(target) << " " << int(t);
    }
  }
}

TEST(SimBoardDecoding, EachCardHasItsOwnBoard) {
  qvsim::Reset();
  qvsim::SetCards(
      {qvsim::DefaultCard(qvsim::Space0::kMemory, 0), qvsim::DefaultCard(qvsim::Space0::kIo, 1)});
  // Only the second card goes silent; the first keeps the default acknowledge.
  qvsim::SetAck(1, 0);
  const Board first = simtest::TakeCard(0);
  const Board second = simtest::TakeCard(1);
  EXPECT_TRUE(simtest::PortWrite(first, 0, 0));
  EXPECT_FALSE(simtest::PortWrite(second, 1, 0));  // never acknowledged, still received
  EXPECT_EQ(qvsim::Writes(0), (std::vector<PortWrite>{{0, 0}}));
  EXPECT_EQ(qvsim::Writes(1), (std::vector<PortWrite>{{1, 0}}));
  // An acknowledged write takes nine accesses; the 18 more are further polls that found no change.
  EXPECT_EQ(qvsim::Accesses(1).size(), 27u);
  EXPECT_TRUE(qvsim::Writes(2).empty());  // no such card
}

}  // namespace
