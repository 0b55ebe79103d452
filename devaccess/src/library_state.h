// Everything the device-access library keeps for the whole process, in one
// place. The library holds at most one card; its state lives from load to
// unload and is set up by Init, never by loading.
#ifndef QV_DEVACCESS_LIBRARY_STATE_H
#define QV_DEVACCESS_LIBRARY_STATE_H

#include <cstdio>

#include "card.h"

struct LibraryState {
  // The card the process holds, null when none is held.
  CardRecord *heldCard = nullptr;
  // The driver handle of Init's version check; it only proves that a
  // suitable driver is there and is closed again at once.
  HANDLE versionHandle = INVALID_HANDLE_VALUE;
  // Set once a port write to the held card went unacknowledged; qv_inp
  // reports it until the next Init takes a card.
  bool missedAcknowledge = false;
  // The text of the last failure to count or open cards; empty when the last
  // attempt succeeded.
  char LastErrorText[1024] = {};
  // The line the user types at the card prompt; a longer line is cut at 255
  // characters and the rest stays unread.
  char promptLine[256] = {};
  // The console of the card prompt and the messages: null for standard input
  // and output (tests put streams of their own in their place).
  FILE *consoleIn = nullptr;
  FILE *consoleOut = nullptr;
};

// The one instance (library_state.cpp).
extern LibraryState library;

#endif
