// Register accesses at a byte offset within one of the held card's address
// spaces: directly through the mapped address for a memory space, through one
// kernel transfer for an I/O space.
//
// Each access is exactly one bus access (or one transfer) of its width, every
// time: nothing is cached or merged, since the board changes its registers
// under us. An access outside the space (index above 6, a space that is not
// active, or bytes beyond the end of its range) reaches nothing: a write does
// nothing and a read gives kNoData.
#ifndef QV_DEVACCESS_SPACE_ACCESS_H
#define QV_DEVACCESS_SPACE_ACCESS_H

#include <cstdint>

#include "card.h"

// What a byte read gives when no byte arrives: all ones, as a PCI bus reads
// where nothing answers.
inline constexpr uint8_t kNoData = 0xFF;

// Transfer unit widths.
inline constexpr uint32_t kWidth8 = 0, kWidth16 = 1, kWidth32 = 2;

// One transfer of `byteCount` bytes between `buffer` and I/O space `space`.
// 0 when the space is not an active I/O space holding those bytes (nothing is
// sent); otherwise the result of the driver call: -1 for an invalid handle,
// non-zero on success, 0 on failure.
int KernelTransfer(const CardRecord *card, uint32_t space, uint32_t offset, int isRead,
                   void *buffer, uint32_t byteCount, uint32_t width);

// Each access returns true when it reached the card: always for a memory
// space (a load or store on the mapping cannot fail), for an I/O space when
// the driver carried out the transfer. A read that reached nothing leaves
// kNoData in *value; a write that reached nothing changed nothing. The
// handshake needs to know: a byte that never arrived must not read as the
// board's answer.
bool SpaceReadByte(const CardRecord *card, uint32_t space, uint32_t offset, uint8_t *value);
bool SpaceWriteByte(const CardRecord *card, uint32_t space, uint32_t offset, uint8_t value);
bool SpaceWriteDword(const CardRecord *card, uint32_t space, uint32_t offset, uint32_t value);

#endif
