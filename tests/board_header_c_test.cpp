// Calls from C: see board_header_c.c.
#include "board_header_c.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "board_fixture.h"

namespace qv::testing {
namespace {

PortWrite At0x300(int r, int value) {
  // The sum is an int, so the braces need the cast: narrowing it without one does not compile.
  return {static_cast<std::uint16_t>(0x300 + r), value};
}

std::vector<PortWrite> DataAt0x300(std::initializer_list<int> bytes) {
  std::vector<PortWrite> writes;
  for (const int b : bytes) {
    writes.push_back(At0x300(6, b));
  }
  return writes;
}

TEST_F(BoardTest, HeaderWorksFromC) {
  // Three different results, so that a value stored under the wrong call shows up.
  SetInitResult(5);
  SetStatus(-7);
  SetCloseResult(3);
  std::array<int, BOARD_HEADER_C_RESULT_COUNT> results{};
  board_header_c_call_all(results.data());

  // Init, open_load, frequency, phase, close_load, open_load, three
  // instructions (indices 0, 1, 2), run, halt, status, direct write, direct
  // read, close.
  const std::array<int, BOARD_HEADER_C_RESULT_COUNT> expectedResults{5, 0, 0, 0,  0, 0,  0, 1,
                                                                     2, 0, 0, -7, 0, -7, 3};
  EXPECT_EQ(results, expectedResults);

  std::vector<PortWrite> expected{At0x300(0, 0), At0x300(2, 4), At0x300(3, 1), At0x300(4, 0)};
  const auto append = [&](const std::vector<PortWrite> &more) {
    expected.insert(expected.end(), more.begin(), more.end());
  };
  // 6.25 MHz at a 100 MHz clock is 1/16 of 2^32, 0x10000000, sent high byte first; the 90 degrees
  // below are a quarter turn, 0x40000000.
  append(DataAt0x300({0x10, 0x00, 0x00, 0x00}));
  append(DataAt0x300({0x40, 0x00, 0x00, 0x00}));
  append({At0x300(7, 0), At0x300(0, 0), At0x300(2, 10), At0x300(3, 0), At0x300(4, 0)});
  append(DataAt0x300({0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x05, 0xF5, 0xE0, 0xFD}));
  append(DataAt0x300({0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0x05, 0xF5, 0xE0, 0xFD}));
  append(DataAt0x300({0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0xC5}));
  append({At0x300(0, 0), At0x300(2, 0xFF), At0x300(3, 0xFF), At0x300(4, 0xFF), At0x300(7, 0),
          At0x300(1, 0), At0x300(0, 0)});
  // A direct write takes its port as given, not as an offset from the base 0x300, and its value
  // 0x1FF arrives whole although it is wider than a byte.
  append({{0x345, 0x1FF}});
  EXPECT_EQ(PortWrites(), expected);
  // qv_read_status and qv_inp(0) each pass 0, which is why the status -7 stands twice in the
  // expected results.
  EXPECT_EQ(InpArguments(), (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace qv::testing
