/*
 * Sends accesses to a card's board range on to its board model and, while W().recording is set,
 * logs them on the card; accesses to other ranges stop here unlogged.
 */
#include "card_model.h"

#include "trace.h"
#include "world.h"

namespace qvsim::detail {

namespace {

void Record(Card &card, BusAccess::Kind kind, uint32_t offset, uint32_t value) {
  if (W().recording) card.accesses.push_back(BusAccess{kind, offset, value});
}

void Received(Card &card, bool done, PortWrite write) {
  if (!done) return;
  if (W().recording) card.writes.push_back(write);
  TracePortWrite(card.number, write);
}

}  // namespace

// A negative or too large boardResource means that no range qualifies; otherwise type, base and
// length must all match.
bool IsBoardRange(const CardSpec &setup, uint32_t type, uint32_t base, uint32_t length) {
  if (setup.boardResource < 0) return false;
  const auto index = static_cast<size_t>(setup.boardResource);
  if (index >= setup.resources.size()) return false;
  const Resource &r = setup.resources[index];
  return r.type == type && r.base == base && r.length == length;
}

uint8_t CardRead8(Card &card, bool board, uint32_t offset) {
  if (!board) return kNoData;
  // The board is read before the record is made, since the record needs the value, and just once,
  // since each read of the acknowledge byte counts towards its toggle.
  const uint8_t value = card.board.Read8(offset);
  Record(card, BusAccess::kRead8, offset, value);
  return value;
}

void CardWrite8(Card &card, bool board, uint32_t offset, uint8_t value) {
  if (!board) return;
  Record(card, BusAccess::kWrite8, offset, value);
  PortWrite write{};
  Received(card, card.board.Write8(offset, value, &write), write);
}

void CardWrite32(Card &card, bool board, uint32_t offset, uint32_t value) {
  if (!board) return;
  Record(card, BusAccess::kWrite32, offset, value);
  PortWrite write{};
  Received(card, card.board.Write32(offset, value, &write), write);
}

}  // namespace qvsim::detail
