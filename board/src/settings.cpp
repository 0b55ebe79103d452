// The three process-wide settings, and the two operations that change the
// port base and the clock. Neither touches the board or validates anything.
#include "settings.h"

#include <limits>

#include "ieee_double.h"
#include "qv_board.h"

namespace qv::board {

Settings settings;

std::int32_t CountInstruction() {
  const std::int32_t index = settings.instruction_count;
  if (settings.instruction_count < std::numeric_limits<std::int32_t>::max()) {
    ++settings.instruction_count;
  }
  return index;
}

}  // namespace qv::board

extern "C" void qv_use_port_base(int base) {
  qv::board::settings.port_base = base;
}

// One IEEE division, rounded once.
extern "C" void qv_define_clock(double clock_mhz) {
  qv::board::settings.cycles_per_ns = clock_mhz / 1000.0;
}
