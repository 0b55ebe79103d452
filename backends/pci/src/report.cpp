#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/formatted.h"
#include "sysfs.h"

namespace qvpci {

namespace {

// Every text this file says, byte for byte. Each reason starts with the
// file that the kernel refused.
constexpr char kMsgReport[] = "qvx17: %s\n";
// The file, and the lockdown mode in force.
constexpr char kMsgLockedDown[] =
    "%s: refused: the kernel is locked down (%s), which forbids direct PCI access; boot without "
    "lockdown to use the card";
// The file, and the udev rule.
constexpr char kMsgEnableDenied[] =
    "%s: permission denied: the card's decoding is off and turning it on needs CAP_SYS_ADMIN; "
    "install the udev rule %s, which turns it on when the card appears, or run as root";
constexpr char kMsgPermissionDenied[] =
    "%s: permission denied: install the udev rule %s and add this user to the qvx17 group, or "
    "run as root";
// The file, and the kernel driver bound to the card.
constexpr char kMsgMapClaimed[] =
    "%s: mmap refused: the BAR is claimed by the kernel driver %s; unbind it from the card first";
// The file, and the system's reason.
constexpr char kMsgMapRefused[] = "%s: mmap refused: %s";
constexpr char kMsgInUse[] = "%s: in use: another registration of the card holds its lock";

}  // namespace

// The securityfs file lists the modes with the one in force in brackets,
// "none [integrity] confidentiality".
std::string LockdownMode(const std::string &root) {
  std::string text, why;
  if (!ReadSmallFile(root + "/kernel/security/lockdown", &text, &why)) return "";
  const size_t open = text.find('[');
  const size_t close = text.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return "";
  const std::string mode = text.substr(open + 1, close - open - 1);
  return mode == "none" ? "" : mode;
}

void Report(const std::string &text) {
  std::fprintf(stderr, kMsgReport, text.c_str());
  std::fflush(stderr);
}

std::string Explain(const std::string &root, const std::string &devicePath, const std::string &path,
                    Step step, int error) {
  if (error == EPERM || error == EACCES) {
    const std::string mode = LockdownMode(root);
    if (!mode.empty()) {
      return platform::Formatted(kMsgLockedDown, path.c_str(), mode.c_str());
    }
    // Only turning decoding on takes a capability; mapping a range and its
    // port I/O take only the file's permission, which the rule gives.
    if (step == Step::kEnable) {
      return platform::Formatted(kMsgEnableDenied, path.c_str(), kUdevRule);
    }
    return platform::Formatted(kMsgPermissionDenied, path.c_str(), kUdevRule);
  }
  if (step == Step::kMap) {
    const std::string driver = BoundDriver(devicePath);
    if (!driver.empty()) {
      return platform::Formatted(kMsgMapClaimed, path.c_str(), driver.c_str());
    }
    return platform::Formatted(kMsgMapRefused, path.c_str(), std::strerror(error));
  }
  if (step == Step::kLock && (error == EWOULDBLOCK || error == EAGAIN)) {
    return platform::Formatted(kMsgInUse, path.c_str());
  }
  return SystemError(path, error);
}

}  // namespace qvpci
