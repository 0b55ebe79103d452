#include "words.h"

#include "ieee_double.h"

namespace qv::board {
namespace {

constexpr double kTwoPow32 = 4294967296.0;
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kMaxCycleCount = 4294967295.0;
constexpr double kMinCycleCount = 2.0;
// The board runs each instruction for three cycles more than the count it is
// given, so an instruction of N cycles is sent as N - 3 (at least 5 cycles).
constexpr double kFetchCycles = 3.0;

}  // namespace

std::uint32_t WordFromQuotient(double q) {
  // Truncation lands in the int64 range exactly when -2^63 <= q < 2^63 (no
  // double lies strictly between -2^63 - 1 and -2^63). Checking first keeps
  // the conversion defined; NaN fails both comparisons.
  if (!(q >= -kTwoPow63 && q < kTwoPow63)) {
    return 0;
  }
  const auto truncated = static_cast<std::int64_t>(q);
  // int64 -> uint64 -> uint32 are both defined modulo 2^n: the low 32 bits.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(truncated));
}

std::uint32_t FrequencyWord(double frequencyMhz, double cyclesPerNs) {
  const double a = kTwoPow32 * frequencyMhz;
  const double b = cyclesPerNs * 1000.0;
  const double q = a / b;
  return WordFromQuotient(q);
}

std::uint32_t PhaseWord(double degrees) {
  const double a = kTwoPow32 * degrees;
  const double q = a / 360.0;
  return WordFromQuotient(q);
}

std::optional<std::uint32_t> CycleCount(double lengthNs, double cyclesPerNs) {
  const double cycles = lengthNs * cyclesPerNs;
  const double c = cycles - kFetchCycles;
  if (!(c >= kMinCycleCount && c <= kMaxCycleCount)) {
    return std::nullopt;
  }
  // In range, so the conversion is defined; it truncates toward zero.
  return static_cast<std::uint32_t>(c);
}

}  // namespace qv::board
