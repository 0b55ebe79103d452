// Card registration: the driver locks the card that owns the listed ranges,
// maps its memory ranges into the process and hands out a card handle.
#include <algorithm>
#include <memory>
#include <vector>

#include "address_map.h"
#include "card_model.h"
#include "operations.h"
#include "trace.h"
#include "world.h"

namespace qvsim::detail {

namespace {

size_t ListedItems(const KdCardResources &list) {
  return KdListedItems(list.itemCount);
}

bool Owns(const CardSpec &setup, uint32_t type, uint32_t base, uint32_t length) {
  return std::any_of(setup.resources.begin(), setup.resources.end(), [&](const Resource &r) {
    return r.type == type && r.base == base && (type == KD_ITEM_INTERRUPT || r.length == length);
  });
}

// Whether every item of the list is a resource of this card, and the list
// names at least one range: an interrupt alone identifies no card.
bool OwnsAll(const CardSpec &setup, const KdCardResources &list) {
  bool anyRange = false;
  for (size_t i = 0; i < ListedItems(list); ++i) {
    const KdResourceItem &item = list.items[i];
    switch (item.type) {
      case KD_ITEM_NONE:
        break;
      case KD_ITEM_MEMORY:
        if (!Owns(setup, item.type, item.u.memory.physicalBase, item.u.memory.length)) return false;
        anyRange = true;
        break;
      case KD_ITEM_IO:
        if (!Owns(setup, item.type, item.u.io.basePort, item.u.io.length)) return false;
        anyRange = true;
        break;
      case KD_ITEM_INTERRUPT:
        if (!Owns(setup, item.type, item.u.interrupt.number, 0)) return false;
        break;
      default:
        return false;
    }
  }
  return anyRange;
}

std::shared_ptr<Card> Owner(const KdCardResources &list) {
  for (const auto &card : W().cards) {
    if (OwnsAll(card->setup, list)) return card;
  }
  return nullptr;
}

uint32_t NewCardHandle() {
  uint32_t &next = W().nextCardHandle;
  if (next == 0) next = 1;  // 0 is the refusal
  return next++;
}

void Unmap(const Registration &reg) {
  for (uintptr_t begin : reg.mapped) UnmapRange(begin);
}

// Unmaps and unlocks the card, and traces the state its board was left in.
std::vector<Registration>::iterator Release(std::vector<Registration>::iterator it) {
  Unmap(*it);
  it->card->registered = false;
  TraceRelease(it->card->number, it->card->board.State());
  --W().counters.registrations;
  return W().registrations.erase(it);
}

}  // namespace

bool CardRegister(DriverHandle &handle, KdCardRegisterRecord &record) {
  std::shared_ptr<Card> card = Owner(record.card);
  if (card == nullptr || card->registered) return false;
  if (record.checkOnly != 0) return true;  // free to lock: nothing more to do
  Registration reg;
  reg.card = card;
  for (size_t i = 0; i < ListedItems(record.card); ++i) {
    KdResourceItem &item = record.card.items[i];
    if (item.type == KD_ITEM_MEMORY) {
      const uint32_t length = item.u.memory.length;
      const bool board = IsBoardRange(card->setup, item.type, item.u.memory.physicalBase, length);
      const uintptr_t at = MapRange(card.get(), board, length);
      if (at == 0) {
        Unmap(reg);
        return false;
      }
      reg.mapped.push_back(at);
      item.u.memory.userAddress = at;
    } else if (item.type == KD_ITEM_IO) {
      const bool board = IsBoardRange(card->setup, item.type, item.u.io.basePort, item.u.io.length);
      reg.io.push_back(IoWindow{item.u.io.basePort, item.u.io.length, board});
    }
  }
  reg.cardHandle = NewCardHandle();
  reg.device = handle.value;
  record.cardHandle = reg.cardHandle;
  card->registered = true;
  W().registrations.push_back(std::move(reg));
  Bump(W().counters.registrations);
  return true;
}

bool CardUnregister(DriverHandle &, KdCardRegisterRecord &record) {
  auto &regs = W().registrations;
  auto it = std::find_if(regs.begin(), regs.end(), [&](const Registration &r) {
    return record.cardHandle != 0 && r.cardHandle == record.cardHandle;
  });
  if (it == regs.end()) return false;
  Release(it);
  return true;
}

void ReleaseRegistrationsOf(uintptr_t device) {
  auto &regs = W().registrations;
  for (auto it = regs.begin(); it != regs.end();) {
    if (it->device != device) {
      ++it;
      continue;
    }
    it = Release(it);
    Bump(W().counters.releasedOnClose);
  }
}

}  // namespace qvsim::detail
