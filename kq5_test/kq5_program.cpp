// The demonstration sequence. Only three results are looked at: the index of
// the first instruction (it becomes the operand of the third), the status and
// the result of CloseTavrin. Everything else runs on regardless;
// when no board is held each call fails at its first write and the sequence
// still ends with the status line and the release.
#include "kq5_program.h"

#include <cstdio>

#include "qv_board.h"

namespace {

constexpr double kClockMhz = 100.0;
constexpr double kFrequencyMhz = 6.25;
constexpr double kLongNs = 1e9;
constexpr double kShortNs = 2000.0;

constexpr int kTargetProgram = 0;
constexpr int kTargetFrequencies = 1;
constexpr int kTargetFirstPhaseBank = 2;
constexpr int kTargetSecondPhaseBank = 3;

// The one line the sequence prints: the board's status.
constexpr char kLineStatus[] = "status: %d\n";

}  // namespace

extern "C" int kq5_run(void) {
  InitTavrin();
  qv_define_clock(kClockMhz);

  qv_open_load(kTargetFrequencies);
  qv_put_frequency(kFrequencyMhz);
  qv_put_frequency(kFrequencyMhz);

  qv_open_load(kTargetFirstPhaseBank);
  qv_put_phase(0.0);
  qv_put_phase(90.0);

  qv_open_load(kTargetSecondPhaseBank);
  qv_put_phase(0.0);
  qv_put_phase(180.0);

  qv_open_load(kTargetProgram);
  // sel_a, sel_b, flag_b, sel_c, flag_c, flags, opcode, operand, length.
  const int first = qv_put_instruction(0, 1, 1, 0, 1, 0x1FF, 0, 0, kLongNs);
  qv_put_instruction(0, 1, 1, 0, 1, 0, 6, 0, kLongNs);
  qv_put_instruction(0, 1, 1, 0, 1, 0, 6, first, kShortNs);
  qv_close_load();

  qv_run();
  std::printf(kLineStatus, qv_read_status());
  std::fflush(stdout);
  return CloseTavrin();
}
