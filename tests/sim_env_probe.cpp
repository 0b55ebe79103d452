// A program as a user would run one against the simulated platform: it
// never calls Reset(), so its first open reads the QVSIM_* settings. It
// opens the driver, takes the first card, makes two port writes and lets the
// card go. Exit status: 0 done, 2 the driver did not open, 3 no card, 4 the
// simulator recorded accesses although nothing in a process reads them.
#include "sim_test_support.h"

int main() {
  HANDLE h = simtest::OpenDriver();
  if (h == INVALID_HANDLE_VALUE) return 2;
  if (simtest::Scan(h).cardCount == 0) return 3;
  simtest::Board b = simtest::TakeCard();
  simtest::PortWrite(b, 0, 0);
  simtest::PortWrite(b, 1, 7);
  b.Release();
  SimBackend.calls.closeHandle(b.handle);
  SimBackend.calls.closeHandle(h);
  return qvsim::Accesses(0).empty() && qvsim::Transfers().empty() ? 0 : 4;
}
