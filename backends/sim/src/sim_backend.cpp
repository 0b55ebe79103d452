// The simulator as a platform backend: its driver answers the device calls,
// its bus routes the accesses to mapped ranges to the simulated cards.
#include "address_map.h"
#include "driver_model.h"
#include "platform/backend.h"

namespace {
using Calls = platform::CoreCalls<qvsim::detail::SimDriver>;
}

extern "C" const PlatformBackend SimBackend = {
    "sim",
    Calls::Open,
    {Calls::Control, Calls::Close},
    {qvsim::detail::SimBusRead8, qvsim::detail::SimBusWrite8, qvsim::detail::SimBusWrite32},
    nullptr,  // the simulator's records say all there is to know
};
