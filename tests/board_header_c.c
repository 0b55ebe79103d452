#include "board_header_c.h"

#include "qv_board.h"

/* The result names are constant expressions in C as well, and a refusal can
 * never be taken for an instruction's index (0 or more). */
_Static_assert(QV_OK == 0 && QV_ARGUMENT_OUT_OF_RANGE < QV_OK,
               "a refusal must not read as an instruction index");

void board_header_c_call_all(int results[BOARD_HEADER_C_RESULT_COUNT]) {
  int i = 0;
  results[i++] = InitTavrin();
  qv_use_port_base(0x300);
  qv_define_clock(100.0);
  results[i++] = qv_open_load(1);
  results[i++] = qv_put_frequency(6.25);
  results[i++] = qv_put_phase(90.0);
  results[i++] = qv_close_load();
  results[i++] = qv_open_load(0);
  results[i++] = qv_put_instruction(0, 1, 1, 0, 1, 0x1FF, 0, 0, 1e9);
  results[i++] = qv_put_instruction_ab(0, 1, 1, 0, 6, 0, 1e9);
  results[i++] = qv_put_timing(0, 6, 0, 2000.0);
  results[i++] = qv_run();
  results[i++] = qv_halt();
  results[i++] = qv_read_status();
  results[i++] = qv_outp((unsigned short)0x345, 0x1FF);
  results[i++] = qv_inp(0);
  results[i] = CloseTavrin();
}
