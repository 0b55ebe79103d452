// The simulated kernel driver: the user-space driver core
// (platform/driver_core.h) with the simulator's operations, and its hooks
// that count every kernel call, inject the faults a test asked for, record
// transfers and change the cards at a scan.
#ifndef QV_SIM_DRIVER_MODEL_H
#define QV_SIM_DRIVER_MODEL_H

#include "platform/driver_core.h"

namespace qvsim::detail {

// The process's one simulated driver; never destroyed (a library may still
// close its handle while the process exits).
platform::DriverCore &SimDriver();

}  // namespace qvsim::detail

#endif  // QV_SIM_DRIVER_MODEL_H
