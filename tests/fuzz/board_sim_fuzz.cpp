// The simulated board fed arbitrary port writes through the device-access
// library (QVX17HW_Init, QVX17HW_outp, QVX17HW_Close, qv_inp) and arbitrary
// bus accesses straight to the board's register range, on a memory or an I/O
// space, with one to three cards and any acknowledge timing.
//
// The expectation is a model of its own, written from the documented
// behaviour of the parts:
//  - the port write's two-phase handshake (clear the flag byte, note bit 0
//    of the acknowledge byte, write the command word with the flag, poll at
//    most ten times; the register number, then the byte, then the flag byte
//    cleared once more);
//  - the board behind the range: the command word at offset 12 (its top byte,
//    the flag byte, at 15) reads back as written, the acknowledge byte is at
//    31, every other offset reads 0xFF and takes no write; the word is
//    latched when bit 24 rises from 0 to 1, and bit 0 of the acknowledge byte
//    toggles at the chosen read of it after the latch (a later latch replaces
//    an acknowledge still pending); latches alternate between a register
//    phase (low 4 bits) and a value phase (low 8 bits), and each pair is one
//    port write;
//  - the register protocol: halt, the load commands of the four memories,
//    the data bytes of each, the close, and the run; opening a memory starts
//    it again; any write that fits no command is counted as ignored and
//    changes nothing, an unknown load command counts its three writes, and
//    the bytes of a partial word count when its load ends;
//  - the bus: an access wholly or partly outside the mapped range, or with no
//    card registered, is stray (counted; a read gives 0xFF), and a transfer
//    outside a registered I/O range is refused;
//  - Init, Close and the status: the card prompt with several cards, a
//    second Init lets the held card go first, qv_inp reports QVX17HW_NO_CARD,
//    QVX17HW_OK or QVX17HW_NOT_ACKNOWLEDGED;
//  - the trace: one line per port write a board received, and the state of
//    the board each time its card is let go.
// Checked: every result and every value read as it comes; at the end, for
// every card, each bus access that reached its board, the port writes it
// received and the state its board holds, the count of stray accesses, and
// the trace file byte for byte.
//
// Input: a byte for the setup (bit 0: I/O space; bits 1-2: cards, 1 + n % 3;
// bits 3-7: which card the first Init takes), then a series of steps, each a
// byte choosing the step and then its operands (see Step below). The input
// starts with an Init and ends with a Close.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "QVX17HW.h"
#include "console.h"
#include "fuzz_support.h"
#include "platform/backend.h"
#include "sim/sim.h"
#include "sim_test_support.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/handshake_registers.h"
#include "support/scratch_file.h"
// Only to find where the held card's board range is mapped in this process.
#include "world.h"

namespace {

using qvsim::BusAccess;
using qvsim::PortWrite;

using namespace handshake;

constexpr uint32_t kRangeLength = qvsim::kBoardRangeLength;

std::string Format(const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// ------------------------------------------- the register protocol, expected

class ExpectedProtocol {
 public:
  void Receive(uint8_t reg, uint8_t value) {
    if (reg == 0 && value == 0) {  // halt; a command begins
      EndLoad();
      state_.running = false;
      at_ = At::kCommand;
      command_.clear();
    } else if (at_ == At::kCommand && reg == 2 + command_.size()) {  // registers 2, 3, 4 in turn
      command_.push_back(value);
      if (command_.size() == 3) Open();
    } else if (at_ == At::kLoad && reg == 6) {
      Data(value);
    } else if (reg == 7 && value == 0 && at_ == At::kLoad) {
      EndLoad();
      at_ = At::kNothing;
    } else if (reg == 7 && value == 0 && at_ == At::kRunArmed) {
      at_ = At::kRunEnded;
    } else if (reg == 1 && value == 0 && at_ == At::kRunEnded) {
      state_.running = true;
      at_ = At::kNothing;
    } else {
      Ignore(1);
    }
  }

  const qvsim::BoardState &State() const { return state_; }

 private:
  enum class At { kNothing, kCommand, kLoad, kRunArmed, kRunEnded };
  // The open load: 0 the program, 1 the frequencies, 2 and 3 the phase banks.
  std::vector<uint32_t> &Words(int memory) {
    return memory == 1 ? state_.frequencies : state_.phases[memory - 2];
  }

  void Open() {
    const uint8_t mode = command_[0], target = command_[1], last = command_[2];
    if (mode == 10 && target == 0 && last == 0) {
      state_.program.clear();
    } else if (mode == 4 && target >= 1 && target <= 3 && last == 0) {
      Words(target).clear();
    } else if (mode == 0xFF && target == 0xFF && last == 0xFF) {
      at_ = At::kRunArmed;
      return;
    } else {
      Ignore(3);
      at_ = At::kNothing;
      return;
    }
    memory_ = target;
    at_ = At::kLoad;
    bytes_.clear();
  }

  void Data(uint8_t byte) {
    bytes_.push_back(byte);
    if (memory_ == 0 && bytes_.size() == 10) {
      state_.program.push_back(Decode(bytes_));
      bytes_.clear();
    } else if (memory_ != 0 && bytes_.size() == 4) {
      Words(memory_).push_back(BigEndian(0, 4));
      bytes_.clear();
    }
  }

  void EndLoad() {
    if (at_ != At::kLoad) return;
    Ignore(static_cast<int>(bytes_.size()));
    bytes_.clear();
  }

  void Ignore(int writes) { state_.ignoredWrites += writes; }

  uint32_t BigEndian(size_t from, size_t count) const {
    uint32_t word = 0;
    for (size_t i = from; i < from + count; ++i) word = word * 256 + bytes_[i];
    return word;
  }

  // Control word (3 bytes): sel_a 23-20, sel_b 19-16, sel_c 15-12, bit 11
  // set for flag_b 0, bit 10 set for flag_c 0, flags 9-0. Opcode word (3
  // bytes): operand 23-4, opcode 3-0. Then the 32-bit count.
  qvsim::Instruction Decode(const std::vector<uint8_t> &bytes) const {
    qvsim::Instruction in{};
    for (size_t i = 0; i < 10; ++i) in.bytes[i] = bytes[i];
    in.control = BigEndian(0, 3);
    in.opcodeWord = BigEndian(3, 3);
    in.count = BigEndian(6, 4);
    in.selA = static_cast<int>(in.control / 0x100000);
    in.selB = static_cast<int>(in.control / 0x10000 % 16);
    in.selC = static_cast<int>(in.control / 0x1000 % 16);
    in.flagB = in.control & 0x800 ? 0 : 1;
    in.flagC = in.control & 0x400 ? 0 : 1;
    in.flags = static_cast<int>(in.control % 0x400);
    in.opcode = static_cast<int>(in.opcodeWord % 16);
    in.operand = static_cast<int>(in.opcodeWord / 16);
    return in;
  }

  qvsim::BoardState state_;
  At at_ = At::kNothing;
  std::vector<uint8_t> command_;  // the values written to registers 2, 3 and 4
  int memory_ = 0;
  std::vector<uint8_t> bytes_;  // of the word or instruction under way
};

// ------------------------------------------------- one card, expected

struct ExpectedCard {
  uint8_t command[4] = {};  // offsets 12 to 15
  uint8_t ack = 0;
  int ackPoll = 1;  // from SetAck; 0 never
  std::deque<int> script;
  int ackAtRead = 0;  // the read after the last latch at which bit 0 toggles; 0 none
  int readsSinceLatch = 0;
  bool valuePhaseNext = false;
  uint8_t latchedRegister = 0;
  ExpectedProtocol protocol;
  std::vector<BusAccess> accesses;
  std::vector<PortWrite> writes;
};

// ------------------------------------------------- the whole world, expected

struct Expected {
  bool io = false;
  std::vector<ExpectedCard> cards;
  int held = -1;  // index of the card the library holds
  bool missedAcknowledge = false;
  int strays = 0;
  std::string trace;

  void Latch(int card) {
    ExpectedCard &c = cards[static_cast<size_t>(card)];
    int poll = c.ackPoll;
    if (!c.script.empty()) {
      poll = c.script.front();
      c.script.pop_front();
    }
    c.ackAtRead = poll > 0 ? poll : 0;
    c.readsSinceLatch = 0;
    if (!c.valuePhaseNext) {
      c.latchedRegister = c.command[0] & 0xF;
      c.valuePhaseNext = true;
      return;
    }
    c.valuePhaseNext = false;
    const PortWrite w{c.latchedRegister, c.command[0]};
    c.writes.push_back(w);
    c.protocol.Receive(w.reg, w.value);
    trace += Format("%d %u <- 0x%02x\n", card + 1, static_cast<unsigned>(w.reg),
                    static_cast<unsigned>(w.value));
  }

  // An access that reached the held card's board.
  void BoardWrite(uint32_t offset, uint32_t value, int width) {
    ExpectedCard &c = cards[static_cast<size_t>(held)];
    c.accesses.push_back({width == 1 ? BusAccess::kWrite8 : BusAccess::kWrite32, offset, value});
    const bool flagBefore = (c.command[3] & 1) != 0;
    for (int i = 0; i < width; ++i) {
      const uint32_t at = offset + static_cast<uint32_t>(i);
      if (at >= kCommandOffset && at <= kFlagOffset) {
        c.command[at - kCommandOffset] = static_cast<uint8_t>(value >> (8 * i));
      }
    }
    if (!flagBefore && (c.command[3] & 1) != 0) Latch(held);
  }

  uint8_t BoardRead(uint32_t offset) {
    ExpectedCard &c = cards[static_cast<size_t>(held)];
    uint8_t value = 0xFF;
    if (offset == kAckOffset) {
      if (c.ackAtRead > 0 && ++c.readsSinceLatch == c.ackAtRead) {
        c.ack ^= 1;
        c.ackAtRead = 0;
      }
      value = c.ack;
    } else if (offset >= kCommandOffset && offset <= kFlagOffset) {
      value = c.command[offset - kCommandOffset];
    }
    c.accesses.push_back({BusAccess::kRead8, offset, value});
    return value;
  }

  // Whether an access of `width` bytes at `offset` reaches a board: only
  // within the range of the registered card.
  bool Reaches(uint32_t offset, uint32_t width) const {
    return held >= 0 && offset + width <= kRangeLength;
  }

  // A bus access or transfer straight to the range. Outside it nothing
  // answers: stray on a memory space, refused on an I/O space.
  bool RawWrite(uint32_t offset, uint32_t value, int width) {
    if (!Reaches(offset, static_cast<uint32_t>(width))) {
      if (!io) ++strays;
      return false;
    }
    BoardWrite(offset, value, width);
    return true;
  }
  bool RawRead(uint32_t offset, uint8_t *value) {
    if (!Reaches(offset, 1)) {
      if (!io) ++strays;
      return false;
    }
    *value = BoardRead(offset);
    return true;
  }

  // ------------------------------------------------- the library

  bool Phase(uint32_t data) {
    BoardWrite(kFlagOffset, 0, 1);
    const int reference = BoardRead(kAckOffset) & 1;
    BoardWrite(kCommandOffset, kFlagBit | data, 4);
    for (int poll = 0; poll < kPollLimit; ++poll) {
      if ((BoardRead(kAckOffset) & 1) != reference) return true;
    }
    return false;
  }

  int Outp(uint16_t port, int value) {
    if (held < 0) return QVX17HW_NO_CARD;
    const bool registerTaken = Phase(port & 0xFu);
    const bool valueTaken = Phase(static_cast<uint32_t>(value) & 0xFFu);
    BoardWrite(kFlagOffset, 0, 1);
    if (registerTaken && valueTaken) return QVX17HW_OK;
    missedAcknowledge = true;
    return QVX17HW_NOT_ACKNOWLEDGED;
  }

  void Release(int card) {
    const qvsim::BoardState &s = cards[static_cast<size_t>(card)].protocol.State();
    const int n = card + 1;
    trace += Format("# card %d released\n", n);
    const auto words = [&](const char *name, const std::vector<uint32_t> &ws) {
      trace += Format("# card %d %s:", n, name);
      if (ws.empty()) trace += " none";
      for (const uint32_t w : ws) trace += Format(" 0x%08x", static_cast<unsigned>(w));
      trace += "\n";
    };
    words("frequencies", s.frequencies);
    words("phase bank 1", s.phases[0]);
    words("phase bank 2", s.phases[1]);
    trace += Format("# card %d program: %zu instructions\n", n, s.program.size());
    for (size_t i = 0; i < s.program.size(); ++i) {
      const qvsim::Instruction &in = s.program[i];
      trace += Format(
          "# card %d instruction %zu: sel_a %d sel_b %d flag_b %d sel_c %d flag_c %d flags 0x%03x "
          "opcode %d operand %d count %u\n",
          n, i, in.selA, in.selB, in.flagB, in.selC, in.flagC, static_cast<unsigned>(in.flags),
          in.opcode, in.operand, static_cast<unsigned>(in.count));
    }
    trace += Format("# card %d ignored writes: %d\n", n, s.ignoredWrites);
    trace += Format("# card %d %s\n", n, s.running ? "running" : "halted");
  }

  int Init(int answer, std::string *printed) {
    if (held >= 0) Release(held);
    held = -1;
    missedAcknowledge = false;
    const int count = static_cast<int>(cards.size());
    int choice = 1;
    if (count > 1) {
      *printed = Format("Found %d matching PCI cards\nSelect card (1-%d): ", count, count);
      choice = answer;
      if (choice < 1 || choice > count) {
        *printed += "Choice out of range\n";
        return QVX17HW_NO_CARD;
      }
    }
    held = choice - 1;
    return QVX17HW_OK;
  }

  int Close() {
    if (held < 0) return QVX17HW_NO_CARD;
    Release(held);
    held = -1;
    return QVX17HW_OK;
  }

  int Status() const {
    if (held < 0) return QVX17HW_NO_CARD;
    return missedAcknowledge ? QVX17HW_NOT_ACKNOWLEDGED : QVX17HW_OK;
  }
};

// ------------------------------------------------- the real thing

// The trace file. Each run removes the last run's file before the simulator
// creates it again: a file system may write a file's data out at once when
// the file is cut back to nothing, which would cost each run a wait for the
// disk. (Where an open file cannot be removed, it is cut back all the same.)
std::string tracePath;

void Cleanup() {
  qvsim::Reset();  // closes the trace file
  std::remove(tracePath.c_str());
}

bool SetUpOnce() {
  QVFUZZ_CHECK(PlatformSelect("sim") == 1, "no simulated platform");
  // Only the trace comes from the environment; the world is set up here.
  for (const char *name : {"QVSIM_DRIVER", "QVSIM_CARDS", "QVSIM_SPACE0", "QVSIM_ACK"}) {
    UnsetEnv(name);
  }
  tracePath = TempPath("fuzz-trace.txt");
  QVFUZZ_CHECK(SetEnv("QVSIM_TRACE", tracePath.c_str()), "cannot set QVSIM_TRACE");
  std::atexit(Cleanup);
  return true;
}

// A new world with these cards and an empty trace file.
void ConfigureWorld(const std::vector<qvsim::CardSpec> &cards) {
  std::remove(tracePath.c_str());
  QVFUZZ_CHECK(qvsim::ConfigureFromEnvironment(), "the simulator took no settings");
  qvsim::SetRecording(true);
  qvsim::SetCards(cards);
}

// Where the registered card's board range is mapped, or 0 when none is: an
// address there is stray.
uintptr_t MappedBoardRange() {
  for (const qvsim::detail::Mapping &m : qvsim::detail::W().mappings) {
    if (m.board) return m.begin;
  }
  return 0;
}

class Run {
 public:
  explicit Run(qvfuzz::Input &in) : in_(in) {
    const uint8_t setup = in_.Byte();
    model_.io = (setup & 1) != 0;
    const int cards = 1 + ((setup >> 1) & 3) % 3;
    std::vector<qvsim::CardSpec> specs;
    for (int i = 0; i < cards; ++i) {
      specs.push_back(
          qvsim::DefaultCard(model_.io ? qvsim::Space0::kIo : qvsim::Space0::kMemory, i));
      basePorts_.push_back(specs.back().resources[1].base);
    }
    ConfigureWorld(specs);
    model_.cards.resize(static_cast<size_t>(cards));
    transferHandle_ = simtest::OpenDriver();
    Init(1 + (setup >> 3) % cards);
  }

  ~Run() { SimBackend.calls.closeHandle(transferHandle_); }

  void Steps() {
    while (!in_.Empty()) Step();
    const int closed = QVX17HW_Close();
    Expect("QVX17HW_Close", closed, model_.Close());
  }

  void CheckTheEnd() const {
    for (size_t i = 0; i < model_.cards.size(); ++i) {
      const int card = static_cast<int>(i);
      const ExpectedCard &c = model_.cards[i];
      CheckAccesses(card, qvsim::Accesses(card), c.accesses);
      CheckSame(card, "port writes", qvsim::Writes(card), c.writes);
      CheckState(card, qvsim::State(card), c.protocol.State());
    }
    const int strays = qvsim::GetCounters().strayAccesses;
    QVFUZZ_CHECK(strays == model_.strays, std::to_string(strays) + " stray accesses, expected " +
                                              std::to_string(model_.strays));
    qvfuzz::CheckSameText(ReadFile(tracePath), model_.trace, "the trace");
  }

 private:
  // Each step: a byte choosing it, then its operands.
  void Step() {
    const int cards = static_cast<int>(model_.cards.size());
    switch (in_.Byte() % 10) {
      case 0: {  // any port, any value
        const uint16_t port = in_.U16();
        const int32_t value = in_.I32();
        return Expect("QVX17HW_outp", QVX17HW_outp(port, value), model_.Outp(port, value));
      }
      case 1: {  // a port and a value of one byte each
        const uint16_t port = in_.Byte();
        const int value = in_.Byte();
        return Expect("QVX17HW_outp", QVX17HW_outp(port, value), model_.Outp(port, value));
      }
      case 2: {
        const uint32_t offset = Offset();
        const uint8_t value = in_.Byte();
        return RawWrite(offset, value, 1);
      }
      case 3: {
        const uint32_t offset = Offset();
        const uint32_t value = in_.U32();
        return RawWrite(offset, value, 4);
      }
      case 4:
        return RawRead(Offset());
      case 5: {
        const int card = in_.Byte() % cards;
        const int poll = in_.Byte() % 22;
        qvsim::SetAck(card, poll);
        model_.cards[static_cast<size_t>(card)].ackPoll = poll;
        return;
      }
      case 6: {
        const int card = in_.Byte() % cards;
        std::vector<int> polls(in_.Byte() % 5);
        for (int &poll : polls) poll = in_.Byte() % 22;
        qvsim::ScriptAck(card, polls);
        model_.cards[static_cast<size_t>(card)].script.assign(polls.begin(), polls.end());
        return;
      }
      case 7:
        return Init(in_.Byte() % (cards + 2));
      case 8:
        return Expect("QVX17HW_Close", QVX17HW_Close(), model_.Close());
      default:
        return Expect("qv_inp", qv_inp(0), model_.Status());
    }
  }

  // An offset in the range, or a little past its end.
  uint32_t Offset() { return in_.Byte() % (kRangeLength + 8); }

  void Init(int answer) {
    std::FILE *typed = ScratchFile();
    std::FILE *shown = ScratchFile();
    QVFUZZ_CHECK(typed != nullptr && shown != nullptr, "no scratch file for the console");
    std::fprintf(typed, "%d\n", answer);
    std::rewind(typed);
    SetConsole(typed, shown);
    const int result = QVX17HW_Init();
    SetConsole(nullptr, nullptr);
    std::string expectedText;
    Expect("QVX17HW_Init", result, model_.Init(answer, &expectedText));
    std::rewind(shown);
    std::string text;
    int c;
    while ((c = std::fgetc(shown)) != EOF) text += static_cast<char>(c);
    qvfuzz::CheckSameText(text, expectedText, "what Init printed");
    std::fclose(typed);
    std::fclose(shown);
  }

  uint32_t Port(uint32_t offset) const {
    return basePorts_[static_cast<size_t>(model_.held >= 0 ? model_.held : 0)] + offset;
  }

  BOOL Transfer(uint32_t command, uint32_t offset, void *buffer, uint32_t bytes) {
    KdTransferRecord t{command, Port(offset), bytes, 1, 0, buffer};
    return simtest::Send(transferHandle_, KD_CODE_TRANSFER, t);
  }

  void RawWrite(uint32_t offset, uint32_t value, int width) {
    const bool reaches = model_.RawWrite(offset, value, width);
    if (!model_.io) {
      const uintptr_t address = MappedBoardRange() + offset;
      if (width == 1) {
        SimBackend.bus.write8(address, static_cast<uint8_t>(value));
      } else {
        SimBackend.bus.write32(address, value);
      }
      return;
    }
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    const BOOL done = width == 1 ? Transfer(KD_TRANSFER_WRITE_BYTE, offset, bytes, 1)
                                 : Transfer(KD_TRANSFER_WRITE_DWORD, offset, bytes, 4);
    QVFUZZ_CHECK((done != 0) == reaches, Format("a %d-byte transfer to offset %u was %s", width,
                                                offset, done ? "carried out" : "refused"));
  }

  void RawRead(uint32_t offset) {
    constexpr uint8_t kUntouched = 0xEE;  // not a value the board gives on its own
    uint8_t expected = model_.io ? kUntouched : 0xFF;
    const bool reaches = model_.RawRead(offset, &expected);
    uint8_t got = kUntouched;
    if (!model_.io) {
      got = SimBackend.bus.read8(MappedBoardRange() + offset);
    } else {
      const BOOL done = Transfer(KD_TRANSFER_READ_BYTE, offset, &got, 1);
      QVFUZZ_CHECK((done != 0) == reaches, Format("a read transfer at offset %u was %s", offset,
                                                  done ? "carried out" : "refused"));
    }
    QVFUZZ_CHECK(got == expected,
                 Format("offset %u read 0x%02x, expected 0x%02x", offset, got, expected));
  }

  static void Expect(const char *call, int got, int expected) {
    QVFUZZ_CHECK(got == expected, std::string(call) + " returned " + std::to_string(got) +
                                      ", expected " + std::to_string(expected));
  }

  static std::string Shown(const BusAccess &a) {
    static const char *const kKinds[] = {"read8", "write8", "write32"};
    return Format("%s @%u 0x%x", kKinds[a.kind], a.offset, a.value);
  }
  static std::string Shown(const PortWrite &w) {
    return Format("%u <- 0x%02x", static_cast<unsigned>(w.reg), static_cast<unsigned>(w.value));
  }

  template <class T>
  static void CheckSame(int card, const char *what, const std::vector<T> &got,
                        const std::vector<T> &expected) {
    for (size_t i = 0; i < got.size() && i < expected.size(); ++i) {
      QVFUZZ_CHECK(got[i] == expected[i], Format("card %d: %s %zu: ", card + 1, what, i) +
                                              Shown(got[i]) + ", expected " + Shown(expected[i]));
    }
    QVFUZZ_CHECK(got.size() == expected.size(), Format("card %d: %zu %s, expected %zu", card + 1,
                                                       got.size(), what, expected.size()));
  }
  static void CheckAccesses(int card, const std::vector<BusAccess> &got,
                            const std::vector<BusAccess> &expected) {
    CheckSame(card, "bus accesses", got, expected);
  }

  static void CheckState(int card, const qvsim::BoardState &got,
                         const qvsim::BoardState &expected) {
    const std::string where = Format("card %d: ", card + 1);
    QVFUZZ_CHECK(got.frequencies == expected.frequencies, where + "other frequency words");
    QVFUZZ_CHECK(got.phases[0] == expected.phases[0], where + "another first phase bank");
    QVFUZZ_CHECK(got.phases[1] == expected.phases[1], where + "another second phase bank");
    QVFUZZ_CHECK(got.program.size() == expected.program.size(),
                 where + Format("%zu instructions, expected %zu", got.program.size(),
                                expected.program.size()));
    for (size_t i = 0; i < got.program.size(); ++i) {
      const qvsim::Instruction &g = got.program[i];
      const qvsim::Instruction &e = expected.program[i];
      const bool same = std::equal(std::begin(g.bytes), std::end(g.bytes), std::begin(e.bytes)) &&
                        g.control == e.control && g.opcodeWord == e.opcodeWord &&
                        g.count == e.count && g.selA == e.selA && g.selB == e.selB &&
                        g.flagB == e.flagB && g.selC == e.selC && g.flagC == e.flagC &&
                        g.flags == e.flags && g.opcode == e.opcode && g.operand == e.operand;
      QVFUZZ_CHECK(same, where + Format("instruction %zu differs", i));
    }
    QVFUZZ_CHECK(got.running == expected.running,
                 where + (got.running ? "running, expected halted" : "halted, expected running"));
    QVFUZZ_CHECK(got.ignoredWrites == expected.ignoredWrites,
                 where + Format("%d ignored writes, expected %d", got.ignoredWrites,
                                expected.ignoredWrites));
  }

  qvfuzz::Input &in_;
  Expected model_;
  std::vector<uint32_t> basePorts_;
  HANDLE transferHandle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = SetUpOnce();
  (void)ready;
  qvfuzz::Input in(data, size);
  Run run(in);
  run.Steps();
  run.CheckTheEnd();
  return 0;
}
