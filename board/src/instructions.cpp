// The instruction writer: validates the nine arguments of one instruction,
// packs them into a 24-bit control word, a 24-bit opcode word and a 32-bit
// cycle count, and sends the ten bytes to the data register while a program
// load is open. The writer does not check that one is: without it the bytes
// still go out and the index goes on from its last value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "qv_board.h"
#include "registers.h"
#include "settings.h"
#include "words.h"

namespace board = qv::board;

namespace {

constexpr int kMaxSelector = 15;
constexpr int kMaxFlags = 0x3FF;
constexpr int kMaxOpcode = 8;
constexpr std::int64_t kMaxOperand = 0xFFFFF;  // 20-bit field

// Two opcodes carry their operand biased: the field holds operand - 1 for
// opcode 2 and operand - 2 for opcode 7.
constexpr int kOpcodeBiasOne = 2;
constexpr int kOpcodeBiasTwo = 7;

bool InRange(int value, int low, int high) {
  return value >= low && value <= high;
}

bool IsFlag(int value) {
  return value == 0 || value == 1;
}

// The operand as sent, or nothing when it does not fit the field. Worked in
// 64 bits so that INT_MIN - 2 is a plain out-of-range value.
std::optional<std::uint32_t> AdjustedOperand(int opcode, int operand) {
  std::int64_t adjusted = operand;
  if (opcode == kOpcodeBiasOne) {
    adjusted -= 1;
  } else if (opcode == kOpcodeBiasTwo) {
    adjusted -= 2;
  }
  if (adjusted < 0 || adjusted > kMaxOperand) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(adjusted);
}

// Bits 23-20 sel_a, 19-16 sel_b, 15-12 sel_c, 11 set when flag_b is 0, 10 set
// when flag_c is 0, 9-0 flags. The arguments are already validated.
std::uint32_t ControlWord(int sel_a, int sel_b, int flag_b, int sel_c, int flag_c, int flags) {
  std::uint32_t word =
      (static_cast<std::uint32_t>(sel_a) << 20) | (static_cast<std::uint32_t>(sel_b) << 16) |
      (static_cast<std::uint32_t>(sel_c) << 12) | static_cast<std::uint32_t>(flags);
  if (flag_b == 0) {
    word |= 1u << 11;
  }
  if (flag_c == 0) {
    word |= 1u << 10;
  }
  return word;
}

// Bits 23-4 the adjusted operand, 3-0 the opcode.
std::uint32_t OpcodeWord(std::uint32_t operand, int opcode) {
  return (operand << 4) | static_cast<std::uint32_t>(opcode);
}

// Control word, opcode word, count word; each most significant byte first.
// Stops at the first failed write.
int SendInstruction(std::uint32_t control, std::uint32_t opcode, std::uint32_t count) {
  if (const int result = board::WriteData(board::BigEndianBytes<3>(control)); result != 0) {
    return result;
  }
  if (const int result = board::WriteData(board::BigEndianBytes<3>(opcode)); result != 0) {
    return result;
  }
  return board::WriteData(board::BigEndianBytes<4>(count));
}

// The three words of an instruction whose arguments are all in range.
struct Words {
  std::uint32_t control;
  std::uint32_t opcode;
  std::uint32_t count;
};

std::optional<Words> Encode(int sel_a, int sel_b, int flag_b, int sel_c, int flag_c, int flags,
                            int opcode, int operand, double length) {
  if (!InRange(sel_a, 0, kMaxSelector) || !InRange(sel_b, 0, kMaxSelector) || !IsFlag(flag_b) ||
      !InRange(sel_c, 0, kMaxSelector) || !IsFlag(flag_c) || !InRange(flags, 0, kMaxFlags) ||
      !InRange(opcode, 0, kMaxOpcode)) {
    return std::nullopt;
  }
  const std::optional<std::uint32_t> sentOperand = AdjustedOperand(opcode, operand);
  if (!sentOperand) {
    return std::nullopt;
  }
  const std::optional<std::uint32_t> count =
      board::CycleCount(length, board::settings.cycles_per_ns);
  if (!count) {
    return std::nullopt;
  }
  return Words{ControlWord(sel_a, sel_b, flag_b, sel_c, flag_c, flags),
               OpcodeWord(*sentOperand, opcode), *count};
}

std::optional<Words> Encode(const qv_instruction &i) {
  return Encode(i.sel_a, i.sel_b, i.flag_b, i.sel_c, i.flag_c, i.flags, i.opcode, i.operand,
                i.length);
}

}  // namespace

// Callers in other languages build this record by its layout alone.
static_assert(sizeof(qv_instruction) == 40);
static_assert(offsetof(qv_instruction, length) == 32);

extern "C" int qv_put_instruction(int sel_a, int sel_b, int flag_b, int sel_c, int flag_c,
                                  int flags, int opcode, int operand, double length) {
  const std::optional<Words> words =
      Encode(sel_a, sel_b, flag_b, sel_c, flag_c, flags, opcode, operand, length);
  if (!words) {
    return QV_ARGUMENT_OUT_OF_RANGE;
  }
  const int result = SendInstruction(words->control, words->opcode, words->count);
  if (result != 0) {
    // Part of the instruction has reached the board; the next whole one gets
    // the same index.
    return result;
  }
  return board::CountInstruction();
}

extern "C" int qv_put_instructions(const qv_instruction *list, int count, int *stopped_at) {
  int position = 0;
  const auto stop = [&](int result) {
    if (stopped_at != nullptr) {
      *stopped_at = position;
    }
    return result;
  };
  if (count < 0 || (count > 0 && list == nullptr)) {
    return stop(QV_ARGUMENT_OUT_OF_RANGE);
  }
  // Every entry first: a program with a bad entry reaches the board not at all.
  for (; position < count; ++position) {
    if (!Encode(list[position])) {
      return stop(QV_ARGUMENT_OUT_OF_RANGE);
    }
  }
  const int first = board::settings.instruction_count;
  for (position = 0; position < count; ++position) {
    // Checked above, against the same clock.
    const Words words = *Encode(list[position]);
    if (const int result = SendInstruction(words.control, words.opcode, words.count); result != 0) {
      return stop(result);
    }
    board::CountInstruction();
  }
  return stop(first);
}

extern "C" int qv_put_instruction_ab(int sel_a, int sel_b, int flag_b, int flags, int opcode,
                                     int operand, double length) {
  return qv_put_instruction(sel_a, sel_b, flag_b, 0, 1, flags, opcode, operand, length);
}

extern "C" int qv_put_timing(int flags, int opcode, int operand, double length) {
  return qv_put_instruction(0, 0, 1, 0, 1, flags, opcode, operand, length);
}
