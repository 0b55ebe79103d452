// The write sequences of every board operation, the stop rule, the ports that
// the port base gives, and the status read.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "qv_board.h"

namespace qv::testing {
namespace {

// How an operation changes the instruction index.
enum class IndexEffect {
  kNone,                  // leaves it alone
  kResetAfterFirstWrite,  // 0 once the first write has succeeded
  kRaisedWhenWhole,       // +1 once all ten bytes are written
};

// Not 0, so that a reset to 0 shows; it is also what an instruction accepted next returns.
constexpr int kPresetIndex = 5;  // index in force before each operation below

// successResult is what the operation returns when its writes all succeed: 0, or for an
// instruction its index, kPresetIndex.
struct Sequence {
  std::string name;
  int (*run)();
  std::vector<PortWrite> writes;  // all writes, in order
  int successResult;
  IndexEffect indexEffect;
};

std::ostream &operator<<(std::ostream &os, const Sequence &s) {
  return os << s.name;
}

// A load number outside 0 to 3 makes the first write only and still returns 0.
const std::vector<PortWrite> kOpenOnly{Reg(0, 0)};

// No case sets the clock, so the values rest on the 127 MHz in force when a test starts. 12.7 MHz
// is then a tenth of 2^32, 429496729.6, cut to 0x19999999; 1 degree is 2^32 / 360, cut to
// 0x00B60B60. In put_timing opcode 7 sends the operand 9 less 2, which makes the byte 0x77, and in
// put_instruction_ab opcode 2 sends 0x12345 as 0x12344.
std::vector<Sequence> Sequences() {
  return {
      {"open_load_0",
       [] { return qv_open_load(0); },
       {Reg(0, 0), Reg(2, 10), Reg(3, 0), Reg(4, 0)},
       0,
       IndexEffect::kResetAfterFirstWrite},
      {"open_load_1",
       [] { return qv_open_load(1); },
       {Reg(0, 0), Reg(2, 4), Reg(3, 1), Reg(4, 0)},
       0,
       IndexEffect::kNone},
      {"open_load_2",
       [] { return qv_open_load(2); },
       {Reg(0, 0), Reg(2, 4), Reg(3, 2), Reg(4, 0)},
       0,
       IndexEffect::kNone},
      {"open_load_3",
       [] { return qv_open_load(3); },
       {Reg(0, 0), Reg(2, 4), Reg(3, 3), Reg(4, 0)},
       0,
       IndexEffect::kNone},
      {"open_load_4", [] { return qv_open_load(4); }, kOpenOnly, 0, IndexEffect::kNone},
      {"open_load_7", [] { return qv_open_load(7); }, kOpenOnly, 0, IndexEffect::kNone},
      {"open_load_minus_1", [] { return qv_open_load(-1); }, kOpenOnly, 0, IndexEffect::kNone},
      {"open_load_int_min", [] { return qv_open_load(INT_MIN); }, kOpenOnly, 0, IndexEffect::kNone},
      {"open_load_int_max", [] { return qv_open_load(INT_MAX); }, kOpenOnly, 0, IndexEffect::kNone},
      {"put_frequency", [] { return qv_put_frequency(12.7); }, Data({0x19, 0x99, 0x99, 0x99}), 0,
       IndexEffect::kNone},
      {"put_phase", [] { return qv_put_phase(1.0); }, Data({0x00, 0xB6, 0x0B, 0x60}), 0,
       IndexEffect::kNone},
      {"close_load", [] { return qv_close_load(); }, {Reg(7, 0)}, 0, IndexEffect::kNone},
      {"run",
       [] { return qv_run(); },
       {Reg(0, 0), Reg(2, 0xFF), Reg(3, 0xFF), Reg(4, 0xFF), Reg(7, 0), Reg(1, 0)},
       0,
       IndexEffect::kNone},
      {"halt", [] { return qv_halt(); }, {Reg(0, 0)}, 0, IndexEffect::kNone},
      // 127 MHz: 1e9 ns is 127000000 cycles, count 0x0791DDBD.
      {"put_instruction", [] { return qv_put_instruction(0, 1, 1, 0, 1, 0x1FF, 0, 0, 1e9); },
       Data({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x07, 0x91, 0xDD, 0xBD}), kPresetIndex,
       IndexEffect::kRaisedWhenWhole},
      {"put_instruction_ab", [] { return qv_put_instruction_ab(3, 4, 0, 0x2A, 2, 0x12345, 1e9); },
       Data({0x34, 0x08, 0x2A, 0x12, 0x34, 0x42, 0x07, 0x91, 0xDD, 0xBD}), kPresetIndex,
       IndexEffect::kRaisedWhenWhole},
      {"put_timing", [] { return qv_put_timing(0x3FF, 7, 9, 1e9); },
       Data({0x00, 0x03, 0xFF, 0x00, 0x00, 0x77, 0x07, 0x91, 0xDD, 0xBD}), kPresetIndex,
       IndexEffect::kRaisedWhenWhole},
  };
}

class WriteSequence : public BoardTest, public ::testing::WithParamInterface<Sequence> {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // Set after the base SetUp, so that nothing done there can replace the preset.
    board::settings.instruction_count = kPresetIndex;
  }
};

TEST_P(WriteSequence, MakesEveryWriteInOrder) {
  const Sequence &s = GetParam();
  EXPECT_EQ(s.run(), s.successResult);
  EXPECT_EQ(PortWrites(), s.writes);
  const int expectedIndex = s.indexEffect == IndexEffect::kResetAfterFirstWrite ? 0
                            : s.indexEffect == IndexEffect::kRaisedWhenWhole    ? kPresetIndex + 1
                                                                                : kPresetIndex;
  EXPECT_EQ(board::settings.instruction_count, expectedIndex);
}

// Zero is success; any other result, positive ones included, ends the
// operation and comes back unchanged.
constexpr std::array<int, 4> kFailureCodes{QVX17HW_NO_CARD, QVX17HW_NOT_ACKNOWLEDGED, 1, INT_MIN};

TEST_P(WriteSequence, StopsAtEachFailedWriteAndReturnsItsResult) {
  const Sequence &s = GetParam();
  // Positions count from 1, as FailWrite takes them, so position is also the number of writes
  // attempted.
  for (std::size_t position = 1; position <= s.writes.size(); ++position) {
    for (const int code : kFailureCodes) {
      SCOPED_TRACE("write " + std::to_string(position) + " fails with " + std::to_string(code));
      // Each round needs an empty record and the preset index again, because the round before has
      // left its writes and perhaps a changed index.
      ResetEntryPoints();
      board::settings.instruction_count = kPresetIndex;
      FailWrite(position, code);

      EXPECT_EQ(s.run(), code);
      // The failing write is the last one recorded: if write 3 of qv_run fails, writes 1 to 3 are
      // expected and 4 to 6 must not happen.
      const std::vector<PortWrite> attempted(
          s.writes.begin(), s.writes.begin() + static_cast<std::ptrdiff_t>(position));
      EXPECT_EQ(PortWrites(), attempted);
      // Only qv_open_load(0) resets the index, right after its first write, so a failure at write
      // 1 leaves 5 and one at write 2, 3 or 4 leaves 0. An instruction that fails at any of its
      // ten bytes leaves 5.
      const bool reset = s.indexEffect == IndexEffect::kResetAfterFirstWrite && position > 1;
      EXPECT_EQ(board::settings.instruction_count, reset ? 0 : kPresetIndex);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, WriteSequence, ::testing::ValuesIn(Sequences()),
                         [](const auto &info) { return info.param.name; });

// Register r is the low 16 bits of port_base + r, for any base.
struct BaseCase {
  int base;
  std::array<std::uint16_t, 8> ports;  // of registers 0 to 7
};

std::ostream &operator<<(std::ostream &os, const BaseCase &c) {
  return os << "base " << c.base;
}

class PortBase : public BoardTest, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(PortBase, AddressesRegistersFromTheBase) {
  const BaseCase &c = GetParam();
  qv_use_port_base(c.base);
  // Changing the base touches no port; it takes effect with the next write.
  EXPECT_TRUE(PortWrites().empty());
  EXPECT_EQ(board::settings.port_base, c.base);

  // Together the two calls write to registers 0 to 4, 6 and 7; a phase of 0.0 makes the four data
  // bytes 0.
  qv_run();
  qv_put_phase(0.0);
  const auto port = [&](int r) { return c.ports[static_cast<std::size_t>(r)]; };
  const std::vector<PortWrite> expected{
      {port(0), 0}, {port(2), 0xFF}, {port(3), 0xFF}, {port(4), 0xFF}, {port(7), 0},
      {port(1), 0}, {port(6), 0},    {port(6), 0},    {port(6), 0},    {port(6), 0}};
  EXPECT_EQ(PortWrites(), expected);
}

// The port wraps at 16 bits: 0xFFFE + 2 is 0x10000, port 0x0000, and 0x12345 + 3 is 0x12348, port
// 0x2348. For INT_MAX the sum would overflow an int, which is undefined, so it has to be formed in
// unsigned arithmetic; its low 16 bits are then 0xFFFF for register 0 and 0 for register 1.
INSTANTIATE_TEST_SUITE_P(
    Settings, PortBase,
    ::testing::Values(
        BaseCase{0x340, {0x340, 0x341, 0x342, 0x343, 0x344, 0x345, 0x346, 0x347}},
        BaseCase{0, {0, 1, 2, 3, 4, 5, 6, 7}},
        BaseCase{0xFFFE, {0xFFFE, 0xFFFF, 0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005}},
        BaseCase{0x12345, {0x2345, 0x2346, 0x2347, 0x2348, 0x2349, 0x234A, 0x234B, 0x234C}},
        BaseCase{-1, {0xFFFF, 0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006}},
        BaseCase{INT_MAX, {0xFFFF, 0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006}},
        BaseCase{INT_MIN, {0, 1, 2, 3, 4, 5, 6, 7}}));

struct StatusCase {
  int base;
  int status;
};

std::ostream &operator<<(std::ostream &os, const StatusCase &c) {
  return os << "base " << c.base << ", status " << c.status;
}

class ReadStatus : public BoardTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ReadStatus, PassesZeroAndReturnsTheStatusUnchanged) {
  qv_use_port_base(GetParam().base);
  SetStatus(GetParam().status);
  EXPECT_EQ(qv_read_status(), GetParam().status);
  // Exactly one read, with 0 as its argument whatever the base is: the base plays no part in the
  // status read.
  EXPECT_EQ(InpArguments(), std::vector<int>{0});
  EXPECT_TRUE(PortWrites().empty());
}

// The statuses include error codes and both int extremes, so cutting the result to a byte would
// show.
INSTANTIATE_TEST_SUITE_P(Status, ReadStatus,
                         ::testing::Values(StatusCase{0x340, QVX17HW_OK},
                                           StatusCase{0x340, QVX17HW_NOT_ACKNOWLEDGED},
                                           StatusCase{0x300, 0x5A}, StatusCase{0xFFFE, INT_MIN},
                                           StatusCase{INT_MAX, INT_MAX},
                                           StatusCase{-1, QVX17HW_NO_CARD}));

}  // namespace
}  // namespace qv::testing
