#include "registers.h"

#include "qv_board.h"
#include "settings.h"

namespace qv::board {

std::uint16_t PortOf(Register reg) {
  // int32 -> uint32 is defined modulo 2^32; the unsigned sum cannot overflow
  // into undefined behaviour, and its low 16 bits are the port.
  const std::uint32_t sum = static_cast<std::uint32_t>(settings.port_base) + reg;
  return static_cast<std::uint16_t>(sum & 0xFFFFu);
}

int WriteRegister(Register reg, int value) {
  return qv_outp(PortOf(reg), value);
}

int WriteSequence(std::span<const RegisterWrite> writes) {
  for (const RegisterWrite &w : writes) {
    if (const int result = WriteRegister(w.reg, w.value); result != 0) {
      return result;
    }
  }
  return QV_OK;
}

int WriteData(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    if (const int result = WriteRegister(kRegData, byte); result != 0) {
      return result;
    }
  }
  return QV_OK;
}

}  // namespace qv::board
