/* A C translation unit that includes QVX17HW.h and tells the results apart
 * by their names: building it proves the header and the names are valid C,
 * and running it checks that a C program sees each outcome under its name. */
#include "QVX17HW.h"

int SessionFromC(unsigned short port, int value);

/* A whole session as a C program makes it: takes the board, makes one port
 * write and lets the board go. The first result that is not QVX17HW_OK, or
 * QVX17HW_OK. */
int SessionFromC(unsigned short port, int value) {
  int result = QVX17HW_Init();
  if (result != QVX17HW_OK) return result;
  result = QVX17HW_outp(port, value);
  const int closed = QVX17HW_Close();
  return result != QVX17HW_OK ? result : closed;
}
