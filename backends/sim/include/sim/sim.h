// The simulated platform, seen from a test or a benchmark: set the simulated
// world up in-process and read back what each board received and what the
// kernel driver counted.
//
// The world is process-wide, like the hardware it stands for. Reset() puts it
// into its default state (driver version 505, one default card, every phase
// acknowledged at the first poll, counters zero, nothing recorded) and marks
// it configured, so that the QVSIM_* environment variables are not read by a
// test process. A program that never calls Reset() is configured from the
// environment when it first opens the driver.
//
// Nothing here is thread-safe: one thread drives the library and the world.
#ifndef QV_SIM_SIM_H
#define QV_SIM_SIM_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel_operations.h"

namespace qvsim {

// ---------------------------------------------------------------- the cards

enum class Space0 { kMemory, kIo };

struct Resource {
  uint32_t type = 0;  // KD_ITEM_INTERRUPT, KD_ITEM_MEMORY or KD_ITEM_IO
  uint32_t notSharable = 0;
  uint32_t base = 0;    // physical base, base port, or interrupt number
  uint32_t length = 0;  // bytes (memory and I/O); 0 for an interrupt
};
Resource MemoryRange(uint32_t physicalBase, uint32_t length);
Resource IoRange(uint32_t basePort, uint32_t length);
Resource Interrupt(uint32_t number);

// The length of the range behind the timing board's registers on a default
// card: the handshake uses offsets 12 to 15 and 31.
constexpr uint32_t kBoardRangeLength = 0x40;

struct CardSpec {
  uint32_t vendorId = 0x10E8;
  uint32_t deviceId = 0x8852;
  uint32_t bus = 0, slot = 0, function = 0;
  std::vector<Resource> resources;  // may hold more than 20: all are counted, 20 listed
  // The 256-byte configuration space as 64 little-endian dwords; dword 4 is
  // offset 16 (base address register 0), dword 12 is offset 48 (expansion ROM).
  std::array<uint32_t, 64> config{};
  // Index in `resources` of the range behind which the timing board sits;
  // -1 for a card without a board.
  int boardResource = 0;
};

// The configuration space that a card with these IDs and resources presents:
// IDs at offset 0, and the memory and I/O ranges in list order in base address
// registers 0 to 5 (memory: the base with bits 0-3 clear; I/O: the port | 1).
std::array<uint32_t, 64> ConfigFor(uint32_t vendorId, uint32_t deviceId,
                                   const std::vector<Resource> &resources);

// The default card: vendor 0x10E8, device 0x8852, an interrupt item, then the
// board's register range (memory or I/O, kBoardRangeLength bytes) as base
// address register 0. `position` (0 to 29) gives distinct bus/slot numbers
// and distinct addresses to each of several default cards.
CardSpec DefaultCard(Space0 space0 = Space0::kMemory, int position = 0);

// ---------------------------------------------------------------- the world

void Reset();

void SetDriverPresent(bool present);  // false: the device path does not open
void SetDriverVersion(uint32_t version);

// The cards on the bus, in bus order. Boards start empty.
void SetCards(std::vector<CardSpec> cards);
// From the `scanNumber`-th PCI scan on (counted from 1 since Reset), the bus
// holds `cards` instead: cards that come and go between two scans. Cards that
// stay (same bus/slot/function) keep their board state and registrations.
void SetCardsAtScan(int scanNumber, std::vector<CardSpec> cards);

// ---------------------------------------------------------- fault injection

// What can be counted and made to fail: the kernel operations
// (platform/kernel_operations.h), under the same names and with the same
// values, then the driver's open and close.
enum class Op {
#define QVSIM_KERNEL_OP(name, code, record, member, word) \
  k##name = static_cast<int>(platform::KernelOp::k##name),
  QV_KERNEL_OPERATIONS(QVSIM_KERNEL_OP)
#undef QVSIM_KERNEL_OP
      kOpen,
  kClose
};
constexpr int kOpCount = static_cast<int>(Op::kClose) + 1;

// The simulator's name for a kernel operation: the same enumerator.
constexpr Op OpOf(platform::KernelOp op) {
  return static_cast<Op>(op);
}

// The n-th call (from 1, counted since Reset) of `op` fails: it returns the
// failure (an invalid handle for Open, FALSE otherwise) and changes nothing:
// a control request leaves its record exactly as it was sent, and a close
// leaves its handle open and every registration made through it in place.
void FailAt(Op op, int n);
// The n-th kernel call of any kind (opens, control requests and closes
// together, counted from 1 since the last ClearFailures or Reset) fails the
// same way.
void FailAtCall(int n);
void ClearFailures();

// ------------------------------------------------------------ the counters

struct Counters {
  int openHandles = 0;    // handles given out and not yet closed
  int registrations = 0;  // cards registered and not yet released
  int mappings = 0;       // memory ranges mapped and not yet unmapped
  // Closes of a handle never given out or already closed (also when a fault
  // was injected at that close: the mistake is the caller's all the same).
  int badCloses = 0;
  // Registrations released because the handle they were made through was
  // closed while they were still in place, as a driver releases what a
  // handle held when it goes.
  int releasedOnClose = 0;
  int kernelCalls = 0;                // opens, control requests and closes, failed ones included
  std::array<int, kOpCount> calls{};  // per Op, failed ones included
  int strayAccesses = 0;              // bus accesses to an address that no mapped range holds
};
Counters GetCounters();

// ------------------------------------------------------------- the boards

// In the functions below, `card` is the card's index in the bus order of the
// last SetCards (or of the cards applied by SetCardsAtScan), from 0. An index
// that names no card is ignored (setters) or reads as empty (getters).

// Acknowledge every phase on poll `poll` (1 = the first read of the
// acknowledge byte after the command word was latched), or never with 0.
void SetAck(int card, int poll);
// Script the acknowledge phase by phase, for the phases latched from now on:
// polls[0] for the next phase, polls[1] for the one after, ...; 0 is never.
// When the script runs out, SetAck's poll applies again.
void ScriptAck(int card, std::vector<int> polls);

// Recording of accesses, port writes and transfers (on after Reset). The
// decoded board state is always kept. Benchmarks turn recording off so that
// the simulator allocates nothing per access.
void SetRecording(bool on);

struct BusAccess {
  enum Kind { kRead8, kWrite8, kWrite32 } kind;
  uint32_t offset;  // within the board's register range
  uint32_t value;   // the value written, or the value the read returned
  bool operator==(const BusAccess &) const = default;
};
// Every access that reached card `card`'s board range, in order (by a mapped
// address or by a transfer alike).
std::vector<BusAccess> Accesses(int card);

struct PortWrite {
  uint8_t reg;    // register phase data, low 4 bits
  uint8_t value;  // value phase data, low 8 bits
  bool operator==(const PortWrite &) const = default;
};
// Port writes the board received (a register phase paired with the value
// phase after it), in order.
std::vector<PortWrite> Writes(int card);

struct Instruction {
  uint8_t bytes[10];
  uint32_t control;     // 24 bits
  uint32_t opcodeWord;  // 24 bits
  uint32_t count;
  int selA, selB, flagB, selC, flagC, flags, opcode, operand;  // operand as sent
};

struct BoardState {
  std::vector<uint32_t> frequencies;
  std::vector<uint32_t> phases[2];  // first and second phase bank
  std::vector<Instruction> program;
  bool running = false;
  // Port writes that changed nothing: data with no load open, a register or
  // value out of sequence, an unknown load command (its three writes), and
  // the bytes of a partial word dropped when its load ended.
  int ignoredWrites = 0;
};
BoardState State(int card);

// Transfers the driver carried out or refused, in order, as they were sent.
struct Transfer {
  uint32_t command, port, byteCount, autoIncrement, options;
  bool operator==(const Transfer &) const = default;
};
std::vector<Transfer> Transfers();

// Clears the recorded accesses, writes and transfers (not the board state).
void ClearRecords();

// ---------------------------------------------------------- the environment

// Reads the QVSIM_* variables into the world as a program's first open does;
// returns false (after one line on standard error) for a bad value, and the
// driver then does not open. Exposed for tests of the settings.
bool ConfigureFromEnvironment();

}  // namespace qvsim

#endif  // QV_SIM_SIM_H
