// The card's handshake registers as the tests know them, in address space 0:
// the tests' own record of the hardware, under the names the library uses,
// so that a wrong offset in the library or in the simulated board shows.
#ifndef QV_TESTS_HANDSHAKE_REGISTERS_H
#define QV_TESTS_HANDSHAKE_REGISTERS_H

#include <cstdint>

namespace handshake {

inline constexpr uint32_t kCommandOffset = 12;    // the 32-bit command word
inline constexpr uint32_t kFlagOffset = 15;       // its most significant byte
inline constexpr uint32_t kAckOffset = 31;        // bit 0 toggles when the board takes a word
inline constexpr uint32_t kFlagBit = 0x01000000;  // bit 24 of the command word
inline constexpr int kPollLimit = 10;             // reads of the acknowledge byte per phase

}  // namespace handshake

#endif  // QV_TESTS_HANDSHAKE_REGISTERS_H
