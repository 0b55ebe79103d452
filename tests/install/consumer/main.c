/* Takes the board, loads one frequency, reads the status and lets it go. */
#include <stdio.h>

#include "QVX17HW.h"
#include "qv_board.h"

int main(void) {
  if (InitTavrin() != QVX17HW_OK) return 2;
  qv_define_clock(100.0);
  int result = qv_open_load(1);
  if (result == QV_OK) result = qv_put_frequency(6.25);
  if (result == QV_OK) result = qv_close_load();
  printf("consumer: %d, status %d\n", result, qv_read_status());
  return CloseTavrin();
}
