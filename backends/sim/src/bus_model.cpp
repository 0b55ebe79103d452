/*
 * Keeps the bus as one ordered list, W().cards, which PlaceCards replaces as a whole: at once
 * through SetCards, or later when ApplyCardsAtScan finds a set due that SetCardsAtScan queued.
 * CardAt searches the list by location, while the calls at the end take an index from 0; an index
 * outside the list is ignored by the setters and gives an empty result from the queries.
 * MemoryRange to DefaultCard only compute values and leave the world alone.
 */
#include "bus_model.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/kernel_abi.h"
#include "world.h"

namespace qvsim {

namespace detail {

namespace {

// Configuration space layout of a type-0 header.
constexpr size_t kIdDword = 0;
constexpr size_t kFirstBarDword = 4;  // offset 16
constexpr size_t kBarCount = 6;

// Where the default cards sit: each position gets its own slot, memory base,
// port and interrupt.
constexpr uint32_t kDefaultMemoryBase = 0xFEB00000;
constexpr uint32_t kDefaultMemoryStride = 0x10000;
constexpr uint32_t kDefaultPortBase = 0xC000;
constexpr uint32_t kDefaultPortStride = 0x100;
constexpr uint32_t kDefaultFirstIrq = 16;
constexpr int kMaxPosition = static_cast<int>(KD_MAX_PCI_CARDS) - 1;

// The acknowledge setting is copied in as the card is made, so W().defaultAck must be set before
// the cards are placed; a later change does not reach existing cards.
std::shared_ptr<Card> NewCard(CardSpec setup) {
  auto card = std::make_shared<Card>();
  card->setup = std::move(setup);
  card->board.SetAck(W().defaultAck);
  return card;
}

bool SameLocation(const CardSpec &a, const CardSpec &b) {
  return a.bus == b.bus && a.slot == b.slot && a.function == b.function;
}

Card *CardByIndex(int index) {
  const auto &cards = W().cards;
  if (index < 0 || static_cast<size_t>(index) >= cards.size()) return nullptr;
  return cards[static_cast<size_t>(index)].get();
}

}  // namespace

// The old list is moved out and matched against, so a second setup at the same location finds that
// card taken and gets a new one. Kept cards are renumbered too: with cards 1 and 2 on the bus, a
// set naming only the second makes it number 1.
void PlaceCards(std::vector<CardSpec> setups, bool keepSameLocation) {
  std::vector<std::shared_ptr<Card>> old = std::move(W().cards);
  std::vector<std::shared_ptr<Card>> placed;
  placed.reserve(setups.size());
  for (CardSpec &setup : setups) {
    std::shared_ptr<Card> card;
    if (keepSameLocation) {
      auto same = std::find_if(old.begin(), old.end(), [&](const std::shared_ptr<Card> &c) {
        return c != nullptr && SameLocation(c->setup, setup);
      });
      if (same != old.end()) {
        card = std::move(*same);  // leaves a null behind: taken at most once
        card->setup = std::move(setup);
      }
    }
    if (card == nullptr) card = NewCard(std::move(setup));
    card->number = static_cast<int>(placed.size()) + 1;
    placed.push_back(std::move(card));
  }
  for (auto &gone : old) {
    if (gone != nullptr) gone->onBus = false;
  }
  W().cards = std::move(placed);
}

void ApplyCardsAtScan(int scanNumber) {
  auto &pending = W().pendingCards;
  // In the order they were scheduled, so that the last one due wins.
  while (true) {
    // A set scheduled for an earlier scan is due as well. With sets queued for scan 3 and then
    // scan 2, scan 2 applies the second and scan 3 the first, which stays.
    auto due = std::find_if(pending.begin(), pending.end(),
                            [&](const PendingCards &p) { return p.scanNumber <= scanNumber; });
    if (due == pending.end()) return;
    std::vector<CardSpec> cards = std::move(due->cards);
    pending.erase(due);
    PlaceCards(std::move(cards), true);
  }
}

Card *CardAt(uint32_t bus, uint32_t slot, uint32_t function) {
  for (auto &card : W().cards) {
    const CardSpec &s = card->setup;
    if (s.bus == bus && s.slot == slot && s.function == function) return card.get();
  }
  return nullptr;
}

// Each dword is read least significant byte first: offset 18 is dword 4 shifted right by 16. The
// modulo keeps the index inside the array, so offset 256 reads dword 0 again.
uint8_t ConfigByte(const CardSpec &setup, uint32_t offset) {
  const uint32_t dword = setup.config[(offset / 4) % setup.config.size()];
  return static_cast<uint8_t>(dword >> (8 * (offset % 4)));
}

}  // namespace detail

using detail::W;

Resource MemoryRange(uint32_t physicalBase, uint32_t length) {
  return Resource{KD_ITEM_MEMORY, 0, physicalBase, length};
}

Resource IoRange(uint32_t basePort, uint32_t length) {
  return Resource{KD_ITEM_IO, 0, basePort, length};
}

Resource Interrupt(uint32_t number) {
  return Resource{KD_ITEM_INTERRUPT, 0, number, 0};
}

// Memory and port ranges take base address registers in list order and interrupts take none;
// ranges left over after the sixth register do not appear in the configuration space.
std::array<uint32_t, 64> ConfigFor(uint32_t vendorId, uint32_t deviceId,
                                   const std::vector<Resource> &resources) {
  std::array<uint32_t, 64> config{};
  config[detail::kIdDword] = (vendorId & 0xFFFF) | (deviceId & 0xFFFF) << 16;
  size_t bar = 0;
  for (const Resource &r : resources) {
    if (bar == detail::kBarCount) break;
    if (r.type == KD_ITEM_MEMORY) {
      config[detail::kFirstBarDword + bar++] = r.base & ~0xFu;
    } else if (r.type == KD_ITEM_IO) {
      config[detail::kFirstBarDword + bar++] = r.base | 1u;
    }
  }
  return config;
}

// Position 2 gives slot 3, interrupt 18 and either memory at 0xFEB20000 or ports at 0xC200.
// Positions out of range are clamped, so -1 yields the same location as 0.
CardSpec DefaultCard(Space0 space0, int position) {
  const auto p = static_cast<uint32_t>(std::clamp(position, 0, detail::kMaxPosition));
  CardSpec card;
  card.bus = 0;
  card.slot = p + 1;
  card.function = 0;
  const Resource range =
      space0 == Space0::kMemory
          ? MemoryRange(detail::kDefaultMemoryBase + p * detail::kDefaultMemoryStride,
                        kBoardRangeLength)
          : IoRange(detail::kDefaultPortBase + p * detail::kDefaultPortStride, kBoardRangeLength);
  card.resources = {Interrupt(detail::kDefaultFirstIrq + p), range};
  card.boardResource = 1;
  card.config = ConfigFor(card.vendorId, card.deviceId, card.resources);
  return card;
}

void SetCards(std::vector<CardSpec> cards) {
  detail::PlaceCards(std::move(cards), false);
}

void SetCardsAtScan(int scanNumber, std::vector<CardSpec> cards) {
  W().pendingCards.push_back(detail::PendingCards{scanNumber, std::move(cards)});
}

// Polls from ScriptAck are used up first, one per latch, and this one applies after them. A poll
// of 0 leaves the latch unacknowledged.
void SetAck(int card, int poll) {
  if (detail::Card *c = detail::CardByIndex(card)) c->board.SetAck(poll);
}

void ScriptAck(int card, std::vector<int> polls) {
  if (detail::Card *c = detail::CardByIndex(card)) c->board.ScriptAck(std::move(polls));
}

std::vector<BusAccess> Accesses(int card) {
  const detail::Card *c = detail::CardByIndex(card);
  return c != nullptr ? c->accesses : std::vector<BusAccess>{};
}

std::vector<PortWrite> Writes(int card) {
  const detail::Card *c = detail::CardByIndex(card);
  return c != nullptr ? c->writes : std::vector<PortWrite>{};
}

BoardState State(int card) {
  const detail::Card *c = detail::CardByIndex(card);
  return c != nullptr ? c->board.State() : BoardState{};
}

}  // namespace qvsim
