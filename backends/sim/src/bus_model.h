// The simulated PCI bus: which cards sit on it, where, and what their
// configuration space holds.
#ifndef QV_SIM_BUS_MODEL_H
#define QV_SIM_BUS_MODEL_H

#include <cstdint>
#include <vector>

#include "card_model.h"
#include "sim/sim.h"

namespace qvsim::detail {

// Replaces the cards on the bus. With `keepSameLocation`, a card at a
// bus/slot/function already on the bus stays the same card (board state,
// registration) and only takes the new CardSpec; every card not kept leaves the
// bus, and accesses to its ranges go nowhere from then on.
void PlaceCards(std::vector<CardSpec> setups, bool keepSameLocation);

// Applies the card sets that SetCardsAtScan scheduled for scans up to this one.
void ApplyCardsAtScan(int scanNumber);

// The card at that place on the bus, or nullptr.
Card *CardAt(uint32_t bus, uint32_t slot, uint32_t function);

// Byte `offset` (below 256) of the card's configuration space.
uint8_t ConfigByte(const CardSpec &setup, uint32_t offset);

}  // namespace qvsim::detail

#endif  // QV_SIM_BUS_MODEL_H
