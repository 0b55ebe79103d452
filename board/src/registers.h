// The board's eight registers and the port writes that reach them.
//
// The board decodes only the register number from the port; the device-access
// library forwards each write as one byte. Register 5 is never written.
#ifndef QV_BOARD_REGISTERS_H
#define QV_BOARD_REGISTERS_H

#include <cstdint>
#include <span>

namespace qv::board {

// Register numbers, named after the part they play in the host's sequences.
enum Register : std::uint8_t {
  kRegHalt = 0,    // written 0 first in every load and run; alone it stops the board
  kRegGo = 1,      // last write of a run
  kRegMode = 2,    // 10 program load, 4 frequency/phase load, 0xFF run
  kRegTarget = 3,  // load target 0..3, 0xFF for a run
  kRegArm = 4,     // 0 for a load, 0xFF for a run
  kRegData = 6,    // data bytes, most significant first
  kRegEnd = 7,     // ends the loads' data; also written by a run
};

// Values written to kRegMode.
inline constexpr int kModeProgramLoad = 10;
inline constexpr int kModeWordLoad = 4;
inline constexpr int kModeRun = 0xFF;

struct RegisterWrite {
  Register reg;
  int value;
};

// Port of `reg`: the low 16 bits of port_base + reg. The sum is taken in
// unsigned 32-bit arithmetic, so any port base is fine (it wraps modulo 2^16).
std::uint16_t PortOf(Register reg);

// One port write; returns the result of qv_outp unchanged.
int WriteRegister(Register reg, int value);

// Makes the writes in order and stops at the first non-zero result, which it
// returns; QV_OK when every write succeeded.
int WriteSequence(std::span<const RegisterWrite> writes);

// Sends the bytes to kRegData in order, with the same stop rule.
int WriteData(std::span<const std::uint8_t> bytes);

}  // namespace qv::board

#endif  // QV_BOARD_REGISTERS_H
