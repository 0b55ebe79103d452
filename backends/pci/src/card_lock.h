// The card's own lock, beside the lock on its sysfs directory. A directory
// lasts only as long as the kernel's device: after `remove` and a rescan the
// same card has a new directory, which a second program could lock while
// the first still held the card through the old one. So registration also
// locks a file named after the card's place on the bus (domain, bus, slot
// and function), which stays the same for as long as the card sits there.
#ifndef QV_PCI_CARD_LOCK_H
#define QV_PCI_CARD_LOCK_H

#include <string>

#include "platform/kernel_abi.h"

namespace qvpci {

// <lockDirectory>/qvx17-0000:BB:SS.F
std::string CardLockPath(const std::string &lockDirectory, const KdPciSlot &card);

// Opens the card's lock file at `path`, making it when there is none, and
// takes its exclusive lock without waiting. The descriptor, or -1 after
// saying why on standard error (`root` is the sysfs root, for the wording).
int TakeCardLock(const std::string &root, const std::string &path);

}  // namespace qvpci

#endif  // QV_PCI_CARD_LOCK_H
