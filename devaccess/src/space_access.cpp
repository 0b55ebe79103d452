#include "space_access.h"

#include "kernel.h"
#include "platform/bus.h"

namespace {

// The resource item behind `space` when `width` bytes at `offset` lie within
// its range, else null.
const KdResourceItem *RangeFor(const CardRecord *card, uint32_t space, uint32_t offset,
                               uint32_t width) {
  if (space >= kSpaceCount) return nullptr;
  const AddrSpaceEntry &entry = card->spaces[space];
  if (!entry.active || entry.itemIndex >= KD_MAX_ITEMS) return nullptr;
  const KdResourceItem *item = &card->registration.card.items[entry.itemIndex];
  const uint32_t length = entry.isMemory ? item->u.memory.length : item->u.io.length;
  if (offset > length || width > length - offset) return nullptr;
  return item;
}

uint32_t TransferCommand(bool isRead, uint32_t width) {
  static constexpr uint32_t kRead[] = {KD_TRANSFER_READ_BYTE, KD_TRANSFER_READ_WORD,
                                       KD_TRANSFER_READ_DWORD};
  static constexpr uint32_t kWrite[] = {KD_TRANSFER_WRITE_BYTE, KD_TRANSFER_WRITE_WORD,
                                        KD_TRANSFER_WRITE_DWORD};
  return isRead ? kRead[width] : kWrite[width];
}

// The I/O half of the accesses is kept out of line: its transfer record
// would otherwise cost every memory access a stack frame, and the memory
// path is the one that must stay as close to a bare load or store as it can.
#if defined(_MSC_VER)
#define QV_NOINLINE __declspec(noinline)
#else
#define QV_NOINLINE __attribute__((noinline))
#endif

// One transfer with the I/O range `item`, already checked to hold the bytes.
QV_NOINLINE int SendTransfer(const CardRecord *card, const KdResourceItem *item, uint32_t offset,
                             bool isRead, void *buffer, uint32_t byteCount, uint32_t width) {
  KdTransferRecord transfer{};
  transfer.command = TransferCommand(isRead, width);
  transfer.port = item->u.io.basePort + offset;
  transfer.byteCount = byteCount;
  transfer.autoIncrement = 1;
  transfer.options = 0;
  transfer.buffer = buffer;
  return KernelControl(KD_CODE_TRANSFER, card->kernelHandle, &transfer, sizeof transfer);
}

QV_NOINLINE uint8_t IoReadByte(const CardRecord *card, const KdResourceItem *item,
                               uint32_t offset) {
  uint8_t byte = kNoData;  // stays so when the driver stores nothing
  SendTransfer(card, item, offset, true, &byte, 1, kWidth8);
  return byte;
}

QV_NOINLINE void IoWriteByte(const CardRecord *card, const KdResourceItem *item, uint32_t offset,
                             uint8_t value) {
  SendTransfer(card, item, offset, false, &value, 1, kWidth8);
}

QV_NOINLINE void IoWriteDword(const CardRecord *card, const KdResourceItem *item, uint32_t offset,
                              uint32_t value) {
  // The driver moves the buffer's bytes to ports port..port+3 in memory
  // order, and the card expects the least significant byte first.
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  SendTransfer(card, item, offset, false, bytes, 4, kWidth32);
}

}  // namespace

int KernelTransfer(const CardRecord *card, uint32_t space, uint32_t offset, int isRead,
                   void *buffer, uint32_t byteCount, uint32_t width) {
  if (width > kWidth32) return 0;
  // RangeFor also finds nothing for a space that is not active.
  const KdResourceItem *item = RangeFor(card, space, offset, byteCount);
  if (item == nullptr || card->spaces[space].isMemory) return 0;
  return SendTransfer(card, item, offset, isRead != 0, buffer, byteCount, width);
}

uint8_t SpaceReadByte(const CardRecord *card, uint32_t space, uint32_t offset) {
  const KdResourceItem *item = RangeFor(card, space, offset, 1);
  if (item == nullptr) return kNoData;
  if (card->spaces[space].isMemory) return BusRead8(item->u.memory.userAddress + offset);
  return IoReadByte(card, item, offset);
}

void SpaceWriteByte(const CardRecord *card, uint32_t space, uint32_t offset, uint8_t value) {
  const KdResourceItem *item = RangeFor(card, space, offset, 1);
  if (item == nullptr) return;
  if (card->spaces[space].isMemory) {
    BusWrite8(item->u.memory.userAddress + offset, value);
  } else {
    IoWriteByte(card, item, offset, value);
  }
}

void SpaceWriteDword(const CardRecord *card, uint32_t space, uint32_t offset, uint32_t value) {
  const KdResourceItem *item = RangeFor(card, space, offset, 4);
  if (item == nullptr) return;
  if (card->spaces[space].isMemory) {
    BusWrite32(item->u.memory.userAddress + offset, value);
  } else {
    IoWriteDword(card, item, offset, value);
  }
}
