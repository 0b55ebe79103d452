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

struct Args {
  int sel_a = 0;
  int sel_b = 1;
  int flag_b = 1;
  int sel_c = 0;
  int flag_c = 1;
  int flags = 0x1FF;
  int opcode = 0;
  int operand = 0;
  double length = 1e9;
};

int put(const Args &a) {
  return qv_put_instruction(a.sel_a, a.sel_b, a.flag_b, a.sel_c, a.flag_c, a.flags, a.opcode,
                            a.operand, a.length);
}

template <typename T>
Args with(T Args::*field, T value) {
  Args a;
  a.*field = value;
  return a;
}

Args opcode_operand(int opcode, int operand) {
  Args a;
  a.opcode = opcode;
  a.operand = operand;
  return a;
}

struct EncodingCase {
  std::string name;
  Args args;
  std::vector<PortWrite> bytes;
  double clock_mhz = 100.0;
};

std::ostream &operator<<(std::ostream &os, const EncodingCase &c) {
  return os << c.name;
}

class Encoding : public BoardTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(Encoding, SendsControlOpcodeAndCountWords) {
  qv_define_clock(GetParam().clock_mhz);
  ASSERT_EQ(qv_open_load(0), QV_OK);
  reset_entry_points();
  EXPECT_EQ(put(GetParam().args), 0);
  EXPECT_EQ(port_writes(), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Instructions, Encoding,
    ::testing::Values(
        EncodingCase{"first_of_program", Args{0, 1, 1, 0, 1, 0x1FF, 0, 0, 1e9},
                     data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"opcode_6", Args{0, 1, 1, 0, 1, 0, 6, 0, 1e9},
                     data({0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"flags_zero_set_bits_11_and_10", Args{0, 0, 0, 0, 0, 0, 0, 0, 1e9},
                     data({0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"selectors_in_their_nibbles",
                     Args{0xA, 0x5, 0, 0x3, 1, 0x155, 1, 0x54321, 1e9},
                     data({0xA5, 0x39, 0x55, 0x54, 0x32, 0x11, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"flag_c_zero_sets_bit_10", Args{0xA, 0x5, 1, 0x3, 0, 0x155, 1, 0, 1e9},
                     data({0xA5, 0x35, 0x55, 0x00, 0x00, 0x01, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"every_field_at_its_maximum", Args{15, 15, 1, 15, 1, 0x3FF, 8, 0xFFFFF, 50},
                     data({0xFF, 0xF3, 0xFF, 0xFF, 0xFF, 0xF8, 0x00, 0x00, 0x00, 0x02})},
        EncodingCase{"opcode_2_sends_operand_less_1", opcode_operand(2, 1),
                     data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x02, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"opcode_2_largest_operand", Args{0, 1, 1, 0, 1, 0x1FF, 2, 0x100000, 1e9},
                     data({0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xF2, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"opcode_7_smallest_operand", Args{0, 1, 1, 0, 1, 0x1FF, 7, 2, 1e9},
                     data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x07, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"opcode_7_largest_operand", Args{0, 1, 1, 0, 1, 0x1FF, 7, 0x100001, 1e9},
                     data({0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xF7, 0x05, 0xF5, 0xE0, 0xFD})},
        EncodingCase{"shortest_length", with(&Args::length, 50.0),
                     data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02})},
        EncodingCase{"length_2000", with(&Args::length, 2000.0),
                     data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC5})},
        EncodingCase{"longest_length", with(&Args::length, kLongestNs),
                     data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})},
        // A fraction of a cycle is truncated: 51.9 ns is 5.19 cycles, count 2.
        EncodingCase{"count_truncated", with(&Args::length, 51.9),
                     data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02})},
        // Lengths whose count depends on each double operation being rounded
        // once: with x87 extended precision the first gives a count below 2
        // (rejected) and the second a count of 6.
        EncodingCase{"count_rounded_up_to_2", with(&Args::length, 49.999999999999993),
                     data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02})},
        EncodingCase{"count_rounded_up_to_7", with(&Args::length, 99.999999999999986),
                     data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07})},
        // Nothing but the count is checked: a negative clock and length give a
        // positive count.
        EncodingCase{"negative_clock_and_length", with(&Args::length, -1e9),
                     data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x05, 0xF5, 0xE0, 0xFD}), -100.0}),
    [](const auto &info) { return info.param.name; });

struct RejectionCase {
  std::string name;
  Args args;
  double clock_mhz = 100.0;
};

std::ostream &operator<<(std::ostream &os, const RejectionCase &c) {
  return os << c.name;
}

class Rejection : public BoardTest, public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(Rejection, ReturnsMinus99WithoutWritingOrCounting) {
  qv_define_clock(GetParam().clock_mhz);
  board::settings.instruction_count = 3;
  EXPECT_EQ(put(GetParam().args), QV_ARGUMENT_OUT_OF_RANGE);
  EXPECT_TRUE(port_writes().empty());
  EXPECT_EQ(board::settings.instruction_count, 3);
}

std::vector<RejectionCase> rejections() {
  std::vector<RejectionCase> cases;
  const auto add = [&](const std::string &name, const Args &args, double clock = 100.0) {
    cases.push_back({name, args, clock});
  };
  const std::vector<std::pair<std::string, int Args::*>> selectors{
      {"sel_a", &Args::sel_a}, {"sel_b", &Args::sel_b}, {"sel_c", &Args::sel_c}};
  for (const auto &[name, field] : selectors) {
    add(name + "_16", with(field, 16));
    add(name + "_minus_1", with(field, -1));
    add(name + "_int_min", with(field, INT_MIN));
    add(name + "_int_max", with(field, INT_MAX));
  }
  const std::vector<std::pair<std::string, int Args::*>> flags{{"flag_b", &Args::flag_b},
                                                               {"flag_c", &Args::flag_c}};
  for (const auto &[name, field] : flags) {
    add(name + "_2", with(field, 2));
    add(name + "_minus_1", with(field, -1));
    add(name + "_int_min", with(field, INT_MIN));
    add(name + "_int_max", with(field, INT_MAX));
  }
  add("flags_0x400", with(&Args::flags, 0x400));
  add("flags_minus_1", with(&Args::flags, -1));
  add("flags_int_min", with(&Args::flags, INT_MIN));
  add("flags_int_max", with(&Args::flags, INT_MAX));
  add("opcode_9", with(&Args::opcode, 9));
  add("opcode_minus_1", with(&Args::opcode, -1));
  add("opcode_int_min", with(&Args::opcode, INT_MIN));
  add("opcode_int_max", with(&Args::opcode, INT_MAX));
  add("opcode_0_operand_0x100000", opcode_operand(0, 0x100000));
  add("opcode_0_operand_minus_1", opcode_operand(0, -1));
  add("opcode_0_operand_int_min", opcode_operand(0, INT_MIN));
  add("opcode_0_operand_int_max", opcode_operand(0, INT_MAX));
  add("opcode_2_operand_0", opcode_operand(2, 0));
  add("opcode_2_operand_0x100001", opcode_operand(2, 0x100001));
  add("opcode_2_operand_int_min", opcode_operand(2, INT_MIN));
  add("opcode_7_operand_1", opcode_operand(7, 1));
  add("opcode_7_operand_0x100002", opcode_operand(7, 0x100002));
  add("opcode_7_operand_int_min", opcode_operand(7, INT_MIN));
  add("opcode_7_operand_int_max", opcode_operand(7, INT_MAX));
  add("length_49_99", with(&Args::length, 49.99));
  add("length_one_cycle_beyond_longest", with(&Args::length, kLongestNs + 10.0));
  add("length_zero", with(&Args::length, 0.0));
  add("length_negative", with(&Args::length, -50.0));
  add("length_nan", with(&Args::length, kNaN));
  add("length_inf", with(&Args::length, kInf));
  add("length_minus_inf", with(&Args::length, -kInf));
  add("length_1e300", with(&Args::length, 1e300));
  add("length_minus_1e300", with(&Args::length, -1e300));
  add("length_dbl_max", with(&Args::length, DBL_MAX));
  add("length_minus_dbl_max", with(&Args::length, -DBL_MAX));
  // Degenerate clocks: the count is -3, an infinity or NaN.
  add("clock_0", Args{}, 0.0);
  add("clock_0_length_inf", with(&Args::length, kInf), 0.0);
  add("clock_inf", Args{}, kInf);
  add("clock_inf_length_0", with(&Args::length, 0.0), kInf);
  add("clock_nan", Args{}, kNaN);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Instructions, Rejection, ::testing::ValuesIn(rejections()),
                         [](const auto &info) { return info.param.name; });

using InstructionIndex = BoardTest;

TEST_F(InstructionIndex, CountsWholeInstructionsFromTheProgramLoad) {
  qv_define_clock(100.0);
  qv_open_load(0);
  EXPECT_EQ(put(Args{}), 0);
  EXPECT_EQ(put(Args{}), 1);
  EXPECT_EQ(put(Args{}), 2);
  // Other loads leave the index alone; a program load starts it over.
  qv_open_load(1);
  EXPECT_EQ(put(Args{}), 3);
  qv_open_load(0);
  EXPECT_EQ(put(Args{}), 0);
}

TEST_F(InstructionIndex, FailedInstructionLeavesItsIndexToTheNext) {
  qv_define_clock(100.0);
  EXPECT_EQ(put(Args{}), 0);
  fail_write(5, QVX17HW_NOT_ACKNOWLEDGED);
  EXPECT_EQ(put(Args{}), QVX17HW_NOT_ACKNOWLEDGED);
  EXPECT_EQ(put(Args{}), 1);
}

TEST_F(InstructionIndex, SaturatesInsteadOfTurningNegative) {
  qv_define_clock(100.0);
  board::settings.instruction_count = INT_MAX - 1;
  EXPECT_EQ(put(Args{}), INT_MAX - 1);
  EXPECT_EQ(put(Args{}), INT_MAX);
  EXPECT_EQ(put(Args{}), INT_MAX);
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
  EXPECT_EQ(GetParam().call(), GetParam().result);
  EXPECT_EQ(port_writes(), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Instructions, ShortForm,
    ::testing::Values(
        ShortFormCase{"timing_control_word_is_flags", [] { return qv_put_timing(0x3FF, 0, 0, 50); },
                      0, data({0x00, 0x03, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02})},
        ShortFormCase{"timing_adjusts_operand", [] { return qv_put_timing(0, 2, 0x100000, 2000); },
                      0, data({0x00, 0x00, 0x00, 0xFF, 0xFF, 0xF2, 0x00, 0x00, 0x00, 0xC5})},
        ShortFormCase{"ab_leaves_sel_c_and_bit_10_clear",
                      [] { return qv_put_instruction_ab(15, 15, 0, 0x3FF, 8, 0xFFFFF, 2000); }, 0,
                      data({0xFF, 0x0B, 0xFF, 0xFF, 0xFF, 0xF8, 0x00, 0x00, 0x00, 0xC5})},
        ShortFormCase{"ab_flag_b_1", [] { return qv_put_instruction_ab(1, 2, 1, 0, 0, 0, 50); }, 0,
                      data({0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02})},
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
  static qv_instruction entry(const Args &a) {
    return {a.sel_a, a.sel_b, a.flag_b, a.sel_c, a.flag_c, a.flags, a.opcode, a.operand, a.length};
  }

  // Entries that differ in every field, all accepted at 100 MHz.
  static std::vector<qv_instruction> varied(int count) {
    std::vector<qv_instruction> list;
    for (int n = 0; n < count; ++n) {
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
  const std::vector<qv_instruction> list = varied(12);
  std::vector<int> single_indexes;
  for (const qv_instruction &i : list) {
    single_indexes.push_back(qv_put_instruction(i.sel_a, i.sel_b, i.flag_b, i.sel_c, i.flag_c,
                                                i.flags, i.opcode, i.operand, i.length));
  }
  const std::vector<PortWrite> singles = port_writes();
  ASSERT_EQ(single_indexes.front(), 0);
  ASSERT_EQ(singles.size(), 120u);

  board::settings.instruction_count = 5;
  reset_entry_points();
  int stopped_at = -1;
  EXPECT_EQ(qv_put_instructions(list.data(), static_cast<int>(list.size()), &stopped_at), 5);
  EXPECT_EQ(stopped_at, 12);
  EXPECT_EQ(port_writes(), singles);
  EXPECT_EQ(board::settings.instruction_count, 17);
}

TEST_F(InstructionList, AnyBadEntryWritesNothing) {
  struct Case {
    const char *name;
    int position;
    Args bad;
  };
  const Case cases[] = {
      {"first_sel_a", 0, with(&Args::sel_a, 16)},
      {"middle_flag_c", 3, with(&Args::flag_c, 2)},
      {"last_operand", 5, opcode_operand(2, 0)},
      {"last_length", 5, with(&Args::length, 49.99)},
      {"middle_nan_length", 2, with(&Args::length, kNaN)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_entry_points();
    board::settings.instruction_count = 7;
    std::vector<qv_instruction> list = varied(6);
    list[static_cast<std::size_t>(c.position)] = entry(c.bad);
    int stopped_at = -1;
    EXPECT_EQ(qv_put_instructions(list.data(), 6, &stopped_at), QV_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(stopped_at, c.position);
    EXPECT_TRUE(port_writes().empty());
    EXPECT_EQ(board::settings.instruction_count, 7);
  }
}

TEST_F(InstructionList, FailedWriteStopsAtItsEntryAfterCountingTheOnesBefore) {
  const std::vector<qv_instruction> list = varied(4);
  fail_write(25, QVX17HW_NOT_ACKNOWLEDGED);  // the fifth byte of the third entry
  int stopped_at = -1;
  EXPECT_EQ(qv_put_instructions(list.data(), 4, &stopped_at), QVX17HW_NOT_ACKNOWLEDGED);
  EXPECT_EQ(stopped_at, 2);
  EXPECT_EQ(port_writes().size(), 25u);
  EXPECT_EQ(board::settings.instruction_count, 2);
}

TEST_F(InstructionList, EmptyNegativeAndMissingLists) {
  board::settings.instruction_count = 9;
  int stopped_at = -1;
  // Nothing to send: the index the next instruction will get.
  EXPECT_EQ(qv_put_instructions(nullptr, 0, &stopped_at), 9);
  EXPECT_EQ(stopped_at, 0);
  stopped_at = -1;
  EXPECT_EQ(qv_put_instructions(nullptr, 3, &stopped_at), QV_ARGUMENT_OUT_OF_RANGE);
  EXPECT_EQ(stopped_at, 0);
  const std::vector<qv_instruction> list = varied(1);
  stopped_at = -1;
  EXPECT_EQ(qv_put_instructions(list.data(), -1, &stopped_at), QV_ARGUMENT_OUT_OF_RANGE);
  EXPECT_EQ(stopped_at, 0);
  // The position is optional.
  EXPECT_EQ(qv_put_instructions(list.data(), 1, nullptr), 9);
  EXPECT_EQ(port_writes().size(), 10u);
  EXPECT_EQ(board::settings.instruction_count, 10);
}

TEST_F(InstructionList, IndexSaturatesAsForSingleCalls) {
  board::settings.instruction_count = INT_MAX - 1;
  const std::vector<qv_instruction> list = varied(3);
  EXPECT_EQ(qv_put_instructions(list.data(), 3, nullptr), INT_MAX - 1);
  EXPECT_EQ(board::settings.instruction_count, INT_MAX);
}

}  // namespace
}  // namespace qv::testing
