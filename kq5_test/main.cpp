// kq5_test: programs the timing board once and exits with the result of
// letting it go. Command-line arguments are ignored.
#include "kq5_program.h"

int main() {
  return kq5_run();
}
