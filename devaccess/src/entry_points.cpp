// The library's public face: take hold of the board, let it go, and the
// port-write handshake.
#include "QVX17HW.h"
#include "card.h"
#include "handshake.h"
#include "kernel.h"
#include "library_state.h"
#include "space_access.h"

namespace {

// One phase: clear the flag, note the acknowledge bit, write the command word
// with the flag set, and poll until the bit changes. The poll is counted in
// reads, not time, and spins: each read is one bus access or transfer.
//
// True only when the board took the word: every access of the phase reached
// the card, and a poll that reached it shows the bit changed from a reference
// that reached it too. On an I/O space a transfer can fail, and a byte that
// never arrived reads as all ones: taken as the board's answer, it would pass
// for an acknowledge whenever the reference bit was 0. A failed write may
// have cost the board its latch, which no later poll can tell. Either way
// the rest of the phase is still made, as when the board does not answer.
inline bool SendPhase(const CardRecord *card, uint32_t data) {
  bool reached = SpaceWriteByte(card, kHandshakeSpace, kFlagOffset, 0);
  const int reference = SpaceReadByte(card, kHandshakeSpace, kAckOffset);
  reached = SpaceWriteDword(card, kHandshakeSpace, kCommandOffset, kFlagBit | data) && reached;
  for (int poll = 0; poll < kPollLimit; ++poll) {
    const int ack = SpaceReadByte(card, kHandshakeSpace, kAckOffset);
    if (ack == kNoByte) {
      reached = false;
    } else if (((ack ^ reference) & 1) != 0 && reference != kNoByte) {
      return reached;
    }
  }
  return false;
}

}  // namespace

extern "C" {

int QVX17HW_Init(void) {
  if (!CheckKernelVersion(&library.versionHandle)) return QVX17HW_NO_CARD;
  PlatformCloseHandle(library.versionHandle);
  library.versionHandle = INVALID_HANDLE_VALUE;
  // A card still held from an earlier Init would stay registered (and so
  // locked against the open below) and its record would leak.
  if (library.heldCard != nullptr) {
    ReleaseCard(library.heldCard);
    library.heldCard = nullptr;
  }
  library.heldCard = FindAndOpenCard(kBoardVendorId, kBoardDeviceId);
  library.missedAcknowledge = false;
  return library.heldCard != nullptr ? QVX17HW_OK : QVX17HW_NO_CARD;
}

int QVX17HW_Close(void) {
  if (library.heldCard == nullptr) return QVX17HW_NO_CARD;
  // The record goes either way: its handle is closed, or closing it failed
  // and no later call could do better with it.
  const bool released = ReleaseCard(library.heldCard);
  library.heldCard = nullptr;
  return released ? QVX17HW_OK : QVX17HW_RELEASE_NOT_CONFIRMED;
}

int QVX17HW_outp(unsigned short port, int value) {
  // Calls never overlap, so the held card cannot change during the call: one
  // look at the start stands for a look before every access.
  const CardRecord *card = library.heldCard;
  if (card == nullptr) return QVX17HW_NO_CARD;
  int result = QVX17HW_OK;
  // A phase that goes unacknowledged, or an access that the driver failed,
  // does not stop the write: the board may still have taken the word. The
  // result is QVX17HW_OK only when the board surely took both.
  if (!SendPhase(card, port & 0xFu)) result = QVX17HW_NOT_ACKNOWLEDGED;
  if (!SendPhase(card, static_cast<unsigned>(value) & 0xFFu)) result = QVX17HW_NOT_ACKNOWLEDGED;
  if (!SpaceWriteByte(card, kHandshakeSpace, kFlagOffset, 0)) result = QVX17HW_NOT_ACKNOWLEDGED;
  if (result != QVX17HW_OK) library.missedAcknowledge = true;
  return result;
}

int InitTavrin(void) {
  return QVX17HW_Init();
}
int CloseTavrin(void) {
  return QVX17HW_Close();
}
int qv_outp(unsigned short port, int value) {
  return QVX17HW_outp(port, value);
}

int qv_inp(int /*port*/) {
  if (library.heldCard == nullptr) return QVX17HW_NO_CARD;
  return library.missedAcknowledge ? QVX17HW_NOT_ACKNOWLEDGED : QVX17HW_OK;
}

}  // extern "C"
