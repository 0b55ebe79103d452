#include "decoder.h"

#include <climits>
#include <cstring>

namespace qvsim::detail {

namespace {

constexpr uint8_t kModeProgram = 10;
constexpr uint8_t kModeMemory = 4;
constexpr uint8_t kRunByte = 0xFF;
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
    case 0:
      if (v != 0) return Ignore();
      EndLoad();
      state_.running = false;
      stage_ = Stage::Started;
      return;
    case 2:
      if (stage_ != Stage::Started) return Ignore();
      mode_ = v;
      stage_ = Stage::GotMode;
      return;
    case 3:
      if (stage_ != Stage::GotMode) return Ignore();
      targetByte_ = v;
      stage_ = Stage::GotTarget;
      return;
    case 4:
      if (stage_ != Stage::GotTarget) return Ignore();
      return Open(mode_, targetByte_, v);
    case 6:
      if (stage_ != Stage::Loading) return Ignore();
      return Data(v);
    case 7:
      if (v != 0) return Ignore();
      if (stage_ == Stage::Loading) {
        EndLoad();
        stage_ = Stage::Idle;
      } else if (stage_ == Stage::RunOpened) {
        stage_ = Stage::RunClosed;
      } else {
        Ignore();
      }
      return;
    case 1:
      if (v != 0 || stage_ != Stage::RunClosed) return Ignore();
      state_.running = true;
      stage_ = Stage::Idle;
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
  stage_ = Stage::Loading;
  pendingCount_ = 0;
  if (mode == kModeProgram && target == 0 && last == 0) {
    target_ = Target::Program;
    state_.program.clear();
  } else if (mode == kModeMemory && target == 1 && last == 0) {
    target_ = Target::Frequencies;
    state_.frequencies.clear();
  } else if (mode == kModeMemory && (target == 2 || target == 3) && last == 0) {
    target_ = target == 2 ? Target::Phases1 : Target::Phases2;
    state_.phases[target - 2].clear();
  } else if (mode == kRunByte && target == kRunByte && last == kRunByte) {
    stage_ = Stage::RunOpened;
  } else {
    stage_ = Stage::Idle;
    Ignore(3);  // the writes to registers 2, 3 and 4 of the unknown command
  }
}

void Decoder::EndLoad() {
  if (stage_ != Stage::Loading) return;
  Ignore(static_cast<int>(pendingCount_));
  pendingCount_ = 0;
}

void Decoder::Data(uint8_t byte) {
  pending_[pendingCount_++] = byte;
  if (target_ == Target::Program) {
    if (pendingCount_ == kInstructionBytes) StoreInstruction();
  } else if (pendingCount_ == kWordBytes) {
    StoreWord(BigEndian(pending_, kWordBytes));
  }
}

void Decoder::StoreWord(uint32_t word) {
  pendingCount_ = 0;
  switch (target_) {
    case Target::Frequencies:
      state_.frequencies.push_back(word);
      break;
    case Target::Phases1:
      state_.phases[0].push_back(word);
      break;
    case Target::Phases2:
      state_.phases[1].push_back(word);
      break;
    case Target::Program:
      break;
  }
}

void Decoder::StoreInstruction() {
  pendingCount_ = 0;
  state_.program.push_back(DecodeInstruction(pending_));
}

}  // namespace qvsim::detail
