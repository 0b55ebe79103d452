// The card's handshake registers, all in address space 0: the board takes
// each byte of a port write as two 32-bit command words, and answers each
// by toggling bit 0 of the acknowledge byte.
#ifndef QV_DEVACCESS_HANDSHAKE_H
#define QV_DEVACCESS_HANDSHAKE_H

#include <cstdint>

inline constexpr uint32_t kHandshakeSpace = 0;
inline constexpr uint32_t kCommandOffset = 12;    // 32-bit command word
inline constexpr uint32_t kFlagOffset = 15;       // its most significant byte
inline constexpr uint32_t kAckOffset = 31;        // bit 0 toggles when the board takes a word
inline constexpr uint32_t kFlagBit = 0x01000000;  // bit 24: the board latches on its rising edge
inline constexpr int kPollLimit = 10;             // reads of the acknowledge byte per phase

#endif
