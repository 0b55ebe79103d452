// Every text the pci backend prints, byte for byte: the reasons it gives on
// standard error when the kernel or the card's files refuse a step (each
// naming the file first), and the lines it adds to the probe's listing.
// Paths are always arguments, never part of a format: a path may hold '%'.
#ifndef QV_PCI_MESSAGES_H
#define QV_PCI_MESSAGES_H

namespace qvpci {

// The one line a reason goes out as.
inline constexpr char kMsgReport[] = "qvx17: %s\n";

// The udev rule that gives the qvx17 group the card, named where its absence
// is the likely cause.
inline constexpr char kUdevRule[] = "60-qvx17.rules";

// Why the kernel refused a system call on a file. The file, and the lockdown
// mode in force.
inline constexpr char kMsgLockedDown[] =
    "%s: refused: the kernel is locked down (%s), which forbids direct PCI access; boot without "
    "lockdown to use the card";
// The file, and the udev rule.
inline constexpr char kMsgEnableDenied[] =
    "%s: permission denied: the card's decoding is off and turning it on needs CAP_SYS_ADMIN; "
    "install the udev rule %s, which turns it on when the card appears, or run as root";
inline constexpr char kMsgPermissionDenied[] =
    "%s: permission denied: install the udev rule %s and add this user to the qvx17 group, or "
    "run as root";
// The file, and the kernel driver bound to the card. Registration refuses a
// bound card first (below): this is a driver bound in the moment between
// that look and the mapping.
inline constexpr char kMsgMapClaimed[] =
    "%s: mmap refused: the BAR is claimed by the kernel driver %s; unbind it from the card first";
// What a kernel driver bound to the card asks of the user, in the probe's
// line and in registration's refusal.
inline constexpr char kUnbindFirst[] = "unbind it before taking hold of the card";
// Registration of a card a kernel driver is bound to: the device directory,
// the driver, kUnbindFirst, then the device's name and directory again for
// the command that unbinds it.
inline constexpr char kMsgDriverBound[] =
    "%s: the kernel driver %s is bound to the card: %s (as root: echo %s > %s/driver/unbind)";
// The file, and the system's reason.
inline constexpr char kMsgMapRefused[] = "%s: mmap refused: %s";
// The device directory, or the card's lock file.
inline constexpr char kMsgInUse[] = "%s: in use: another registration of the card holds its lock";
// The card's lock file, and the system's reason it cannot be opened or made.
inline constexpr char kMsgNoCardLock[] =
    "%s: %s: every user of the card must be able to open and make its lock file there: a "
    "directory of mode 1777, as /run/lock is, or another that QVX17_LOCK_DIR names";
// Any other refusal: the file, and the system's text for errno.
inline constexpr char kMsgSystemError[] = "%s: %s";

// A device file that is not the device's own regular file.
inline constexpr char kMsgSymbolicLink[] = "%s: a symbolic link, not a file of the device's own";
inline constexpr char kMsgNotRegularFile[] = "%s: not a regular file";

// A file that reads but does not say what the kernel writes there.
inline constexpr char kMsgCommandShortRead[] = "%s: short read of the command register at offset 4";
inline constexpr char kMsgNotHexId[] = "%s: not a hexadecimal ID";
inline constexpr char kMsgNotNumber[] = "%s: not a number";
// The resource file, and the line's number from 1.
inline constexpr char kMsgLineDoesNotParse[] = "%s: line %zu does not parse";

// Why a range of the resource file is not listed.
inline constexpr char kWhyMemoryAndIo[] = "both memory and I/O";
inline constexpr char kWhyEmpty[] = "a length of zero or less";
inline constexpr char kWhyIoBeyond32Bits[] = "I/O ports beyond 32 bits";
inline constexpr char kWhyUnalignedMemory[] = "a memory base not 16-byte aligned";

// The devices directory.
inline constexpr char kMsgNoPciSysfs[] = "%s: not found: this system shows no PCI sysfs";
// The device directory.
inline constexpr char kMsgOutsideDomain0[] =
    "%s: a matching card outside PCI domain 0, which cannot be reached: passed over";
// The config file, what came back, what was asked, the offset, and
// kPastOpenPart or "" after it.
inline constexpr char kMsgConfigShortRead[] = "%s: short read of %zd of %u bytes at offset %u%s";
inline constexpr char kPastOpenPart[] =
    ": the kernel gives a process without CAP_SYS_ADMIN only the first 64 bytes";
// The resourceN file, what was moved, the width, and the offset in the file.
inline constexpr char kMsgShortTransfer[] = "%s: short transfer of %zd of %u bytes at offset %u";

// Registration: first of a card that was not described.
inline constexpr char kMsgNotDescribed[] =
    "card registration: no card was described through this handle";
// The device directory.
inline constexpr char kMsgNothingToRegister[] =
    "%s: nothing to register: no memory or I/O range was listed";
// The device directory, kRangeMemory or kRangeIo, the range's base and
// length.
inline constexpr char kMsgNoSuchBar[] =
    "%s/resource: no %s BAR at 0x%x of 0x%x bytes: the card is not what was described";
inline constexpr char kRangeMemory[] = "memory";
inline constexpr char kRangeIo[] = "I/O";
// The resourceN file, its size and the BAR's length.
inline constexpr char kMsgSizeNotBar[] = "%s: %lld bytes, not the BAR's %u";
// The resourceN file, and the BAR's base.
inline constexpr char kMsgBarCrossesPage[] =
    "%s: the BAR at 0x%x crosses a page boundary that the kernel would not map";
inline constexpr char kMsgBarTooLarge[] = "%s: the BAR at 0x%x is too large to map in this process";
// After the reason a write to the command register was refused.
inline constexpr char kDecodingStaysOn[] = " (the card's decoding stays on)";

// The probe's lines. The lockdown mode in force.
inline constexpr char kLineLockdown[] =
    "Kernel lockdown: %s (direct PCI access is refused; boot without lockdown)\n";
// Why the card's files do not read.
inline constexpr char kLineSysfsUnread[] = "  sysfs: %s\n";
// The BAR's number, start and length.
inline constexpr char kLineAbove4GiB[] =
    "  BAR %zu: memory at 0x%llx, 0x%llx bytes -> not listed (above 4 GiB)\n";
// The BAR's number, start, end and why.
inline constexpr char kLineUnlisted[] = "  BAR %zu: 0x%llx to 0x%llx -> not listed (%s)\n";
// The BAR's number, its resourceN, the system's reason and the udev rule.
inline constexpr char kLineBarRefused[] =
    "  BAR %zu: %s: %s (taking hold of the card needs the udev rule %s and the qvx17 group, or "
    "root)\n";
// The kernel driver bound to the card, and kUnbindFirst.
inline constexpr char kLineKernelDriver[] = "  kernel driver: %s (%s)\n";
// Why the command register does not read.
inline constexpr char kLineDecodingUnknown[] = "  decoding: unknown (%s)\n";
// The memory and the I/O decoding, each kDecodingOn or kDecodingOff, then
// one of the three endings.
inline constexpr char kLineDecoding[] = "  decoding: memory %s, I/O %s";
inline constexpr char kDecodingOn[] = "on";
inline constexpr char kDecodingOff[] = "off";
inline constexpr char kLineDecodingEnough[] = "\n";
// The enable file.
inline constexpr char kLineDecodingTurnedOn[] = " (registration turns it on through %s)\n";
// The enable file, and the udev rule.
inline constexpr char kLineDecodingNeedsRoot[] =
    " (turning it on through %s needs root or CAP_SYS_ADMIN, or the udev rule %s)\n";

}  // namespace qvpci

#endif  // QV_PCI_MESSAGES_H
