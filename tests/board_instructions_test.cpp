// Instruction encoding: the ten bytes of accepted instructions, the
// QV_ARGUMENT_OUT_OF_RANGE rejections, the instruction index and the two
// short forms.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "qv_board.h"

namespace qv::testing {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// (2^32 + 2) cycles at 100 MHz: the longest instruction, count 0xFFFFFFFF.
constexpr double kLongestNs = 42949672980.0;

// The defaults form an instruction that is accepted at 100 MHz, so a case that changes one field
// is accepted or rejected for that field alone. They encode to 01 01 FF, 00 00 00 and 05 F5 E0 FD.
struct Args {
  int selA = 0;
  int selB = 1;
  int flagB = 1;
  int selC = 0;
  int flagC = 1;
  int flags = 0x1FF;
  int opcode = 0;
  int operand = 0;
  double length = 1e9;
};

int Put(const Args &a) {
  return qv_put_instruction(a.selA, a.selB, a.flagB, a.selC, a.flagC, a.flags, a.opcode, a.operand,
                            a.length);
}

// T is deduced from both the member pointer and the value, so the two types must agree exactly:
// length needs 50.0, as the int 50 would not compile.
template <typename T>
Args With(T Args::*field, T value) {
  Args a;
  a.*field = value;
  return a;
}

// Opcode and operand are set together because the opcode decides the operand's range: 0x100000 is
// too large for opcode 0 but the largest for opcode 2.
Args OpcodeOperand(int opcode, int operand) {
  Args a;
  a.opcode = opcode;
  a.operand = operand;
  return a;
}

struct EncodingCase {
  std::string name;
  Args args;
  std::vector<PortWrite> bytes;
  double clockMhz = 100.0;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EncodingCase; without it a failure would print the parameter as raw bytes.
std::ostream &operator<<(std::ostream &os, const EncodingCase &c) {
  return os << c.name;
}

class Encoding : public BoardTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(Encoding, SendsControlOpcodeAndCountWords) {
  qv_define_clock(GetParam().clockMhz);
  ASSERT_EQ(qv_open_load(0), QV_OK);
  // Drops the writes that opening the load made, so that only the ten instruction bytes are
  // compared. The clock, and the index that the load set to 0, stay in force.
  ResetEntryPoints();
  EXPECT_EQ(Put(GetParam().args), 0);
  EXPECT_EQ(PortWrites(), GetParam().bytes);
}

// In selectors_in_their_nibbles, 0xA and 0x5 make the byte 0xA5. Then sel_c 3 takes the high
// nibble, flag_b 0 sets bit 11 and flags 0x155 give the rest: 0x39, 0x55. The operand 0x54321 sits
// above the opcode 1: 0x54, 0x32, 0x11. The length 1e9 ns at 100 MHz is 100000000 cycles, and less
// 3 that is the count 0x05F5E0FD, high byte first.
INSTANTIATE_TEST_SUITE_P(
    Instructions, Encoding,
    ::testing::Values(
        EncodingCase{"first_of_program", Args{0, 1, 1, 0, 1, 0x1FF, 0, 0, 1e9},
                     Data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"opcode_6", Args{0, 1, 1, 0, 1, 0, 6, 0, 1e9},
                     Data({0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"flags_zero_set_bits_11_and_10", Args{0, 0, 0, 0, 0, 0, 0, 0, 1e9},
                     Data({0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"selectors_in_their_nibbles",
                     Args{0xA, 0x5, 0, 0x3, 1, 0x155, 1, 0x54321, 1e9},
                     Data({0xA5, 0x39, 0x55, 0x54, 0x32, 0x11, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"flag_c_zero_sets_bit_10", Args{0xA, 0x5, 1, 0x3, 0, 0x155, 1, 0, 1e9},
                     Data({0xA5, 0x35, 0x55, 0x00, 0x00, 0x01, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"every_field_at_its_maximum", Args{15, 15, 1, 15, 1, 0x3FF, 8, 0xFFFFF, 50},
                     Data({0xFF, 0xF3, 0xFF, 0xFF, 0xFF, 0xF8, 0x00, 0x00, 0x00, 0x02})},
        EncodingCase{"opcode_2_sends_operand_less_1", OpcodeOperand(2, 1),
                     Data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x02, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"opcode_2_largest_operand", Args{0, 1, 1, 0, 1, 0x1FF, 2, 0x100000, 1e9},
                     Data({0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xF2, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"opcode_7_smallest_operand", Args{0, 1, 1, 0, 1, 0x1FF, 7, 2, 1e9},
                     Data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x07, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"opcode_7_largest_operand", Args{0, 1, 1, 0, 1, 0x1FF, 7, 0x100001, 1e9},
                     Data({0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xF7, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"shortest_length", With(&Args::length, 50.0),
                     Data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02})},
        EncodingCase{"length_2000", With(&Args::length, 2000.0),
                     Data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC5})},
        EncodingCase{"longest_length", With(&Args::length, kLongestNs),
                     Data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})},
        // A fraction of a cycle is truncated: 51.9 ns is 5.19 cycles, count 2.
        EncodingCase{"count_truncated", With(&Args::length, 51.9),
                     Data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02})},
        // Lengths whose count depends on each double operation being rounded
        // once: with x87 extended precision the first gives a count below 2
        // (rejected) and the second a count of 6.
        EncodingCase{"count_rounded_up_to_2", With(&Args::length, 49.999999999999993),
                     Data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02})},
        EncodingCase{"count_rounded_up_to_7", With(&Args::length, 99.999999999999986),
                     Data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07})},
        // Nothing but the count is checked: a negative clock and length give a
        // positive count.
        EncodingCase{"negative_clock_and_length", With(&Args::length, -1e9),
                     Data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x05, 0xF5, 0xE0, 0xFD}), -100.0}),
    [](const auto &info) { return info.param.name; });

struct RejectionCase {
  std::string name;
  Args args;
  double clockMhz = 100.0;
};

std::ostream &operator<<(std::ostream &os, const RejectionCase &c) {
  return os << c.name;
}

class Rejection : public BoardTest, public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(Rejection, ReturnsMinus99WithoutWritingOrCounting) {
  qv_define_clock(GetParam().clockMhz);
  // A preset other than 0 shows up a reset as well as an increment; the rejected call must leave
  // it as it is.
  board::settings.instruction_count = 3;
  EXPECT_EQ(Put(GetParam().args), QV_ARGUMENT_OUT_OF_RANGE);
  EXPECT_TRUE(PortWrites().empty());
  EXPECT_EQ(board::settings.instruction_count, 3);
}

std::vector<RejectionCase> Rejections() {
  std::vector<RejectionCase> cases;
  const auto add = [&](const std::string &name, const Args &args, double clock = 100.0) {
    cases.push_back({name, args, clock});
  };
  const std::vector<std::pair<std::string, int Args::*>> selectors{
      {"sel_a", &Args::selA}, {"sel_b", &Args::selB}, {"sel_c", &Args::selC}};
  for (const auto &[name, field] : selectors) {
    // 16 is the first value that no longer fits in four bits. Masked instead of checked, 16 would
    // pass as 0 and -1 as 15.
    add(name + "_16", With(field, 16));
    add(name + "_minus_1", With(field, -1));
    add(name + "_int_min", With(field, INT_MIN));
    add(name + "_int_max", With(field, INT_MAX));
  }
  const std::vector<std::pair<std::string, int Args::*>> flags{{"flag_b", &Args::flagB},
                                                               {"flag_c", &Args::flagC}};
  for (const auto &[name, field] : flags) {
    add(name + "_2", With(field, 2));
    add(name + "_minus_1", With(field, -1));
    add(name + "_int_min", With(field, INT_MIN));
    add(name + "_int_max", With(field, INT_MAX));
  }
  // Flags fill bits 9 to 0 of the control word, so 0x3FF is the last accepted value; 0x400 would
  // land on bit 10, which flag_c governs.
  add("flags_0x400", With(&Args::flags, 0x400));
  add("flags_minus_1", With(&Args::flags, -1));
  add("flags_int_min", With(&Args::flags, INT_MIN));
  add("flags_int_max", With(&Args::flags, INT_MAX));
  add("opcode_9", With(&Args::opcode, 9));
  add("opcode_minus_1", With(&Args::opcode, -1));
  add("opcode_int_min", With(&Args::opcode, INT_MIN));
  add("opcode_int_max", With(&Args::opcode, INT_MAX));
  add("opcode_0_operand_0x100000", OpcodeOperand(0, 0x100000));
  add("opcode_0_operand_minus_1", OpcodeOperand(0, -1));
  add("opcode_0_operand_int_min", OpcodeOperand(0, INT_MIN));
  add("opcode_0_operand_int_max", OpcodeOperand(0, INT_MAX));
  // Opcode 2 sends the operand less 1, so its range moves up by one: 0 would be sent as -1, and
  // 0x100001 as 0x100000, which needs 21 bits.
  add("opcode_2_operand_0", OpcodeOperand(2, 0));
  add("opcode_2_operand_0x100001", OpcodeOperand(2, 0x100001));
  add("opcode_2_operand_int_min", OpcodeOperand(2, INT_MIN));
  // Opcode 7 sends the operand less 2, which gives a range of 2 to 0x100001. INT_MIN less 2 does
  // not fit in an int, so a subtraction done in int before the check would overflow.
  add("opcode_7_operand_1", OpcodeOperand(7, 1));
  add("opcode_7_operand_0x100002", OpcodeOperand(7, 0x100002));
  add("opcode_7_operand_int_min", OpcodeOperand(7, INT_MIN));
  add("opcode_7_operand_int_max", OpcodeOperand(7, INT_MAX));
  // 49.99 ns at 100 MHz is 4.999 cycles; less 3 that leaves 1.999, under the smallest count of 2.
  add("length_49_99", With(&Args::length, 49.99));
  // 42949672990 ns is 4294967299 cycles, and less 3 that is 2^32, one more than the 32-bit count
  // can hold.
  add("length_one_cycle_beyond_longest", With(&Args::length, kLongestNs + 10.0));
  add("length_zero", With(&Args::length, 0.0));
  add("length_negative", With(&Args::length, -50.0));
  // Ordered comparisons with NaN are false, so a check that only asks whether the count is too
  // small or too large would let it through; the check has to ask whether the count is in range.
  add("length_nan", With(&Args::length, kNaN));
  add("length_inf", With(&Args::length, kInf));
  add("length_minus_inf", With(&Args::length, -kInf));
  // Converting a double to an integer type that cannot hold it is undefined, so the range check
  // has to come before the conversion to a 32-bit count.
  add("length_1e300", With(&Args::length, 1e300));
  add("length_minus_1e300", With(&Args::length, -1e300));
  add("length_dbl_max", With(&Args::length, DBL_MAX));
  add("length_minus_dbl_max", With(&Args::length, -DBL_MAX));
  // Degenerate clocks: the count is -3, an infinity or NaN.
  add("clock_0", Args{}, 0.0);
  // Infinity times 0 is NaN, here and with the factors swapped in clock_inf_length_0.
  add("clock_0_length_inf", With(&Args::length, kInf), 0.0);
  add("clock_inf", Args{}, kInf);
  add("clock_inf_length_0", With(&Args::length, 0.0), kInf);
  add("clock_nan", Args{}, kNaN);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Instructions, Rejection, ::testing::ValuesIn(Rejections()),
                         [](const auto &info) { return info.param.name; });

using InstructionIndex = BoardTest;

TEST_F(InstructionIndex, CountsWholeInstructionsFromTheProgramLoad) {
  qv_define_clock(100.0);
  qv_open_load(0);
  EXPECT_EQ(Put(Args{}), 0);
  EXPECT_EQ(Put(Args{}), 1);
  EXPECT_EQ(Put(Args{}), 2);
  // Other loads leave the index alone; a program load starts it over.
  qv_open_load(1);
  EXPECT_EQ(Put(Args{}), 3);
  qv_open_load(0);
  EXPECT_EQ(Put(Args{}), 0);
}

TEST_F(InstructionIndex, FailedInstructionLeavesItsIndexToTheNext) {
  qv_define_clock(100.0);
  EXPECT_EQ(Put(Args{}), 0);
  // The first instruction has already made ten writes, so position 5 counts from here: the fifth
  // byte of the second instruction. The failure strikes once, and the third call succeeds with the
  // index that the second did not use up.
  FailWrite(5, QVX17HW_NOT_ACKNOWLEDGED);
  EXPECT_EQ(Put(Args{}), QVX17HW_NOT_ACKNOWLEDGED);
  EXPECT_EQ(Put(Args{}), 1);
}

TEST_F(InstructionIndex, SaturatesInsteadOfTurningNegative) {
  qv_define_clock(100.0);
  // The first call returns the preset and raises the index to INT_MAX, where it stays, since
  // raising it further would overflow an int. From there on, instructions share one index.
  board::settings.instruction_count = INT_MAX - 1;
  EXPECT_EQ(Put(Args{}), INT_MAX - 1);
  EXPECT_EQ(Put(Args{}), INT_MAX);
  EXPECT_EQ(Put(Args{}), INT_MAX);
  EXPECT_EQ(board::settings.instruction_count, INT_MAX);
}

// The short forms fix some arguments and hand the rest on, validation
// included.
struct ShortFormCase {
  std::string name;
  int (*call)();
  int result;
  std::vector<PortWrite> bytes;
};

std::ostream &operator<<(std::ostream &os, const ShortFormCase &c) {
  return os << c.name;
}

class ShortForm : public BoardTest, public ::testing::WithParamInterface<ShortFormCase> {};

TEST_P(ShortForm, FixesItsArguments) {
  qv_define_clock(100.0);
  // No program load is opened, so the accepted cases return the index 0 that each test starts
  // with.
  EXPECT_EQ(GetParam().call(), GetParam().result);
  EXPECT_EQ(PortWrites(), GetParam().bytes);
}

// qv_put_timing puts nothing but the flags in the control word: 0x3FF gives 00 03 FF, with bits 11
// and 10 clear, as flag_b and flag_c at 1 would leave them. qv_put_instruction_ab takes no sel_c
// or flag_c: 15, 15, flag_b 0 and flags 0x3FF give 0xFF, then 8 for bit 11 plus 3, so 0x0B, then
// 0xFF. The opcode still adjusts the operand, so 0x100000 goes out as 0xFFFFF for opcode 2.
INSTANTIATE_TEST_SUITE_P(
    Instructions, ShortForm,
    ::testing::Values(
        ShortFormCase{"timing_control_word_is_flags", [] { return qv_put_timing(0x3FF, 0, 0, 50); },
                      0, Data({0x00, 0x03, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02})},
        ShortFormCase{"timing_adjusts_operand", [] { return qv_put_timing(0, 2, 0x100000, 2000); },
                      0, Data({0x00, 0x00, 0x00, 0xFF, 0xFF, 0xF2, 0x00, 0x00, 0x00, 0xC5})},
        ShortFormCase{"ab_leaves_sel_c_and_bit_10_clear",
                      [] { return qv_put_instruction_ab(15, 15, 0, 0x3FF, 8, 0xFFFFF, 2000); }, 0,
                      Data({0xFF, 0x0B, 0xFF, 0xFF, 0xFF, 0xF8, 0x00, 0x00, 0x00, 0xC5})},
        ShortFormCase{"ab_flag_b_1", [] { return qv_put_instruction_ab(1, 2, 1, 0, 0, 0, 50); }, 0,
                      Data({0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02})},
        ShortFormCase{"ab_rejects_flag_b_2",
                      [] { return qv_put_instruction_ab(0, 0, 2, 0, 0, 0, 50); },
                      QV_ARGUMENT_OUT_OF_RANGE,
                      {}},
        ShortFormCase{"ab_rejects_sel_a_16",
                      [] { return qv_put_instruction_ab(16, 0, 0, 0, 0, 0, 50); },
                      QV_ARGUMENT_OUT_OF_RANGE,
                      {}},
        ShortFormCase{"timing_rejects_flags_0x400",
                      [] { return qv_put_timing(0x400, 0, 0, 50); },
                      QV_ARGUMENT_OUT_OF_RANGE,
                      {}},
        ShortFormCase{"timing_rejects_opcode_9",
                      [] { return qv_put_timing(0, 9, 0, 50); },
                      QV_ARGUMENT_OUT_OF_RANGE,
                      {}},
        ShortFormCase{"timing_rejects_nan_length",
                      [] { return qv_put_timing(0, 0, 0, kNaN); },
                      QV_ARGUMENT_OUT_OF_RANGE,
                      {}}),
    [](const auto &info) { return info.param.name; });

// The bulk writer: the same port writes as one qv_put_instruction per entry,
// but a list with any bad entry writes nothing.
class InstructionList : public BoardTest {
 protected:
  static qv_instruction Entry(const Args &a) {
    return {a.selA, a.selB, a.flagB, a.selC, a.flagC, a.flags, a.opcode, a.operand, a.length};
  }

  // Entries that differ in every field, all accepted at 100 MHz.
  static std::vector<qv_instruction> Varied(int count) {
    std::vector<qv_instruction> list;
    for (int n = 0; n < count; ++n) {
      // Each entry has to pass validation: 2 is the smallest operand that opcode 7 takes, and 50.0
      // the shortest length at 100 MHz. For n = 5 the entry is 5, 2, 1, 1, 0, 0xB9, 5, 57, 100.0,
      // which gives a count of 7.
      list.push_back({n & 15, (n >> 1) & 15, n & 1, (n >> 2) & 15, (n >> 1) & 1, (n * 37) & 0x3FF,
                      n % 9, 2 + n * 11, 50.0 + 10.0 * n});
    }
    return list;
  }

  void SetUp() override {
    BoardTest::SetUp();
    qv_define_clock(100.0);
  }
};

TEST_F(InstructionList, WritesWhatSingleCallsWriteAndReturnsTheFirstIndex) {
  const std::vector<qv_instruction> list = Varied(12);
  std::vector<int> singleIndexes;
  for (const qv_instruction &i : list) {
    singleIndexes.push_back(qv_put_instruction(i.sel_a, i.sel_b, i.flag_b, i.sel_c, i.flag_c,
                                               i.flags, i.opcode, i.operand, i.length));
  }
  // Copied before ResetEntryPoints clears the record. These 120 writes, ten for each of the 12
  // entries, are what the bulk call has to reproduce.
  const std::vector<PortWrite> singles = PortWrites();
  ASSERT_EQ(singleIndexes.front(), 0);
  ASSERT_EQ(singles.size(), 120u);

  // A start other than 0 tells the returned first index, 5, from a plain success code; 5 plus 12
  // entries then gives 17.
  board::settings.instruction_count = 5;
  ResetEntryPoints();
  int stoppedAt = -1;
  EXPECT_EQ(qv_put_instructions(list.data(), static_cast<int>(list.size()), &stoppedAt), 5);
  EXPECT_EQ(stoppedAt, 12);
  EXPECT_EQ(PortWrites(), singles);
  EXPECT_EQ(board::settings.instruction_count, 17);
}

// The whole list is validated before the first byte goes out. Checked entry by entry, a bad entry
// at position 3 would be found only after thirty writes, with part of the list already on the
// board.
TEST_F(InstructionList, AnyBadEntryWritesNothing) {
  struct Case {
    const char *name;
    int position;
    Args bad;
  };
  const Case cases[] = {
      {"first_sel_a", 0, With(&Args::selA, 16)},
      {"middle_flag_c", 3, With(&Args::flagC, 2)},
      {"last_operand", 5, OpcodeOperand(2, 0)},
      {"last_length", 5, With(&Args::length, 49.99)},
      {"middle_nan_length", 2, With(&Args::length, kNaN)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResetEntryPoints();
    board::settings.instruction_count = 7;
    std::vector<qv_instruction> list = Varied(6);
    list[static_cast<std::size_t>(c.position)] = Entry(c.bad);
    int stoppedAt = -1;
    EXPECT_EQ(qv_put_instructions(list.data(), 6, &stoppedAt), QV_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(stoppedAt, c.position);
    EXPECT_TRUE(PortWrites().empty());
    EXPECT_EQ(board::settings.instruction_count, 7);
  }
}

TEST_F(InstructionList, FailedWriteStopsAtItsEntryAfterCountingTheOnesBefore) {
  const std::vector<qv_instruction> list = Varied(4);
  FailWrite(25, QVX17HW_NOT_ACKNOWLEDGED);  // the fifth byte of the third entry
  int stoppedAt = -1;
  EXPECT_EQ(qv_put_instructions(list.data(), 4, &stoppedAt), QVX17HW_NOT_ACKNOWLEDGED);
  EXPECT_EQ(stoppedAt, 2);
  // The failed write is recorded too: two whole entries make 20 writes, then come four that
  // succeed and the one that fails.
  EXPECT_EQ(PortWrites().size(), 25u);
  EXPECT_EQ(board::settings.instruction_count, 2);
}

TEST_F(InstructionList, EmptyNegativeAndMissingLists) {
  board::settings.instruction_count = 9;
  int stoppedAt = -1;
  // Nothing to send: the index the next instruction will get.
  EXPECT_EQ(qv_put_instructions(nullptr, 0, &stoppedAt), 9);
  EXPECT_EQ(stoppedAt, 0);
  stoppedAt = -1;
  EXPECT_EQ(qv_put_instructions(nullptr, 3, &stoppedAt), QV_ARGUMENT_OUT_OF_RANGE);
  EXPECT_EQ(stoppedAt, 0);
  const std::vector<qv_instruction> list = Varied(1);
  stoppedAt = -1;
  EXPECT_EQ(qv_put_instructions(list.data(), -1, &stoppedAt), QV_ARGUMENT_OUT_OF_RANGE);
  EXPECT_EQ(stoppedAt, 0);
  // The position is optional.
  EXPECT_EQ(qv_put_instructions(list.data(), 1, nullptr), 9);
  // Only the last call wrote anything, one entry of ten bytes; the empty and refused calls left
  // the index at 9.
  EXPECT_EQ(PortWrites().size(), 10u);
  EXPECT_EQ(board::settings.instruction_count, 10);
}

TEST_F(InstructionList, IndexSaturatesAsForSingleCalls) {
  board::settings.instruction_count = INT_MAX - 1;
  const std::vector<qv_instruction> list = Varied(3);
  // Three entries would take the index to INT_MAX + 2, so it stops at INT_MAX, while the return
  // value is still the index of the first entry.
  EXPECT_EQ(qv_put_instructions(list.data(), 3, nullptr), INT_MAX - 1);
  EXPECT_EQ(board::settings.instruction_count, INT_MAX);
}

}  // namespace
}  // namespace qv::testing
