#include "decoder.h"

#include <climits>
#include <cstring>

namespace qvsim::detail {

namespace {

// The board's registers, by the part they play in the host's sequences.
enum Register : uint8_t {
  kRegHalt = 0,    // 0 starts a command and halts the board
  kRegGo = 1,      // the last write of a run
  kRegMode = 2,    // the kind of command
  kRegTarget = 3,  // the memory loaded
  kRegArm = 4,     // the last byte of a command's head
  kRegData = 6,    // data bytes, most significant first
  kRegEnd = 7,     // ends a load's data, or the head of a run
};

// Values of kRegMode; a run writes kModeRun to kRegTarget and kRegArm too.
constexpr uint8_t kModeProgramLoad = 10;
constexpr uint8_t kModeWordLoad = 4;
constexpr uint8_t kModeRun = 0xFF;
constexpr unsigned kWordBytes = 4;
constexpr unsigned kInstructionBytes = 10;

uint32_t BigEndian(const uint8_t *bytes, unsigned count) {
  uint32_t word = 0;
  for (unsigned i = 0; i < count; ++i) word = (word << 8) | bytes[i];
  return word;
}

}  // namespace

Instruction DecodeInstruction(const uint8_t (&bytes)[10]) {
  Instruction in{};
  std::memcpy(in.bytes, bytes, sizeof in.bytes);
  in.control = BigEndian(bytes, 3);
  in.opcodeWord = BigEndian(bytes + 3, 3);
  in.count = BigEndian(bytes + 6, 4);
  in.selA = static_cast<int>((in.control >> 20) & 0xF);
  in.selB = static_cast<int>((in.control >> 16) & 0xF);
  in.selC = static_cast<int>((in.control >> 12) & 0xF);
  // The flag bits are active low: a set bit stands for the argument 0.
  in.flagB = (in.control & 0x800) ? 0 : 1;
  in.flagC = (in.control & 0x400) ? 0 : 1;
  in.flags = static_cast<int>(in.control & 0x3FF);
  in.opcode = static_cast<int>(in.opcodeWord & 0xF);
  in.operand = static_cast<int>((in.opcodeWord >> 4) & 0xFFFFF);
  return in;
}

void Decoder::Receive(PortWrite write) {
  const uint8_t v = write.value;
  switch (write.reg) {
    case kRegHalt:
      if (v != 0) return Ignore();
      EndLoad();
      state_.running = false;
      stage_ = Stage::kStarted;
      return;
    case kRegMode:
      if (stage_ != Stage::kStarted) return Ignore();
      mode_ = v;
      stage_ = Stage::kGotMode;
      return;
    case kRegTarget:
      if (stage_ != Stage::kGotMode) return Ignore();
      targetByte_ = v;
      stage_ = Stage::kGotTarget;
      return;
    case kRegArm:
      if (stage_ != Stage::kGotTarget) return Ignore();
      return Open(mode_, targetByte_, v);
    case kRegData:
      if (stage_ != Stage::kLoading) return Ignore();
      return Data(v);
    case kRegEnd:
      if (v != 0) return Ignore();
      if (stage_ == Stage::kLoading) {
        EndLoad();
        stage_ = Stage::kIdle;
      } else if (stage_ == Stage::kRunOpened) {
        stage_ = Stage::kRunClosed;
      } else {
        Ignore();
      }
      return;
    case kRegGo:
      if (v != 0 || stage_ != Stage::kRunClosed) return Ignore();
      state_.running = true;
      stage_ = Stage::kIdle;
      return;
    default:  // register 5 and the numbers above 7 are not used
      return Ignore();
  }
}

void Decoder::Ignore(int writes) {
  // Saturates: a benchmark may feed the board nonsense for a long time.
  int &ignored = state_.ignoredWrites;
  ignored = writes > INT_MAX - ignored ? INT_MAX : ignored + writes;
}

void Decoder::Open(uint8_t mode, uint8_t target, uint8_t last) {
  stage_ = Stage::kLoading;
  pendingCount_ = 0;
  if (mode == kModeProgramLoad && target == 0 && last == 0) {
    target_ = Target::kProgram;
    state_.program.clear();
  } else if (mode == kModeWordLoad && target == 1 && last == 0) {
    target_ = Target::kFrequencies;
    state_.frequencies.clear();
  } else if (mode == kModeWordLoad && (target == 2 || target == 3) && last == 0) {
    target_ = target == 2 ? Target::kPhases1 : Target::kPhases2;
    state_.phases[target - 2].clear();
  } else if (mode == kModeRun && target == kModeRun && last == kModeRun) {
    stage_ = Stage::kRunOpened;
  } else {
    stage_ = Stage::kIdle;
    Ignore(3);  // the writes to registers 2, 3 and 4 of the unknown command
  }
}

void Decoder::EndLoad() {
  if (stage_ != Stage::kLoading) return;
  Ignore(static_cast<int>(pendingCount_));
  pendingCount_ = 0;
}

void Decoder::Data(uint8_t byte) {
  pending_[pendingCount_++] = byte;
  if (target_ == Target::kProgram) {
    if (pendingCount_ == kInstructionBytes) StoreInstruction();
  } else if (pendingCount_ == kWordBytes) {
    StoreWord(BigEndian(pending_, kWordBytes));
  }
}

void Decoder::StoreWord(uint32_t word) {
  pendingCount_ = 0;
  switch (target_) {
    case Target::kFrequencies:
      state_.frequencies.push_back(word);
      break;
    case Target::kPhases1:
      state_.phases[0].push_back(word);
      break;
    case Target::kPhases2:
      state_.phases[1].push_back(word);
      break;
    case Target::kProgram:
      break;
  }
}

void Decoder::StoreInstruction() {
  pendingCount_ = 0;
  state_.program.push_back(DecodeInstruction(pending_));
}

}  // namespace qvsim::detail
