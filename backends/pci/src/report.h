// The one line on standard error that says why the kernel refused a step,
// before the library prints its own message: the file, and the reason in
// words that tell a user what to change.
#ifndef QV_PCI_REPORT_H
#define QV_PCI_REPORT_H

#include <string>

namespace qvpci {

// Prints "qvx17: <text>\n" on standard error, or where a diagnosis library
// asked for the notes (PciState::notes).
void Report(const std::string &text);

// What failed, for the wording of the reason.
enum class Step { kRead, kMap, kTransfer, kLock, kEnable };

// The reason a system call on `path` failed with `error`, naming the file.
// `devicePath` is the card's directory (for the bound driver), `root` the
// sysfs root (for the kernel's lockdown state).
std::string Explain(const std::string &root, const std::string &devicePath, const std::string &path,
                    Step step, int error);

}  // namespace qvpci

#endif
