#include "space_access.h"

#include "kernel.h"
#include "platform/bus.h"

namespace {

uint32_t TransferCommand(bool isRead, uint32_t width) {
  static constexpr uint32_t kRead[] = {KD_TRANSFER_READ_BYTE, KD_TRANSFER_READ_WORD,
                                       KD_TRANSFER_READ_DWORD};
  static constexpr uint32_t kWrite[] = {KD_TRANSFER_WRITE_BYTE, KD_TRANSFER_WRITE_WORD,
                                        KD_TRANSFER_WRITE_DWORD};
  return isRead ? kRead[width] : kWrite[width];
}

// One transfer with the I/O range `item`, already checked to hold the bytes:
// 1 when the driver carried it out, else 0.
int SendTransfer(const CardRecord *card, const KdResourceItem *item, uint32_t offset, bool isRead,
                 void *buffer, uint32_t byteCount, uint32_t width) {
  KdTransferRecord transfer{};
  transfer.command = TransferCommand(isRead, width);
  transfer.port = item->u.io.basePort + offset;
  transfer.byteCount = byteCount;
  transfer.autoIncrement = 1;
  transfer.options = 0;
  transfer.buffer = buffer;
  return KernelControl(KD_CODE_TRANSFER, card->kernelHandle, &transfer, sizeof transfer);
}

}  // namespace

int IoReadByte(const CardRecord *card, const KdResourceItem *item, uint32_t offset) {
  uint8_t byte = 0;
  // A driver that failed may still have stored into the buffer; what it left
  // there is not the board's.
  if (SendTransfer(card, item, offset, true, &byte, 1, kWidth8) == 0) return kNoByte;
  return byte;
}

bool IoWriteByte(const CardRecord *card, const KdResourceItem *item, uint32_t offset,
                 uint8_t value) {
  return SendTransfer(card, item, offset, false, &value, 1, kWidth8) == 1;
}

bool IoWriteDword(const CardRecord *card, const KdResourceItem *item, uint32_t offset,
                  uint32_t value) {
  // The driver moves the buffer's bytes to ports port..port+3 in memory
  // order, and the card expects the least significant byte first.
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return SendTransfer(card, item, offset, false, bytes, 4, kWidth32) == 1;
}

int KernelTransfer(const CardRecord *card, uint32_t space, uint32_t offset, int isRead,
                   void *buffer, uint32_t byteCount, uint32_t width) {
  if (width > kWidth32) return 0;
  // RangeFor also finds nothing for a space that is not active.
  const KdResourceItem *item = RangeFor(card, space, offset, byteCount);
  if (item == nullptr || card->spaces[space].isMemory) return 0;
  return SendTransfer(card, item, offset, isRead != 0, buffer, byteCount, width);
}
