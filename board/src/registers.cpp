#include "registers.h"

#include "qv_board.h"
#include "settings.h"

namespace qv::board {

std::uint16_t port_of(Register reg) {
  // int32 -> uint32 is defined modulo 2^32; the unsigned sum cannot overflow
  // into undefined behaviour, and its low 16 bits are the port.
  const std::uint32_t sum = static_cast<std::uint32_t>(port_base()) + reg;
  return static_cast<std::uint16_t>(sum & 0xFFFFu);
}

int write_register(Register reg, int value) {
  return qv_outp(port_of(reg), value);
}

int write_sequence(std::span<const RegisterWrite> writes) {
  for (const RegisterWrite &w : writes) {
    if (const int result = write_register(w.reg, w.value); result != 0) {
      return result;
    }
  }
  return QV_OK;
}

int write_data(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    if (const int result = write_register(kRegData, byte); result != 0) {
      return result;
    }
  }
  return QV_OK;
}

}  // namespace qv::board
