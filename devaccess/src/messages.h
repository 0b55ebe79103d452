// Every text the library prints, byte for byte.
#ifndef QV_DEVACCESS_MESSAGES_H
#define QV_DEVACCESS_MESSAGES_H

// Printed at once by the driver check of Init.
inline constexpr char kMsgDriverOpenFailed[] = "Failed opening WinDriver device\n";
inline constexpr char kMsgDriverTooOld[] = "Incorrect WinDriver version\n";

// Left by the card count (these end in a full stop).
inline constexpr char kMsgCountDriverOpenFailed[] = "Failed opening WinDriver device.\n";
inline constexpr char kMsgCountDriverTooOld[] = "Incorrect WinDriver version.\n";
inline constexpr char kMsgNoCards[] = "No cards found.\n";

// The card prompt, with the number of matching cards.
inline constexpr char kMsgFoundCards[] = "Found %u matching PCI cards\n";
inline constexpr char kMsgSelectCard[] = "Select card (1-%u): ";
inline constexpr char kMsgChoiceOutOfRange[] = "Choice out of range\n";

// Left by the card opening.
inline constexpr char kMsgNoPciCard[] = "Could not find PCI card\n";
inline constexpr char kMsgCardOutOfRange[] = "Card out of range of available cards\n";
inline constexpr char kMsgLockFailed[] = "Failed locking device.\n";
inline constexpr char kMsgMissingItems[] =
    "Card does not have all items expected for TAVRIN02_PCI\n";
inline constexpr char kMsgNoMemory[] = "Failed allocating card record\n";

#endif
