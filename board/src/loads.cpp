// Loading the board's memories: open a load, send frequency and phase words,
// close the load. The library does not tie data to the open target: every
// word goes to the data register, and the board files it under whichever
// target was opened last.
#include <array>
#include <cstdint>

#include "qv_board.h"
#include "registers.h"
#include "settings.h"
#include "words.h"

namespace board = qv::board;

namespace {

constexpr int kTargetProgram = 0;
constexpr int kFirstWordTarget = 1;  // frequency registers
constexpr int kLastWordTarget = 3;   // second phase bank

int SendWord(std::uint32_t word) {
  return board::WriteData(board::BigEndianBytes<4>(word));
}

// The three writes after the first of a load: mode, target, then 0.
int SelectLoad(int mode, int target) {
  const std::array<board::RegisterWrite, 3> writes{{
      {board::kRegMode, mode},
      {board::kRegTarget, target},
      {board::kRegArm, 0},
  }};
  return board::WriteSequence(writes);
}

}  // namespace

extern "C" int qv_open_load(int target) {
  if (const int result = board::WriteRegister(board::kRegHalt, 0); result != 0) {
    return result;
  }
  if (target == kTargetProgram) {
    // The program starts over at index 0, but only once the board has taken
    // the first write of the load.
    board::settings.instruction_count = 0;
    return SelectLoad(board::kModeProgramLoad, target);
  }
  if (target >= kFirstWordTarget && target <= kLastWordTarget) {
    return SelectLoad(board::kModeWordLoad, target);
  }
  // Not a memory of the board: the load is only begun, and that is no failure.
  return QV_OK;
}

extern "C" int qv_put_frequency(double frequency_mhz) {
  return SendWord(board::FrequencyWord(frequency_mhz, board::settings.cycles_per_ns));
}

extern "C" int qv_put_phase(double degrees) {
  return SendWord(board::PhaseWord(degrees));
}

extern "C" int qv_close_load(void) {
  return board::WriteRegister(board::kRegEnd, 0);
}
