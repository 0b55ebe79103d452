// Register accesses at a byte offset within one of the held card's address
// spaces: directly through the mapped address for a memory space, through one
// kernel transfer for an I/O space.
//
// Each access is exactly one bus access (or one transfer) of its width, every
// time: nothing is cached or merged, since the board changes its registers
// under us. An access outside the space (index above 6, a space that is not
// active, or bytes beyond the end of its range) reaches nothing: a write does
// nothing and a read gives kNoByte.
#ifndef QV_DEVACCESS_SPACE_ACCESS_H
#define QV_DEVACCESS_SPACE_ACCESS_H

#include <cstdint>

#include "card.h"
#include "platform/bus.h"

// Transfer unit widths.
inline constexpr uint32_t kWidth8 = 0, kWidth16 = 1, kWidth32 = 2;

// One transfer of `byteCount` bytes between `buffer` and I/O space `space`:
// 1 when the driver carried it out; 0 when it did not, and when the space is
// not an active I/O space holding those bytes (then nothing is sent).
int KernelTransfer(const CardRecord *card, uint32_t space, uint32_t offset, int isRead,
                   void *buffer, uint32_t byteCount, uint32_t width);

// The resource item behind `space` when `width` bytes at `offset` lie within
// its range, else null (also for a space that is not active).
inline const KdResourceItem *RangeFor(const CardRecord *card, uint32_t space, uint32_t offset,
                                      uint32_t width) {
  if (space >= kSpaceCount) return nullptr;
  const AddrSpaceEntry &entry = card->spaces[space];
  if (!entry.active || entry.itemIndex >= KD_MAX_ITEMS) return nullptr;
  const KdResourceItem *item = &card->registration.card.items[entry.itemIndex];
  const uint32_t length = entry.isMemory ? item->u.memory.length : item->u.io.length;
  if (offset > length || width > length - offset) return nullptr;
  return item;
}

// The I/O half of the accesses, one transfer each with the I/O range `item`
// (already checked to hold the bytes). Kept out of line: a transfer record
// would cost every memory access a stack frame, and the memory path must stay
// as close to a bare load or store as it can.
int IoReadByte(const CardRecord *card, const KdResourceItem *item, uint32_t offset);
bool IoWriteByte(const CardRecord *card, const KdResourceItem *item, uint32_t offset,
                 uint8_t value);
bool IoWriteDword(const CardRecord *card, const KdResourceItem *item, uint32_t offset,
                  uint32_t value);

// Each access says whether it reached the card: always for a memory space (a
// load or store on the mapping cannot fail), for an I/O space when the driver
// carried out the transfer. A read gives the byte, or kNoByte when none
// arrived; a write gives true when it reached the card. The handshake needs
// to know: a byte that never arrived must not pass for the board's answer.
// Inline, so that the handshake's memory accesses come to the range check and
// the bus access alone.
inline constexpr int kNoByte = -1;

inline int SpaceReadByte(const CardRecord *card, uint32_t space, uint32_t offset) {
  const KdResourceItem *item = RangeFor(card, space, offset, 1);
  if (item == nullptr) return kNoByte;
  if (card->spaces[space].isMemory) return BusRead8(item->u.memory.userAddress + offset);
  return IoReadByte(card, item, offset);
}

inline bool SpaceWriteByte(const CardRecord *card, uint32_t space, uint32_t offset, uint8_t value) {
  const KdResourceItem *item = RangeFor(card, space, offset, 1);
  if (item == nullptr) return false;
  if (!card->spaces[space].isMemory) return IoWriteByte(card, item, offset, value);
  BusWrite8(item->u.memory.userAddress + offset, value);
  return true;
}

inline bool SpaceWriteDword(const CardRecord *card, uint32_t space, uint32_t offset,
                            uint32_t value) {
  const KdResourceItem *item = RangeFor(card, space, offset, 4);
  if (item == nullptr) return false;
  if (!card->spaces[space].isMemory) return IoWriteDword(card, item, offset, value);
  BusWrite32(item->u.memory.userAddress + offset, value);
  return true;
}

#endif
