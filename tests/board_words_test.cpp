// Frequency and phase words, the double-to-word conversion and the clock
// setting. The words are checked as the bytes that reach the data register.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>

#include "board_fixture.h"
#include "qv_board.h"
#include "words.h"

namespace qv::testing {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2^63 is a power of two, so the double holds it exactly. It is the first value too large for
// int64, while -2^63 is still the smallest int64, so the two ends of the range need different
// cases.
constexpr double kTwoPow63 = 9223372036854775808.0;

struct QuotientCase {
  double q;
  std::uint32_t word;
};

std::ostream &operator<<(std::ostream &os, const QuotientCase &c) {
  return os << "q " << Shortest(c.q);
}

class WordFromQuotient : public ::testing::TestWithParam<QuotientCase> {};

// Truncation goes toward zero, so -0.999 gives 0 where rounding down would give 0xFFFFFFFF. Then
// only the low half of the 64-bit integer counts: 4294967301.5 becomes 4294967301, which is 2^32 +
// 5, and the word is 5.
TEST_P(WordFromQuotient, TruncatesToInt64AndKeepsLow32Bits) {
  EXPECT_EQ(board::WordFromQuotient(GetParam().q), GetParam().word);
}

// Casting NaN or a value outside int64 to an integer is undefined in C++, so such quotients must
// be sorted out before the cast; the word expected for them is 0. Just inside the limits doubles
// lie 1024 apart, so -2^63 + 1024 ends in 0x00000400.
INSTANTIATE_TEST_SUITE_P(
    Conversion, WordFromQuotient,
    ::testing::Values(
        QuotientCase{0.0, 0}, QuotientCase{-0.0, 0}, QuotientCase{0.999, 0},
        QuotientCase{-0.999, 0}, QuotientCase{-1.5, 0xFFFFFFFF},
        QuotientCase{2147483648.0, 0x80000000}, QuotientCase{4294967295.9, 0xFFFFFFFF},
        QuotientCase{4294967296.0, 0}, QuotientCase{4294967301.5, 5},
        // Largest double below 2^63: 2^63 - 1024.
        QuotientCase{std::nextafter(kTwoPow63, 0.0), 0xFFFFFC00}, QuotientCase{kTwoPow63, 0},
        // -2^63 itself is in range; its low 32 bits are 0.
        QuotientCase{-kTwoPow63, 0}, QuotientCase{std::nextafter(-kTwoPow63, 0.0), 0x00000400},
        QuotientCase{std::nextafter(-kTwoPow63, -kInf), 0}, QuotientCase{1e300, 0},
        QuotientCase{-1e300, 0}, QuotientCase{DBL_MAX, 0}, QuotientCase{-DBL_MAX, 0},
        QuotientCase{kInf, 0}, QuotientCase{-kInf, 0}, QuotientCase{kNaN, 0},
        QuotientCase{-kNaN, 0}, QuotientCase{DBL_TRUE_MIN, 0}));

// No clock: qv_define_clock is not called, the initial 127 MHz holds.
constexpr std::optional<double> kInitialClock = std::nullopt;

// The word is the frequency as a fraction of the clock, scaled to 2^32, truncated and cut to 32
// bits. For 12.7 MHz at 127 MHz the fraction is 0.1, 0.1 * 2^32 is 429496729.6, and the word is
// 429496729 or 0x19999999.
struct FrequencyCase {
  std::optional<double> clockMhz;
  double frequencyMhz;
  std::uint32_t word;
};

std::ostream &operator<<(std::ostream &os, const FrequencyCase &c) {
  os << Shortest(c.frequencyMhz) << " MHz at ";
  if (c.clockMhz) {
    return os << Shortest(*c.clockMhz) << " MHz";
  }
  return os << "the initial clock";
}

class FrequencyWord : public BoardTest, public ::testing::WithParamInterface<FrequencyCase> {};

TEST_P(FrequencyWord, SendsWordMostSignificantByteFirst) {
  const FrequencyCase &c = GetParam();
  // The clock must be set before the frequency is sent, because the word is worked out from the
  // clock in force. Cases without a clock skip the call and so depend on the settings still being
  // the initial ones.
  if (c.clockMhz) {
    qv_define_clock(*c.clockMhz);
  }
  EXPECT_EQ(qv_put_frequency(c.frequencyMhz), QV_OK);
  EXPECT_EQ(PortWrites(), DataWord(c.word))
      << "clock " << c.clockMhz.value_or(127.0) << " MHz, frequency " << c.frequencyMhz << " MHz";
}

// A whole multiple of the clock wraps to 0, since 100 MHz at 100 MHz is 2^32. A negative frequency
// wraps in two's complement: -6.25 MHz at 100 MHz gives -2^28, or 0xF0000000. Quotients out of
// range still return QV_OK and send a word of 0.
INSTANTIATE_TEST_SUITE_P(Words, FrequencyWord,
                         ::testing::Values(
                             // Initial clock, 127 MHz.
                             FrequencyCase{kInitialClock, 12.7, 0x19999999},
                             FrequencyCase{kInitialClock, 10.0, 0x142850A1},
                             // 100 MHz. 6.25 is exactly 2^28 only with one rounding per operation.
                             FrequencyCase{100.0, 6.25, 0x10000000},
                             FrequencyCase{100.0, 50.0, 0x80000000}, FrequencyCase{100.0, 100.0, 0},
                             FrequencyCase{100.0, -6.25, 0xF0000000}, FrequencyCase{100.0, 0.0, 0},
                             // 1.9 and 0.1 are both inexact and q falls just short of
                             // 19 * 2^32. Dividing by cycles_per_ns and then by 1000
                             // would round up to it and give 0.
                             FrequencyCase{0.1, 1.9, 0xFFFFFFFF},
                             // Far out of range: the quotient leaves int64, or a is infinite.
                             FrequencyCase{100.0, 1e300, 0}, FrequencyCase{100.0, -1e300, 0},
                             FrequencyCase{100.0, DBL_MAX, 0}, FrequencyCase{100.0, kInf, 0},
                             FrequencyCase{100.0, -kInf, 0}, FrequencyCase{100.0, kNaN, 0},
                             // Degenerate clocks: the quotient is infinite, zero or NaN.
                             FrequencyCase{0.0, 6.25, 0}, FrequencyCase{0.0, 0.0, 0},
                             FrequencyCase{kInf, 6.25, 0}, FrequencyCase{kNaN, 6.25, 0},
                             FrequencyCase{1e-320, 6.25, 0}));

// A full turn is 2^32, so one degree is 11930464.71, truncated to 11930464 or 0x00B60B60. Angles
// outside one turn wrap: 450 degrees is 1.25 turns and leaves 0x40000000, and -90 degrees gives
// the same word as 270.
struct PhaseCase {
  double degrees;
  std::uint32_t word;
};

std::ostream &operator<<(std::ostream &os, const PhaseCase &c) {
  return os << Shortest(c.degrees) << " degrees";
}

class PhaseWord : public BoardTest, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(PhaseWord, SendsWordMostSignificantByteFirst) {
  EXPECT_EQ(qv_put_phase(GetParam().degrees), 0);
  EXPECT_EQ(PortWrites(), DataWord(GetParam().word));
}

INSTANTIATE_TEST_SUITE_P(
    Words, PhaseWord,
    ::testing::Values(PhaseCase{0.0, 0}, PhaseCase{1.0, 0x00B60B60}, PhaseCase{90.0, 0x40000000},
                      PhaseCase{180.0, 0x80000000}, PhaseCase{270.0, 0xC0000000},
                      PhaseCase{360.0, 0}, PhaseCase{450.0, 0x40000000},
                      PhaseCase{-90.0, 0xC0000000}, PhaseCase{1e300, 0}, PhaseCase{-1e300, 0},
                      PhaseCase{DBL_MAX, 0}, PhaseCase{kInf, 0}, PhaseCase{-kInf, 0},
                      PhaseCase{kNaN, 0}));

// The literal bytes of the most quoted words, so that the byte order is
// pinned independently of the helper that splits words.
TEST_F(BoardTest, FrequencyOfOneSixteenthOfTheClockIsTwoPow28) {
  qv_define_clock(100.0);
  ASSERT_EQ(qv_put_frequency(6.25), QV_OK);
  EXPECT_EQ(PortWrites(), Data({0x10, 0x00, 0x00, 0x00}));
}

TEST_F(BoardTest, PhaseOfOneDegree) {
  ASSERT_EQ(qv_put_phase(1.0), QV_OK);
  EXPECT_EQ(PortWrites(), Data({0x00, 0xB6, 0x0B, 0x60}));
}

TEST_F(BoardTest, InitialSettings) {
  EXPECT_EQ(board::settings.port_base, 0x340);
  // Comparing bit patterns asks for the very double that the literal 0.127 gives, with no
  // tolerance, and would also tell 0.0 from -0.0.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(board::settings.cycles_per_ns),
            std::bit_cast<std::uint64_t>(0.127));
  EXPECT_EQ(board::settings.instruction_count, 0);
}

struct ClockCase {
  double clockMhz;
  double cyclesPerNs;
};

std::ostream &operator<<(std::ostream &os, const ClockCase &c) {
  return os << Shortest(c.clockMhz) << " MHz";
}

class DefineClock : public BoardTest, public ::testing::WithParamInterface<ClockCase> {};

// MHz divided by 1000 is cycles per nanosecond, so 100 MHz is stored as 0.1. Zero, negative and
// infinite clocks are stored as well, with no refusal.
TEST_P(DefineClock, StoresCyclesPerNanosecond) {
  qv_define_clock(GetParam().clockMhz);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(board::settings.cycles_per_ns),
            std::bit_cast<std::uint64_t>(GetParam().cyclesPerNs));
  // Setting the clock sends nothing to the ports; a new clock reaches the board through the next
  // frequency word.
  EXPECT_TRUE(PortWrites().empty());
}

INSTANTIATE_TEST_SUITE_P(Settings, DefineClock,
                         ::testing::Values(ClockCase{100.0, 0.1}, ClockCase{127.0, 0.127},
                                           ClockCase{0.0, 0.0}, ClockCase{-50.0, -0.05},
                                           ClockCase{kInf, kInf}));

}  // namespace
}  // namespace qv::testing
