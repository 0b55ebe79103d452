// One simulated PCI card: what it presents on the bus (its CardSpec), the timing
// board behind its board range, and what was recorded of the accesses to it.
#ifndef QV_SIM_CARD_MODEL_H
#define QV_SIM_CARD_MODEL_H

#include <cstdint>
#include <vector>

#include "board_model.h"
#include "sim/sim.h"

namespace qvsim::detail {

struct Card {
  CardSpec setup;
  BoardModel board;
  int number = 1;     // position on the bus, from 1: the card's name in the trace
  bool onBus = true;  // false once a new card set has replaced it
  bool registered = false;
  std::vector<BusAccess> accesses;
  std::vector<PortWrite> writes;
};

// Whether the range (resource type, base, length) is the one behind which the
// card's timing board sits.
bool IsBoardRange(const CardSpec &setup, uint32_t type, uint32_t base, uint32_t length);

// An access that reached the card at `offset` within one of its ranges;
// `board` says whether that range is the board range. Ranges without the
// board have nothing behind them: reads give kNoData, writes vanish.
uint8_t CardRead8(Card &card, bool board, uint32_t offset);
void CardWrite8(Card &card, bool board, uint32_t offset, uint8_t value);
void CardWrite32(Card &card, bool board, uint32_t offset, uint32_t value);

}  // namespace qvsim::detail

#endif  // QV_SIM_CARD_MODEL_H
