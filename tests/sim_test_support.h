// Helpers for the simulator's tests: talk to the simulated driver and reach
// a board the way the device-access library does.
#ifndef QV_TESTS_SIM_TEST_SUPPORT_H
#define QV_TESTS_SIM_TEST_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/kernel_abi.h"
// The simulator is reached through its backend table directly: these tests
// are about the simulated platform, not about choosing one.
#include "platform/backend.h"
#include "sim/sim.h"
#include "support/handshake_registers.h"
#include "support/kq5_steps.h"

namespace simtest {

using namespace handshake;

constexpr uint32_t kVendor = 0x10E8;
constexpr uint32_t kDevice = 0x8852;

inline HANDLE OpenDriver() {
  return SimBackend.createFile(KD_DEVICE_PATH, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

template <class Record>
BOOL Send(HANDLE h, DWORD code, Record &record) {
  return SimBackend.calls.deviceIoControl(h, code, &record, sizeof record, nullptr, 0, nullptr,
                                          nullptr);
}

inline KdPciScanRecord Scan(HANDLE h, uint32_t vendor = kVendor, uint32_t device = kDevice) {
  KdPciScanRecord r{};
  r.search = KdPciId{vendor, device};
  Send(h, KD_CODE_PCI_SCAN, r);
  return r;
}

inline KdCardInfoRecord Info(HANDLE h, KdPciSlot slot) {
  KdCardInfoRecord r{};
  r.slot = slot;
  Send(h, KD_CODE_CARD_INFO, r);
  return r;
}

// A registration record listing the card's resources as card information
// gave them, interrupts passed over as the library does.
inline KdCardRegisterRecord RegistrationFor(const KdCardInfoRecord &info) {
  KdCardRegisterRecord r{};
  r.card = info.card;
  for (KdResourceItem &item : r.card.items) {
    if (item.type == KD_ITEM_INTERRUPT) item.type = KD_ITEM_NONE;
  }
  return r;
}

// The board range of a registered default card, reached by bus primitives
// (memory) or by one transfer per access (I/O).
struct Board {
  HANDLE handle = nullptr;
  KdCardRegisterRecord registration{};
  bool memory = true;
  uintptr_t address = 0;
  uint32_t basePort = 0;

  uint8_t Read8(uint32_t offset) const {
    if (memory) return SimBackend.bus.read8(address + offset);
    uint8_t byte = 0xEE;  // not a value the board gives on its own
    Move(KD_TRANSFER_READ_BYTE, offset, &byte, 1);
    return byte;
  }
  void Write8(uint32_t offset, uint8_t value) const {
    if (memory) return SimBackend.bus.write8(address + offset, value);
    Move(KD_TRANSFER_WRITE_BYTE, offset, &value, 1);
  }
  void Write32(uint32_t offset, uint32_t value) const {
    if (memory) return SimBackend.bus.write32(address + offset, value);
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    Move(KD_TRANSFER_WRITE_DWORD, offset, bytes, 4);
  }
  BOOL Move(uint32_t command, uint32_t offset, void *buffer, uint32_t count) const {
    KdTransferRecord t{command, basePort + offset, count, 1, 0, buffer};
    return Send(handle, KD_CODE_TRANSFER, t);
  }
  BOOL Release() { return Send(handle, KD_CODE_CARD_UNREGISTER, registration); }
};

// Opens the driver and registers the scan's `index`-th card, whose board
// range is item 1 as on a default card.
inline Board TakeCard(int index = 0) {
  Board b;
  b.handle = OpenDriver();
  const KdPciScanRecord scan = Scan(b.handle);
  const KdCardInfoRecord info = Info(b.handle, scan.slots[index]);
  b.registration = RegistrationFor(info);
  Send(b.handle, KD_CODE_CARD_REGISTER, b.registration);
  const KdResourceItem &range = b.registration.card.items[1];
  b.memory = range.type == KD_ITEM_MEMORY;
  b.address = range.u.memory.userAddress;
  b.basePort = range.u.io.basePort;
  return b;
}

// One phase of the handshake; true when acknowledged within the poll limit.
inline bool Phase(const Board &b, uint32_t data) {
  b.Write8(kFlagOffset, 0);
  const int reference = b.Read8(kAckOffset) & 1;
  b.Write32(kCommandOffset, kFlagBit | data);
  for (int i = 0; i < kPollLimit; ++i) {
    if ((b.Read8(kAckOffset) & 1) != reference) return true;
  }
  return false;
}

// One port write exactly as the library makes it; true when both phases
// were acknowledged.
inline bool PortWrite(const Board &b, uint8_t reg, uint8_t value) {
  const bool first = Phase(b, reg & 0xFu);
  const bool second = Phase(b, value);
  b.Write8(kFlagOffset, 0);
  return first && second;
}

inline void PortWrites(const Board &b, const std::vector<qvsim::PortWrite> &writes) {
  for (const qvsim::PortWrite &w : writes) PortWrite(b, w.reg, w.value);
}

// The 77 port writes of the test program: two frequencies, two phase banks,
// three instructions, run.
inline std::vector<qvsim::PortWrite> DemonstrationWrites() {
  std::vector<qvsim::PortWrite> writes;
  for (const RegisterWrite &w : Kq5AllWrites()) {
    writes.push_back({static_cast<uint8_t>(w.reg), static_cast<uint8_t>(w.value)});
  }
  return writes;
}

}  // namespace simtest

#endif  // QV_TESTS_SIM_TEST_SUPPORT_H
