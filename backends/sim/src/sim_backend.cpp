// The simulator as a platform backend: its driver answers the device calls,
// its bus routes the accesses to mapped ranges to the simulated cards.
#include "address_map.h"
#include "driver_model.h"
#include "env_settings.h"
#include "platform/backend.h"

namespace {
using Calls = platform::CoreCalls<qvsim::detail::SimDriver>;

// The simulator's records say all there is to know of the system and the
// cards; a diagnosis needs only a world of its own, with no trace.
constexpr PlatformDiagnosis kDiagnosis = {nullptr, nullptr, qvsim::detail::SetUpForDiagnosis};
}  // namespace

extern "C" const PlatformBackend SimBackend = {
    "sim",
    Calls::Open,
    {Calls::Control, Calls::Close},
    {qvsim::detail::SimBusRead8, qvsim::detail::SimBusWrite8, qvsim::detail::SimBusWrite32},
    &kDiagnosis,
};
