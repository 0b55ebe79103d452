// The floor of a port write: the same accesses that the library's handshake
// makes when both phases are acknowledged at the first poll, issued straight
// to the platform layer with nothing in between (no card lookup, no range
// check, no dispatch on the kind of space, and straight to the simulator's
// own primitives rather than through the backend chosen at the first open).
// What the library spends beyond this is its own overhead, the backend
// choice included.
#ifndef QV_BENCH_HANDSHAKE_FLOOR_H
#define QV_BENCH_HANDSHAKE_FLOOR_H

#include <cstdint>

// The library's own handshake registers: the floor makes its accesses.
#include "handshake.h"
#include "platform/backend.h"
#include "platform/kernel_abi.h"

namespace qvbench {

// The board's range on a memory space: loads and stores at the mapped address.
struct MappedRange {
  uintptr_t base;

  uint8_t Read8(uint32_t offset) const { return SimBackend.bus.read8(base + offset); }
  void Write8(uint32_t offset, uint8_t value) const { SimBackend.bus.write8(base + offset, value); }
  void Write32(uint32_t offset, uint32_t value) const {
    SimBackend.bus.write32(base + offset, value);
  }
};

// The board's range on an I/O space: one driver transfer per access, with
// the fields the library sends.
struct IoRange {
  HANDLE handle;
  uint32_t basePort;

  void Transfer(uint32_t command, uint32_t offset, void *buffer, uint32_t byteCount) const {
    KdTransferRecord transfer{command, basePort + offset, byteCount, 1, 0, buffer};
    DWORD returned = 0;
    SimBackend.calls.deviceIoControl(handle, KD_CODE_TRANSFER, &transfer, sizeof transfer, nullptr,
                                     0, &returned, nullptr);
  }
  uint8_t Read8(uint32_t offset) const {
    uint8_t byte = 0xFF;
    Transfer(KD_TRANSFER_READ_BYTE, offset, &byte, 1);
    return byte;
  }
  void Write8(uint32_t offset, uint8_t value) const {
    Transfer(KD_TRANSFER_WRITE_BYTE, offset, &value, 1);
  }
  void Write32(uint32_t offset, uint32_t value) const {
    // Least significant byte at the lowest port.
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    Transfer(KD_TRANSFER_WRITE_DWORD, offset, bytes, 4);
  }
};

// One phase: clear the flag, note the acknowledge bit, write the command
// word, poll until the bit changes. Whether it changed within the limit.
template <class Range>
bool FloorPhase(const Range &range, uint32_t data) {
  range.Write8(kFlagOffset, 0);
  const uint8_t reference = range.Read8(kAckOffset) & 1;
  range.Write32(kCommandOffset, kFlagBit | data);
  for (int poll = 0; poll < kPollLimit; ++poll) {
    if ((range.Read8(kAckOffset) & 1) != reference) return true;
  }
  return false;
}

// The register phase, the value phase and the final clear of the flag.
// Whether both phases were acknowledged.
template <class Range>
bool FloorPortWrite(const Range &range, uint32_t reg, uint32_t value) {
  const bool registerTaken = FloorPhase(range, reg & 0xFu);
  const bool valueTaken = FloorPhase(range, value & 0xFFu);
  range.Write8(kFlagOffset, 0);
  return registerTaken && valueTaken;
}

}  // namespace qvbench

#endif
