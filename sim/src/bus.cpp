/*
 * Gives each simulated card range real addresses and routes bus accesses to the card behind them.
 * MapRange reserves pages and records them in the world's mapping list; the bus calls look an
 * address up there, turn it into an offset and pass it to the card code. Where no mapping holds
 * the address, or its card is off the bus, a read gives kNoData and a write is dropped.
 */
#include "bus.h"

#include <sys/mman.h>
#include <unistd.h>

#include "platform/bus.h"
#include "world.h"

namespace qvsim::detail {

namespace {

// Rounds up to whole pages, at least one: with 4096-byte pages, 0 and 4096 give 4096, and 4097
// gives 8192.
size_t PageBytes(uint32_t length) {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096;
  const size_t pages = length == 0 ? 1 : (static_cast<size_t>(length) - 1) / pageSize + 1;
  return pages * pageSize;
}

bool Holds(const Mapping &m, uintptr_t address, uint32_t width) {
  if (address < m.begin) return false;
  const uintptr_t offset = address - m.begin;
  // Subtracting cannot wrap as address + width could. With length 6, four bytes fit at offset 2
  // but not at 3.
  return offset < m.length && m.length - offset >= width;
}

// The mapping that holds all `width` bytes at `address`, or nullptr. Looks
// at the range hit last before it searches: a port write stays in one range.
Mapping *Find(uintptr_t address, uint32_t width) {
  World &w = W();
  // An unmap can leave this index past the end or on another range, so both are checked again.
  if (w.lastMapping < w.mappings.size() && Holds(w.mappings[w.lastMapping], address, width)) {
    return &w.mappings[w.lastMapping];
  }
  for (size_t i = 0; i < w.mappings.size(); ++i) {
    if (Holds(w.mappings[i], address, width)) {
      w.lastMapping = i;
      return &w.mappings[i];
    }
  }
  return nullptr;
}

// The mapping of a card still on the bus, or nullptr after counting a stray
// access: nothing answers there.
Mapping *Route(uintptr_t address, uint32_t width) {
  Mapping *m = Find(address, width);
  if (m != nullptr && m->card->onBus) return m;
  Bump(W().counters.strayAccesses);
  return nullptr;
}

uint32_t Offset(const Mapping &m, uintptr_t address) {
  return static_cast<uint32_t>(address - m.begin);  // below m.length
}

}  // namespace

uintptr_t MapRange(Card *card, bool board, uint32_t length) {
  const size_t bytes = PageBytes(length);
  // PROT_NONE makes a direct dereference fault; the pages only reserve addresses, and the data
  // comes from the card code.
  void *at = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) return 0;
  const auto begin = reinterpret_cast<uintptr_t>(at);
  // The exact length bounds accesses, so the rest of the last page is stray; the rounded size is
  // for munmap.
  W().mappings.push_back(Mapping{begin, length, bytes, card, board});
  Bump(W().counters.mappings);
  return begin;
}

// An address that begins no mapping changes nothing.
void UnmapRange(uintptr_t begin) {
  World &w = W();
  for (size_t i = 0; i < w.mappings.size(); ++i) {
    if (w.mappings[i].begin != begin) continue;
    munmap(reinterpret_cast<void *>(begin), w.mappings[i].mappedBytes);
    w.mappings.erase(w.mappings.begin() + static_cast<std::ptrdiff_t>(i));
    --w.counters.mappings;
    return;
  }
}

void UnmapAll() {
  World &w = W();
  for (const Mapping &m : w.mappings) munmap(reinterpret_cast<void *>(m.begin), m.mappedBytes);
  w.mappings.clear();
  w.counters.mappings = 0;
}

}  // namespace qvsim::detail

using qvsim::detail::Mapping;

extern "C" uint8_t BusRead8(uintptr_t address) {
  Mapping *m = qvsim::detail::Route(address, 1);
  if (m == nullptr) return qvsim::detail::kNoData;
  return qvsim::detail::CardRead8(*m->card, m->board, qvsim::detail::Offset(*m, address));
}

extern "C" void BusWrite8(uintptr_t address, uint8_t value) {
  Mapping *m = qvsim::detail::Route(address, 1);
  if (m != nullptr)
    qvsim::detail::CardWrite8(*m->card, m->board, qvsim::detail::Offset(*m, address), value);
}

extern "C" void BusWrite32(uintptr_t address, uint32_t value) {
  // All four bytes must lie in one mapping, or the whole write is dropped.
  Mapping *m = qvsim::detail::Route(address, 4);
  if (m != nullptr)
    qvsim::detail::CardWrite32(*m->card, m->board, qvsim::detail::Offset(*m, address), value);
}
