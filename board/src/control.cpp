// Starting, stopping and reading the board.
#include <array>

#include "qv_board.h"
#include "registers.h"

namespace board = qv::board;

extern "C" int qv_run(void) {
  constexpr std::array<board::RegisterWrite, 6> kRun{{
      {board::kRegHalt, 0},
      {board::kRegMode, board::kModeRun},
      {board::kRegTarget, 0xFF},
      {board::kRegArm, 0xFF},
      {board::kRegEnd, 0},
      {board::kRegGo, 0},
  }};
  return board::WriteSequence(kRun);
}

extern "C" int qv_halt(void) {
  return board::WriteRegister(board::kRegHalt, 0);
}

// The status comes from the device-access library, not from a board register:
// the argument is always 0, whatever the port base.
extern "C" int qv_read_status(void) {
  return qv_inp(0);
}
