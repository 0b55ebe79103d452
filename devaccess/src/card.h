// The library's record of the card it holds, and the operations that find,
// open and release it.
#ifndef QV_DEVACCESS_CARD_H
#define QV_DEVACCESS_CARD_H

#include <cstdint>

#include "platform/kernel_abi.h"

// Seven address spaces, numbered like the card's base address registers:
// 0 to 5 for the six registers of the type-0 configuration header, 6 for the
// expansion ROM register.
inline constexpr uint32_t kSpaceCount = 7;

// One address space of the card. An entry that is not active holds 0 in all
// three fields.
struct AddrSpaceEntry {
  uint32_t itemIndex;  // the resource item in `registration` behind the space
  uint32_t isMemory;   // 1 for a memory range, 0 for an I/O range
  uint32_t active;     // 1 once an item has been tied to the space
};

// Allocated zero-filled from the heap when a card is opened; freed on release
// or on a failed opening.
struct CardRecord {
  HANDLE kernelHandle;  // the record's own handle to the driver
  KdPciSlot pciLocation;
  AddrSpaceEntry spaces[kSpaceCount];
  // Held in place for the card's whole life: registration writes the mapped
  // addresses into it, the accesses read them, and unregistration is sent
  // with the same record.
  KdCardRegisterRecord registration;
};

// The board's PCI IDs.
inline constexpr uint32_t kBoardVendorId = 0x10E8;
inline constexpr uint32_t kBoardDeviceId = 0x8852;

// Opens the driver into `*handle` and checks its version. 1 with the handle
// left open for the caller; 0 with it invalid, after printing why.
int CheckKernelVersion(HANDLE *handle);

// The number of cards with these IDs; 0 on any failure, with the reason in
// LastErrorText.
uint32_t CountMatchingCards(uint32_t vendorId, uint32_t deviceId);

// Counts the matching cards, asks on the console which one to take when there
// are several, and opens it. The new record, owned by the caller, or null
// after printing why.
CardRecord *FindAndOpenCard(uint32_t vendorId, uint32_t deviceId);

// Opens the card at `cardIndex` (0-based, in scan order): driver handle,
// registration, address spaces. 1 with the record in `*card`; 0 with null
// there, the reason in LastErrorText and every step undone.
int AcquireCard(CardRecord **card, uint32_t vendorId, uint32_t deviceId, uint32_t cardIndex);

// Takes AcquireCard's steps for the card at `cardIndex` with a check-only
// registration, then undoes them all: 1 when the card could be taken now;
// 0 with the reason in LastErrorText. `*location` is the card's location
// once the scan has listed it (all zero before that step).
int CheckCardOpening(uint32_t vendorId, uint32_t deviceId, uint32_t cardIndex, KdPciSlot *location);

// Fills the card's location and the resource list to register from the
// driver's answer to card information: at most KD_MAX_ITEMS items, the
// interrupt passed over (type 0), since nothing of the library uses it.
void TakeCardInformation(CardRecord *card, const KdCardInfoRecord &info);

// Configuration offset of the register behind space `space`: the six base
// address registers of a type-0 header at 16 to 36, the expansion ROM
// register at 48.
uint32_t SpaceRegisterOffset(uint32_t space);

// Ties each memory and I/O range of a registered card to the address space
// whose configuration register holds its address. 1 when at least one space
// is active.
int AssignAddressSpaces(CardRecord *card);

// The 32-bit configuration register at `offset`; all ones when the driver
// gives no answer (that matches no range).
uint32_t ReadConfigDword(const CardRecord *card, uint32_t offset);

// The entry's `active` field; 0 for an index outside 0 to 6.
uint32_t IsSpaceActive(const CardRecord *card, uint32_t space);

// Unregisters the card, closes its handle and frees the record. True when
// the card is surely free afterwards: the driver confirmed the unregistration
// or the closing of the handle (closing a handle releases what was
// registered through it), or nothing had been registered.
bool ReleaseCard(CardRecord *card);

#endif
