// Word arithmetic: frequency, phase and cycle-count words.
//
// The board takes these as binary fractions and counts, so the host must
// produce the same bits on every build: each step below is one IEEE 754 double
// operation, rounded once to nearest-even, never contracted into a fused
// multiply-add and never carried in a wider format. (At a 100 MHz clock,
// 6.25 MHz is exactly 2^28 this way; an extended-precision quotient gives
// 2^28 - 1.)
#ifndef QV_BOARD_WORDS_H
#define QV_BOARD_WORDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qv::board {

// A double as a 32-bit word: q truncated toward zero to a signed 64-bit
// integer, whose low 32 bits form the word. Negative q gives its two's
// complement; q whose truncation is outside the int64 range, infinities and
// NaN give 0.
std::uint32_t WordFromQuotient(double q);

// 2^32 * frequency / clock, both in MHz, with the clock taken as
// cyclesPerNs * 1000.
std::uint32_t FrequencyWord(double frequencyMhz, double cyclesPerNs);

// 2^32 * degrees / 360.
std::uint32_t PhaseWord(double degrees);

// Cycle count of an instruction of `lengthNs`: length * cyclesPerNs - 3,
// accepted when it lies in 2..4294967295 and then truncated; nothing for any
// other value, NaN included.
std::optional<std::uint32_t> CycleCount(double lengthNs, double cyclesPerNs);

// The low N bytes of `word`, most significant first, as the board takes them.
template <std::size_t N>
std::array<std::uint8_t, N> BigEndianBytes(std::uint32_t word) {
  static_assert(N >= 1 && N <= 4, "a word has at most four bytes");
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t shift = 8 * (N - 1 - i);
    bytes[i] = static_cast<std::uint8_t>((word >> shift) & 0xFFu);
  }
  return bytes;
}

}  // namespace qv::board

#endif  // QV_BOARD_WORDS_H
