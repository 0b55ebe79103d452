// Tying the card's ranges to its seven address spaces by comparing each range
// with the card's base address registers.
#include <cstring>

#include "card.h"
#include "kernel.h"

uint32_t SpaceRegisterOffset(uint32_t space) {
  return space < 6 ? 16 + 4 * space : 48;
}

namespace {

// Whether the register value `bar` holds the range at `address`. Bit 0 tells
// an I/O register from a memory register; a range only ever matches a
// register of its own kind. The low bits of a register are flags (memory:
// type and prefetchable; I/O: reserved), not address.
bool RegisterHolds(uint32_t bar, uint32_t address, bool isMemory) {
  const bool ioRegister = (bar & 1) != 0;
  if (ioRegister == isMemory) return false;
  return (bar & (ioRegister ? ~0x3u : ~0xFu)) == address;
}

}  // namespace

uint32_t ReadConfigDword(const CardRecord *card, uint32_t offset) {
  uint32_t cell = 0xFFFFFFFFu;  // unanswered: as a bus with nothing there reads
  KdConfigRecord request{};
  request.slot = card->pciLocation;
  request.buffer = &cell;
  request.offset = offset;
  request.byteCount = 4;
  request.isRead = 1;
  KernelControl(KD_CODE_CONFIG_READ, card->kernelHandle, &request, sizeof request);
  return cell;
}

uint32_t IsSpaceActive(const CardRecord *card, uint32_t space) {
  return space < kSpaceCount ? card->spaces[space].active : 0;
}

int AssignAddressSpaces(CardRecord *card) {
  std::memset(card->spaces, 0, sizeof card->spaces);
  const KdCardResources &resources = card->registration.card;
  const uint32_t count = KdListedItems(resources.itemCount);
  for (uint32_t i = 0; i < count; ++i) {
    const KdResourceItem &item = resources.items[i];
    uint32_t address;
    bool isMemory;
    if (item.type == KD_ITEM_MEMORY) {
      address = item.u.memory.physicalBase;
      isMemory = true;
    } else if (item.type == KD_ITEM_IO) {
      address = item.u.io.basePort & 0xFFFFu;
      isMemory = false;
    } else {
      continue;
    }
    for (uint32_t space = 0; space < kSpaceCount; ++space) {
      AddrSpaceEntry &entry = card->spaces[space];
      if (entry.active) continue;  // taken by an earlier item: not even read
      if (RegisterHolds(ReadConfigDword(card, SpaceRegisterOffset(space)), address, isMemory)) {
        entry = AddrSpaceEntry{i, isMemory ? 1u : 0u, 1u};
        break;
      }
    }
  }
  for (const AddrSpaceEntry &entry : card->spaces) {
    if (entry.active) return 1;
  }
  return 0;
}
