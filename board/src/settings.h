// The board programming library's process-wide settings, all in one place.
//
// This header is internal to the library; the tests include it too (their
// include path has board/src) to read the settings and to put the initial
// values back between test cases.
#ifndef QV_BOARD_SETTINGS_H
#define QV_BOARD_SETTINGS_H

#include <cstdint>

namespace qv::board {

// The three settings, each in force from process start (with the value
// below) until an operation changes it. They keep the protocol's own names.
struct Settings {
  // Port of board register 0, as last given to qv_use_port_base.
  std::int32_t port_base = 0x340;
  // Board clock in cycles per nanosecond (MHz / 1000): the instruction
  // writer multiplies lengths in ns by it directly, and the frequency word
  // multiplies it back by 1000. Initially a 127 MHz clock.
  double cycles_per_ns = 0.127;
  // Index that the next instruction sent whole will get; qv_open_load with
  // target 0 sets it to 0.
  std::int32_t instruction_count = 0;
};

// The one instance (settings.cpp). `settings = Settings{}` puts the initial
// values back.
extern Settings settings;

// Counts one instruction sent whole and returns the index it got. The index
// saturates at INT32_MAX rather than wrapping: a negative index would read as
// a port-write failure to the caller.
std::int32_t CountInstruction();

}  // namespace qv::board

#endif  // QV_BOARD_SETTINGS_H
