// Common ground of the board tests: a fixture that puts the library's
// process-wide settings and the recording entry points back to their initial
// state before every test, and helpers that spell expected port writes as
// board register and value.
#ifndef QV_TESTS_BOARD_FIXTURE_H
#define QV_TESTS_BOARD_FIXTURE_H

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "recording_entry_points.h"
#include "settings.h"

namespace qv::testing {

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEntryPoints();
    qv::board::settings = qv::board::Settings{};
  }
};

inline constexpr std::uint16_t kDefaultBase = 0x340;
inline constexpr int kDataRegister = 6;

// Register r <- value at the default port base.
inline PortWrite Reg(int r, int value) {
  return {static_cast<std::uint16_t>(kDefaultBase + r), value};
}

// Bytes sent to the data register, in order.
inline std::vector<PortWrite> Data(std::initializer_list<int> bytes) {
  std::vector<PortWrite> writes;
  for (const int b : bytes) {
    writes.push_back(Reg(kDataRegister, b));
  }
  return writes;
}

// The four bytes of a 32-bit word sent to the data register.
inline std::vector<PortWrite> DataWord(std::uint32_t word) {
  return Data({static_cast<int>(word >> 24), static_cast<int>((word >> 16) & 0xFF),
               static_cast<int>((word >> 8) & 0xFF), static_cast<int>(word & 0xFF)});
}

// The shortest text that reads back as `x`, for naming test cases.
inline std::string Shortest(double x) {
  char text[32];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, x);
  return std::string(text, end.ptr);
}

}  // namespace qv::testing

#endif  // QV_TESTS_BOARD_FIXTURE_H
