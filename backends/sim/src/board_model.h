// The timing board's side of the card handshake, in the card's register
// range: a 32-bit command word at offset 12 (its top byte, at 15, is the flag
// byte) and an acknowledge byte at offset 31.
//
// The board latches the command word when the flag bit (bit 24) rises, and
// answers by toggling bit 0 of the acknowledge byte at a chosen read of it.
// Latches alternate between a register phase (data: the low 4 bits) and a
// value phase (the low 8 bits); each pair is one port write, handed to the
// register protocol decoder.
#ifndef QV_SIM_BOARD_MODEL_H
#define QV_SIM_BOARD_MODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder.h"
#include "sim/sim.h"

namespace qvsim::detail {

constexpr uint32_t kCommandOffset = 12;
constexpr uint32_t kFlagOffset = 15;
constexpr uint32_t kAckOffset = 31;
constexpr uint32_t kFlagBit = 0x01000000;
// What a read returns where nothing drives the bus.
constexpr uint8_t kNoData = 0xFF;

class BoardModel {
 public:
  // Each access returns whether it completed a port write, stored in
  // `*received` (the decoder has already taken it in).
  uint8_t Read8(uint32_t offset);
  bool Write8(uint32_t offset, uint8_t value, PortWrite *received);
  bool Write32(uint32_t offset, uint32_t value, PortWrite *received);

  void SetAck(int poll) { ackPoll_ = poll; }
  void ScriptAck(std::vector<int> polls);

  const BoardState &State() const { return decoder_.State(); }

 private:
  bool FlagSet() const { return (command_[3] & 1) != 0; }
  bool StoreCommandByte(uint32_t offset, uint8_t value, PortWrite *received);
  bool Latch(PortWrite *received);
  int NextPoll();

  uint8_t command_[4] = {};  // offsets 12 to 15, least significant first
  uint8_t ack_ = 0;
  // The pending acknowledge: toggled at read number `ackAt_` after the latch.
  bool armed_ = false;
  int ackAt_ = 0;
  int readsSinceLatch_ = 0;
  int ackPoll_ = 1;
  std::vector<int> script_;
  size_t scriptNext_ = 0;
  bool valuePhase_ = false;
  uint8_t latchedRegister_ = 0;
  Decoder decoder_;
};

}  // namespace qvsim::detail

#endif  // QV_SIM_BOARD_MODEL_H
