// The address ranges at which registered memory ranges are mapped, and the
// bus primitives that route an access there to the card behind it.
#ifndef QV_SIM_ADDRESS_MAP_H
#define QV_SIM_ADDRESS_MAP_H

#include <cstdint>

#include "card_model.h"

namespace qvsim::detail {

// Reserves whole pages of address space for a memory range of `length`
// bytes and routes accesses within the range to `card`; 0 when no address
// space could be had. The pages stay inaccessible: nothing may load or store
// there directly.
uintptr_t MapRange(Card *card, bool board, uint32_t length);
void UnmapRange(uintptr_t begin);
void UnmapAll();

// The bus primitives (platform/bus.h) on the simulated bus: an access within
// a mapped range reaches its card; anywhere else it is counted as stray, and
// a read gives kNoData.
uint8_t SimBusRead8(uintptr_t address);
void SimBusWrite8(uintptr_t address, uint8_t value);
void SimBusWrite32(uintptr_t address, uint32_t value);

}  // namespace qvsim::detail

#endif  // QV_SIM_ADDRESS_MAP_H
