#include "board_model.h"

#include <utility>

namespace qvsim::detail {

uint8_t BoardModel::Read8(uint32_t offset) {
  if (offset == kAckOffset) {
    if (armed_ && ++readsSinceLatch_ == ackAt_) {
      ack_ ^= 1;
      armed_ = false;
    }
    return ack_;
  }
  if (offset >= kCommandOffset && offset <= kFlagOffset) return command_[offset - kCommandOffset];
  return kNoData;
}

bool BoardModel::Write8(uint32_t offset, uint8_t value, PortWrite *received) {
  if (offset < kCommandOffset || offset > kFlagOffset) return false;
  return StoreCommandByte(offset, value, received);
}

bool BoardModel::Write32(uint32_t offset, uint32_t value, PortWrite *received) {
  // Byte by byte in address order, least significant first. Only byte 15
  // carries the flag bit, so one 32-bit write latches at most once; bytes
  // outside the command word vanish (an offset near the top wraps to below 12).
  bool done = false;
  for (uint32_t i = 0; i < 4; ++i) {
    done = Write8(offset + i, static_cast<uint8_t>(value >> (8 * i)), received) || done;
  }
  return done;
}

bool BoardModel::StoreCommandByte(uint32_t offset, uint8_t value, PortWrite *received) {
  const bool before = FlagSet();
  command_[offset - kCommandOffset] = value;
  return !before && FlagSet() && Latch(received);
}

void BoardModel::ScriptAck(std::vector<int> polls) {
  script_ = std::move(polls);
  scriptNext_ = 0;
}

int BoardModel::NextPoll() {
  if (scriptNext_ < script_.size()) return script_[scriptNext_++];
  return ackPoll_;
}

bool BoardModel::Latch(PortWrite *received) {
  // A new latch drops an acknowledge still pending from the one before.
  ackAt_ = NextPoll();
  armed_ = ackAt_ > 0;
  readsSinceLatch_ = 0;
  const uint32_t word = static_cast<uint32_t>(command_[0]) |
                        static_cast<uint32_t>(command_[1]) << 8 |
                        static_cast<uint32_t>(command_[2]) << 16;
  if (!valuePhase_) {
    latchedRegister_ = static_cast<uint8_t>(word & 0xF);
    valuePhase_ = true;
    return false;
  }
  valuePhase_ = false;
  *received = PortWrite{latchedRegister_, static_cast<uint8_t>(word & 0xFF)};
  decoder_.Receive(*received);
  return true;
}

}  // namespace qvsim::detail
