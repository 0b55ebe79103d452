// The driver's queries and the transfer; registration lives in
// registration.cpp.
#include "operations.h"

#include <cstring>

#include "bus_model.h"
#include "card_model.h"
#include "world.h"

namespace qvsim::detail {

namespace {

// Size of the configuration space that ConfigRead serves; offsets from 0 to 255 are valid.
constexpr uint32_t kConfigBytes = 256;

// Fills one item of a card information answer from the card's resource.
KdResourceItem ItemFor(const Resource &r) {
  // Zeroed first, so a type with no case below still goes out with empty values.
  KdResourceItem item{};
  item.type = r.type;
  item.notSharable = r.notSharable;
  switch (r.type) {
    case KD_ITEM_MEMORY:
      item.u.memory.physicalBase = r.base;
      item.u.memory.length = r.length;
      item.u.memory.userAddress = 0;  // only registration maps it
      break;
    case KD_ITEM_IO:
      item.u.io.basePort = r.base;
      item.u.io.length = r.length;
      break;
    case KD_ITEM_INTERRUPT:
      item.u.interrupt.number = r.base;
      break;
    default:  // an odd type from a test's card: reported with no values
      break;
  }
  return item;
}

// The registered I/O range that holds `width` ports from `port`, on a card
// still on the bus.
bool FindIoWindow(uint32_t port, uint32_t width, Card **card, const IoWindow **window) {
  // The first match in registration order wins. A range counts only once CardRegister has recorded
  // it, so ports of an unregistered card are not found. Both pointers are borrowed from the
  // registration and hold only while it stays in place.
  for (const Registration &reg : W().registrations) {
    if (!reg.card->onBus) continue;
    for (const IoWindow &io : reg.io) {
      if (port < io.basePort) continue;
      const uint32_t offset = port - io.basePort;
      // Comparing what is left after the offset avoids a sum that could wrap. With base 0x300,
      // length 8 and width 4, port 0x304 leaves 4 and fits, while 0x305 leaves 3 and is passed
      // over.
      if (offset < io.length && io.length - offset >= width) {
        *card = reg.card.get();
        *window = &io;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool Version(DriverHandle &, KdVersionRecord &record) {
  record.version = W().driverVersion;
  return true;
}

bool PciScan(DriverHandle &, KdPciScanRecord &record) {
  // Entries past the last match stay zero instead of keeping what the caller sent.
  std::memset(record.ids, 0, sizeof record.ids);
  std::memset(record.slots, 0, sizeof record.slots);
  uint32_t count = 0;
  for (const auto &card : W().cards) {
    const CardSpec &s = card->setup;
    if (s.vendorId != record.search.vendorId || s.deviceId != record.search.deviceId) continue;
    if (count < KD_MAX_PCI_CARDS) {
      record.ids[count] = KdPciId{s.vendorId, s.deviceId};
      record.slots[count] = KdPciSlot{s.bus, s.slot, s.function};
    }
    // Counts matches beyond KD_MAX_PCI_CARDS too, so cardCount can exceed the number of entries
    // filled in.
    ++count;
  }
  record.cardCount = count;
  return true;
}

bool CardInfo(DriverHandle &, KdCardInfoRecord &record) {
  const Card *card = CardAt(record.slot.bus, record.slot.slot, record.slot.function);
  if (card == nullptr) return false;
  const std::vector<Resource> &resources = card->setup.resources;
  record.card = KdCardResources{};
  // The full number of resources, even when fewer are listed; readers of the items must apply
  // KdListedItems as well.
  record.card.itemCount = static_cast<uint32_t>(resources.size());
  const uint32_t listed = KdListedItems(record.card.itemCount);
  for (uint32_t i = 0; i < listed; ++i) record.card.items[i] = ItemFor(resources[i]);
  return true;
}

bool ConfigRead(DriverHandle &, KdConfigRecord &record) {
  if (record.isRead != 1 || record.buffer == nullptr) return false;
  if (record.byteCount < 1 || record.byteCount > 4) return false;
  // The offset is tested first so that the subtraction cannot wrap. Four bytes at 252 just fit; at
  // 254 only 2 remain and the read is refused.
  if (record.offset >= kConfigBytes || kConfigBytes - record.offset < record.byteCount) {
    return false;
  }
  const Card *card = CardAt(record.slot.bus, record.slot.slot, record.slot.function);
  if (card == nullptr) return false;
  auto *out = static_cast<uint8_t *>(record.buffer);
  for (uint32_t i = 0; i < record.byteCount; ++i)
    out[i] = ConfigByte(card->setup, record.offset + i);
  return true;
}

bool Transfer(DriverHandle &, KdTransferRecord &record) {
  const uint32_t width = platform::TransferWidth(record.command);
  // A command without a width is refused, and the byte count must match the width exactly, so the
  // loops below stay within the stated buffer size.
  if (width == 0 || record.byteCount != width || record.buffer == nullptr) return false;
  Card *card = nullptr;
  const IoWindow *io = nullptr;
  if (!FindIoWindow(record.port, width, &card, &io)) return false;
  const uint32_t offset = record.port - io->basePort;
  auto *buffer = static_cast<uint8_t *>(record.buffer);
  if (platform::TransferReads(record.command)) {
    // Wider reads are byte reads in address order, least significant first.
    for (uint32_t i = 0; i < width; ++i) buffer[i] = CardRead8(*card, io->board, offset + i);
  } else if (width == 4) {
    // Assembled least significant byte first, whatever the host's byte order: 78 56 34 12 becomes
    // 0x12345678. The card gets it as one 32-bit write, not four byte writes.
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(buffer[i]) << (8 * i);
    CardWrite32(*card, io->board, offset, value);
  } else {
    // Narrower writes reach the card as single byte writes in ascending address order.
    for (uint32_t i = 0; i < width; ++i) CardWrite8(*card, io->board, offset + i, buffer[i]);
  }
  return true;
}

}  // namespace qvsim::detail
