#include "card_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "os.h"
#include "pci/pci_backend.h"
#include "platform/formatted.h"
#include "report.h"
#include "sysfs.h"

namespace qvpci {

namespace {

// Readable by everyone, whatever the umask of the user who made it: flock
// needs only a descriptor open for reading, so every later user of the card
// can lock the file, and nothing is ever written to it. It is never
// removed: a program that opened it just before the removal would lock a
// file that no other program finds any more. /run is emptied at boot.
constexpr mode_t kLockFileMode = 0644;

// The lock file, opened for reading, made when it is missing; -1 after
// saying why.
int OpenCardLock(const std::string &path) {
  // Two programs may both find it missing; the one that does not make it
  // opens the other's. A third try is a file removed in between.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Opened without O_CREAT first: in a sticky directory such as /run/lock
    // the kernel (fs.protected_regular) refuses O_CREAT on a file another
    // user owns, even one that is there.
    std::string notAFile;
    int fd = OpenAttribute(AT_FDCWD, path, path, O_RDONLY, &notAFile);
    if (fd >= 0) return fd;
    if (!notAFile.empty()) {
      Report(notAFile);
      return -1;
    }
    if (errno != ENOENT) break;
    fd = os::Create(path.c_str(), kLockFileMode);
    if (fd >= 0) {
      // A failure leaves the umask's mode: other users are then refused
      // with the reason, and nothing is shared by mistake.
      (void)::fchmod(fd, kLockFileMode);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  Report(platform::Formatted(kMsgNoCardLock, path.c_str(), std::strerror(errno)));
  return -1;
}

}  // namespace

std::string LockDirectory() {
  const char *directory = std::getenv("QVX17_LOCK_DIR");
  return directory != nullptr ? std::string(directory) : std::string("/run/lock");
}

std::string CardLockPath(const std::string &lockDirectory, const KdPciSlot &card) {
  return lockDirectory + "/qvx17-" + DeviceName(card.bus, card.slot, card.function);
}

int TakeCardLock(const std::string &root, const std::string &path) {
  const int fd = OpenCardLock(path);
  if (fd < 0) return -1;
  if (os::Lock(fd) != 0) {
    Report(Explain(root, path, path, Step::kLock, errno));
    os::Close(fd);
    return -1;
  }
  return fd;
}

}  // namespace qvpci
