// The simulator as a platform backend: its driver answers the device calls,
// its bus routes the accesses to mapped ranges to the simulated cards.
#include "platform/backend.h"

#include "address_map.h"
#include "driver_model.h"

extern "C" const PlatformBackend SimBackend = {
    "sim",
    qvsim::detail::SimCreateFile,
    {qvsim::detail::SimDeviceIoControl, qvsim::detail::SimCloseHandle},
    {qvsim::detail::SimBusRead8, qvsim::detail::SimBusWrite8, qvsim::detail::SimBusWrite32},
    nullptr,  // the simulator's records say all there is to know
};
