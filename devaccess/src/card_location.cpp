// Finding the board's card through the kernel driver, opening it and letting
// it go again.
#include <cstdio>
#include <cstdlib>

#include "card.h"
#include "console.h"
#include "kernel.h"
#include "library_state.h"
#include "messages.h"

namespace {

void SetLastErrorText(const char *message) {
  std::snprintf(library.LastErrorText, sizeof library.LastErrorText, "%s", message);
}

// The driver's version, read as unsigned; 0 when the query fails.
uint32_t QueryVersion(HANDLE handle) {
  KdVersionRecord version{};
  KernelControl(KD_CODE_VERSION, handle, &version, sizeof version);
  return version.version;
}

KdPciScanRecord ScanForCards(HANDLE handle, uint32_t vendorId, uint32_t deviceId) {
  KdPciScanRecord scan{};
  scan.search.vendorId = vendorId;
  scan.search.deviceId = deviceId;
  KernelControl(KD_CODE_PCI_SCAN, handle, &scan, sizeof scan);
  return scan;
}

// Everything between allocating the record and holding the card. Returns
// null when the card is held, else the message of the step that failed; the
// caller undoes what was done. With `checkOnly` the registration only asks
// whether the card could be locked: the driver locks and maps nothing and
// gives no card handle, and its answer alone says whether the card is free.
const char *OpenCard(CardRecord *card, uint32_t vendorId, uint32_t deviceId, uint32_t cardIndex,
                     bool checkOnly) {
  card->kernelHandle = OpenKernel();
  if (card->kernelHandle == INVALID_HANDLE_VALUE) return kMsgDriverOpenFailed;
  if (QueryVersion(card->kernelHandle) < KD_MIN_VERSION) return kMsgDriverTooOld;

  // Scan again: the cards may have changed since they were counted.
  const KdPciScanRecord scan = ScanForCards(card->kernelHandle, vendorId, deviceId);
  if (scan.cardCount == 0) return kMsgNoPciCard;
  // The scan lists at most 30 cards, whatever count it reports.
  if (cardIndex >= scan.cardCount || cardIndex >= KD_MAX_PCI_CARDS) return kMsgCardOutOfRange;

  KdCardInfoRecord info{};
  info.slot = scan.slots[cardIndex];
  KernelControl(KD_CODE_CARD_INFO, card->kernelHandle, &info, sizeof info);
  TakeCardInformation(card, info);

  card->registration.checkOnly = checkOnly ? 1 : 0;
  const int answered = KernelControl(KD_CODE_CARD_REGISTER, card->kernelHandle, &card->registration,
                                     sizeof card->registration);
  if (checkOnly ? answered == 0 : card->registration.cardHandle == 0) return kMsgLockFailed;

  if (!AssignAddressSpaces(card)) return kMsgMissingItems;
  return nullptr;
}

}  // namespace

void TakeCardInformation(CardRecord *card, const KdCardInfoRecord &info) {
  card->pciLocation = info.slot;
  KdCardResources &resources = card->registration.card;
  resources = info.card;
  // A list holds at most 20 items; a larger count must not make the driver
  // (or us) read past the record.
  resources.itemCount = KdListedItems(resources.itemCount);

  // The library never uses the card's interrupt: register the card without it.
  for (uint32_t i = 0; i < resources.itemCount; ++i) {
    if (resources.items[i].type == KD_ITEM_INTERRUPT) resources.items[i].type = KD_ITEM_NONE;
  }
}

int CheckKernelVersion(HANDLE *handle) {
  *handle = OpenKernel();
  if (*handle == INVALID_HANDLE_VALUE) {
    std::fputs(kMsgDriverOpenFailed, ConsoleOut());
    return 0;
  }
  if (QueryVersion(*handle) < KD_MIN_VERSION) {
    std::fputs(kMsgDriverTooOld, ConsoleOut());
    PlatformCloseHandle(*handle);
    *handle = INVALID_HANDLE_VALUE;
    return 0;
  }
  return 1;
}

uint32_t CountMatchingCards(uint32_t vendorId, uint32_t deviceId) {
  library.LastErrorText[0] = '\0';
  HANDLE handle = OpenKernel();
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastErrorText(kMsgCountDriverOpenFailed);
    return 0;
  }
  if (QueryVersion(handle) < KD_MIN_VERSION) {
    SetLastErrorText(kMsgCountDriverTooOld);
    PlatformCloseHandle(handle);
    return 0;
  }
  const KdPciScanRecord scan = ScanForCards(handle, vendorId, deviceId);
  PlatformCloseHandle(handle);
  if (scan.cardCount == 0) SetLastErrorText(kMsgNoCards);
  return scan.cardCount;
}

CardRecord *FindAndOpenCard(uint32_t vendorId, uint32_t deviceId) {
  const uint32_t count = CountMatchingCards(vendorId, deviceId);
  if (count == 0) {
    std::fprintf(ConsoleOut(), "%s", library.LastErrorText);
    return nullptr;
  }
  uint32_t choice = 1;
  if (count > 1) {
    choice = ChooseCard(count);
    if (choice < 1 || choice > count) {
      std::fputs(kMsgChoiceOutOfRange, ConsoleOut());
      return nullptr;
    }
  }
  CardRecord *card = nullptr;
  if (!AcquireCard(&card, vendorId, deviceId, choice - 1)) {
    std::fprintf(ConsoleOut(), "%s", library.LastErrorText);
    return nullptr;
  }
  return card;
}

int AcquireCard(CardRecord **card, uint32_t vendorId, uint32_t deviceId, uint32_t cardIndex) {
  *card = nullptr;
  library.LastErrorText[0] = '\0';
  auto *record = static_cast<CardRecord *>(std::calloc(1, sizeof(CardRecord)));
  if (record == nullptr) {
    SetLastErrorText(kMsgNoMemory);
    return 0;
  }
  if (const char *failure = OpenCard(record, vendorId, deviceId, cardIndex, false)) {
    SetLastErrorText(failure);
    ReleaseCard(record);
    return 0;
  }
  *card = record;
  return 1;
}

int CheckCardOpening(uint32_t vendorId, uint32_t deviceId, uint32_t cardIndex,
                     KdPciSlot *location) {
  library.LastErrorText[0] = '\0';
  *location = KdPciSlot{};
  auto *record = static_cast<CardRecord *>(std::calloc(1, sizeof(CardRecord)));
  if (record == nullptr) {
    SetLastErrorText(kMsgNoMemory);
    return 0;
  }
  const char *failure = OpenCard(record, vendorId, deviceId, cardIndex, true);
  *location = record->pciLocation;
  // A check registers nothing: only the handle is closed again.
  ReleaseCard(record);
  if (failure == nullptr) return 1;
  SetLastErrorText(failure);
  return 0;
}

bool ReleaseCard(CardRecord *card) {
  // Undoes exactly what was done: a registration only when it was granted,
  // the handle only when it opened.
  const bool open = card->kernelHandle != INVALID_HANDLE_VALUE;
  bool released = card->registration.cardHandle == 0;
  if (!released) {
    released = KernelControl(KD_CODE_CARD_UNREGISTER, card->kernelHandle, &card->registration,
                             sizeof card->registration) == 1;
  }
  if (open) released = PlatformCloseHandle(card->kernelHandle) != 0 || released;
  std::free(card);
  return released;
}
