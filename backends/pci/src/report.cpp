#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "sysfs.h"

namespace qvpci {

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
  std::fprintf(stderr, "qvx17: %s\n", text.c_str());
  std::fflush(stderr);
}

std::string Explain(const std::string &root, const std::string &devicePath, const std::string &path,
                    Step step, int error) {
  if (error == EPERM || error == EACCES) {
    const std::string mode = LockdownMode(root);
    if (!mode.empty()) {
      return path + ": refused: the kernel is locked down (" + mode +
             "), which forbids direct PCI access; boot without lockdown to use the card";
    }
    // Only turning decoding on takes a capability; mapping a range and its
    // port I/O take only the file's permission, which the rule gives.
    if (step == Step::kEnable) {
      return path +
             ": permission denied: the card's decoding is off and turning it on needs "
             "CAP_SYS_ADMIN; install the udev rule " +
             kUdevRule + ", which turns it on when the card appears, or run as root";
    }
    return path + ": permission denied: install the udev rule " + kUdevRule +
           " and add this user to the qvx17 group, or run as root";
  }
  if (step == Step::kMap) {
    const std::string driver = BoundDriver(devicePath);
    if (!driver.empty()) {
      return path + ": mmap refused: the BAR is claimed by the kernel driver " + driver +
             "; unbind it from the card first";
    }
    return path + ": mmap refused: " + std::strerror(error);
  }
  if (step == Step::kLock && (error == EWOULDBLOCK || error == EAGAIN)) {
    return path + ": in use: another registration of the card holds its lock";
  }
  return SystemError(path, error);
}

}  // namespace qvpci
