// What one device handle holds (its state in the driver core): the sysfs
// root and the lock directory it was opened on, the card last described
// through it (registration takes that card), and the cards
// registered through it.
#ifndef QV_PCI_SESSION_H
#define QV_PCI_SESSION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel_abi.h"

namespace qvpci {

// One registered range of a card.
struct HeldRange {
  bool memory = false;
  uint32_t base = 0;  // physical base, or base port
  uint32_t length = 0;
  std::string path;  // its resourceN
  int fd = -1;
  void *mapping = nullptr;  // a memory range's pages
  size_t mappingLength = 0;
  bool failureReported = false;  // a failed transfer is reported once
};

struct Registration {
  uint32_t cardHandle = 0;
  std::string devicePath;
  int lockFd = -1;      // the device directory, locked
  int cardLockFd = -1;  // the card's lock file, locked (card_lock.h)
  // The command register's decoding bits that this registration turned on
  // through `enable`, to turn off again at release.
  uint16_t decodingTurnedOn = 0;
  std::vector<HeldRange> ranges;
};

struct Session {
  std::string root;
  std::string lockDirectory;  // where the cards' lock files are
  bool described = false;     // a card information answer was given
  KdPciSlot card{};           // for which card
  // The last card information failed and said why on standard error: the
  // registration that the library sends after it regardless is refused
  // without a second line about the same failure.
  bool describeFailureReported = false;
  bool configFailureReported = false;
  std::vector<Registration> registrations;
};

// The device directory of the card the session described last.
std::string DescribedDevice(const Session &session);

// Registration and unregistration with the library's record; false leaves
// the record as it was sent and nothing held.
bool CardRegister(Session &session, KdCardRegisterRecord &record);
bool CardUnregister(Session &session, KdCardRegisterRecord &record);

// Lets go of everything a registration holds. False when the card's decoding
// could not be put back as it was found (said on standard error).
bool Release(const Session &session, Registration &registration);

}  // namespace qvpci

#endif
