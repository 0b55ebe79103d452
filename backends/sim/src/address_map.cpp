#include "address_map.h"

#ifdef _WIN32
#include "platform/device_calls.h"  // <windows.h>, with its names kept small
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "world.h"

namespace qvsim::detail {

namespace {

size_t PageSize() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize > 0 ? info.dwPageSize : 4096;
#else
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
#endif
}

// Address space that nothing may load from or store to: a direct access
// instead of a bus primitive faults at once. 0 when none could be had.
uintptr_t ReserveNoAccess(size_t bytes) {
#ifdef _WIN32
  void *at = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
  return reinterpret_cast<uintptr_t>(at);
#else
  void *at = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return at == MAP_FAILED ? 0 : reinterpret_cast<uintptr_t>(at);
#endif
}

void Release(uintptr_t begin, size_t bytes) {
#ifdef _WIN32
  (void)bytes;  // a reservation is released whole
  VirtualFree(reinterpret_cast<void *>(begin), 0, MEM_RELEASE);
#else
  munmap(reinterpret_cast<void *>(begin), bytes);
#endif
}

size_t PageBytes(uint32_t length) {
  const size_t pageSize = PageSize();
  const size_t pages = length == 0 ? 1 : (static_cast<size_t>(length) - 1) / pageSize + 1;
  return pages * pageSize;
}

bool Holds(const Mapping &m, uintptr_t address, uint32_t width) {
  if (address < m.begin) return false;
  const uintptr_t offset = address - m.begin;
  return offset < m.length && m.length - offset >= width;
}

// The mapping that holds all `width` bytes at `address`, or nullptr. Looks
// at the range hit last before it searches: a port write stays in one range.
Mapping *Find(uintptr_t address, uint32_t width) {
  World &w = W();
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
  const uintptr_t begin = ReserveNoAccess(bytes);
  if (begin == 0) return 0;
  W().mappings.push_back(Mapping{begin, length, bytes, card, board});
  Bump(W().counters.mappings);
  return begin;
}

void UnmapRange(uintptr_t begin) {
  World &w = W();
  for (size_t i = 0; i < w.mappings.size(); ++i) {
    if (w.mappings[i].begin != begin) continue;
    Release(begin, w.mappings[i].mappedBytes);
    w.mappings.erase(w.mappings.begin() + static_cast<std::ptrdiff_t>(i));
    --w.counters.mappings;
    return;
  }
}

void UnmapAll() {
  World &w = W();
  for (const Mapping &m : w.mappings) Release(m.begin, m.mappedBytes);
  w.mappings.clear();
  w.counters.mappings = 0;
}

uint8_t SimBusRead8(uintptr_t address) {
  Mapping *m = Route(address, 1);
  if (m == nullptr) return kNoData;
  return CardRead8(*m->card, m->board, Offset(*m, address));
}

void SimBusWrite8(uintptr_t address, uint8_t value) {
  Mapping *m = Route(address, 1);
  if (m != nullptr) CardWrite8(*m->card, m->board, Offset(*m, address), value);
}

void SimBusWrite32(uintptr_t address, uint32_t value) {
  Mapping *m = Route(address, 4);
  if (m != nullptr) CardWrite32(*m->card, m->board, Offset(*m, address), value);
}

}  // namespace qvsim::detail
