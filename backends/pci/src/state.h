// The backend's process-wide state: its driver (the user-space driver core
// with this backend's operations, and the handle table), the counts that
// GetCounters reports, the system-call failures a test planned, and the
// next card handle. One instance, owned by pci_backend.cpp; every other file
// reaches it through State().
#ifndef QV_PCI_STATE_H
#define QV_PCI_STATE_H

#include <cstdint>
#include <cstdio>

#include "pci/pci_backend.h"
#include "platform/driver_core.h"

namespace qvpci {

// A planned failure of one system call: how many calls are left before the
// failing one (0: none planned) and its errno.
struct FailurePlan {
  int left = 0;
  int error = 0;
};

struct PciState {
  platform::DriverCore driver;
  Counters counters;  // each kept by the code that holds or lets go of the thing
  FailurePlan plans[static_cast<int>(Call::kCount)];
  uint32_t lastCardHandle = 0;  // the card handle given out last; 0 is the refusal
  // Where the lines on why the kernel refused a step go (Report): standard
  // error, unless a diagnosis library hands them on (PlatformDiagnosis::setUp).
  std::FILE *notes = nullptr;
};

// Never destroyed: a library may still close its handle while the process
// exits, after the destructors of static objects have run.
PciState &State();

}  // namespace qvpci

#endif  // QV_PCI_STATE_H
