// The three process-wide settings, and the two operations that change the
// port base and the clock. Neither touches the board or validates anything.
#include "settings.h"

#include "ieee_double.h"

#include <limits>

#include "qv_board.h"

namespace qv::board {
namespace {

std::int32_t g_port_base = kInitialPortBase;
double g_cycles_per_ns = kInitialCyclesPerNs;
std::int32_t g_instruction_count = kInitialInstructionCount;

}  // namespace

std::int32_t port_base() {
  return g_port_base;
}

double cycles_per_ns() {
  return g_cycles_per_ns;
}

std::int32_t instruction_count() {
  return g_instruction_count;
}

void set_instruction_count(std::int32_t count) {
  g_instruction_count = count;
}

std::int32_t count_instruction() {
  const std::int32_t index = g_instruction_count;
  if (g_instruction_count < std::numeric_limits<std::int32_t>::max()) {
    ++g_instruction_count;
  }
  return index;
}

void restore_initial_settings() {
  g_port_base = kInitialPortBase;
  g_cycles_per_ns = kInitialCyclesPerNs;
  g_instruction_count = kInitialInstructionCount;
}

}  // namespace qv::board

extern "C" void qv_use_port_base(int base) {
  qv::board::g_port_base = base;
}

// The clock is kept in cycles per nanosecond: the instruction writer multiplies
// lengths in ns by it directly, and the frequency word multiplies it back by
// 1000. One IEEE division, rounded once.
extern "C" void qv_define_clock(double clock_mhz) {
  qv::board::g_cycles_per_ns = clock_mhz / 1000.0;
}
