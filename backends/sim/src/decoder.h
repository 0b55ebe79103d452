// The timing board's register protocol: the port writes that reach the board
// (a register number 0 to 15 and a byte) turned into what the board holds.
#ifndef QV_SIM_DECODER_H
#define QV_SIM_DECODER_H

#include <cstdint>

#include "sim/sim.h"

namespace qvsim::detail {

// Follows the command sequences of the host library:
//   0 <- 0                          halt; start a command (ends any open load)
//   2 <- 10, 3 <- 0, 4 <- 0         open the instruction memory
//   2 <- 4,  3 <- t, 4 <- 0         open the frequencies (t 1) or phase bank t-1
//   6 <- byte                       data, most significant byte first
//   7 <- 0                          close the load
//   2 <- 0xFF, 3 <- 0xFF, 4 <- 0xFF, 7 <- 0, 1 <- 0   run
// Opening a memory starts it again from its first word. Writes that fit no
// sequence change nothing and are counted in BoardState::ignoredWrites.
class Decoder {
 public:
  void Receive(PortWrite write);
  const BoardState &State() const { return state_; }

 private:
  enum class Stage { kIdle, kStarted, kGotMode, kGotTarget, kLoading, kRunOpened, kRunClosed };
  enum class Target { kProgram, kFrequencies, kPhases1, kPhases2 };

  void Ignore(int writes = 1);
  void Open(uint8_t mode, uint8_t target, uint8_t last);
  void EndLoad();
  void Data(uint8_t byte);
  void StoreWord(uint32_t word);
  void StoreInstruction();

  BoardState state_;
  Stage stage_ = Stage::kIdle;
  Target target_ = Target::kProgram;
  uint8_t mode_ = 0;        // value written to register 2 of the command
  uint8_t targetByte_ = 0;  // value written to register 3
  uint8_t pending_[10] = {};
  unsigned pendingCount_ = 0;
};

// The fields of one ten-byte instruction as the board reads them.
Instruction DecodeInstruction(const uint8_t (&bytes)[10]);

}  // namespace qvsim::detail

#endif  // QV_SIM_DECODER_H
