#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "messages.h"
#include "platform/formatted.h"
#include "state.h"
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
  std::FILE *notes = State().notes != nullptr ? State().notes : stderr;
  std::fprintf(notes, kMsgReport, text.c_str());
  std::fflush(notes);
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
