// The simulated kernel driver's part in the user-space driver core
// (platform/driver_core.h): the simulator's operations, and its hooks that
// count every kernel call and open handle, inject the faults a test asked
// for, record transfers and change the cards at a scan. The core itself is
// the world's (World::driver).
#ifndef QV_SIM_DRIVER_MODEL_H
#define QV_SIM_DRIVER_MODEL_H

#include "platform/driver_core.h"

namespace qvsim::detail {

// The simulator's operations and hooks.
extern const platform::DriverOperations kSimDriverOperations;

// The process's one simulated driver, W().driver: never destroyed (a library
// may still close its handle while the process exits).
platform::DriverCore &SimDriver();

}  // namespace qvsim::detail

#endif  // QV_SIM_DRIVER_MODEL_H
