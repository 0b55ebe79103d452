// Process-wide settings of the board programming library.
//
// The three settings live in settings.cpp and are reached only through these
// functions. This header is internal to the library; the tests include it too
// (their include path has board/src) to read the settings and to restore the
// initial values between test cases.
#pragma once

#include <cstdint>

namespace qv::board {

// Initial values, in force from process start until an operation changes them.
inline constexpr std::int32_t kInitialPortBase = 0x340;
inline constexpr double kInitialCyclesPerNs = 0.127;  // a 127 MHz clock
inline constexpr std::int32_t kInitialInstructionCount = 0;

// Port of board register 0, as last given to qv_use_port_base.
std::int32_t port_base();

// Board clock in cycles per nanosecond (MHz / 1000).
double cycles_per_ns();

// Index that the next instruction sent whole will get.
std::int32_t instruction_count();

// Sets the index of the next instruction (qv_open_load with target 0 sets 0).
void set_instruction_count(std::int32_t count);

// Counts one instruction sent whole and returns the index it got. The index
// saturates at INT32_MAX rather than wrapping: a negative index would read as
// a port-write failure to the caller.
std::int32_t count_instruction();

// Puts all three settings back to their initial values (for tests).
void restore_initial_settings();

}  // namespace qv::board
