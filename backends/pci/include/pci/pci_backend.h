// Backend `pci`: the card reached through the Linux kernel's PCI sysfs, with
// no kernel module of our own. What it reads and writes, all under the sysfs
// root (QVX17_SYSFS_ROOT, else /sys):
//
//   bus/pci/devices/            the devices, one directory each, named
//                               DDDD:BB:SS.F (domain, bus, slot, function)
//   <device>/vendor, device     the IDs, "0x10e8\n"
//   <device>/irq                the interrupt line, decimal
//   <device>/resource           one line per region: "0xSTART 0xEND 0xFLAGS"
//   <device>/config             the configuration space; written only to put
//                               the command register back (below)
//   <device>/enable             turns the device's decoding on ("1") and off
//   <device>/resourceN          region N: a memory range is mapped from it, an
//                               I/O range read and written through it
//   <device>/driver             the link to the kernel driver bound to it
//   kernel/security/lockdown    whether the kernel refuses direct PCI access
//
// and, in the lock directory (QVX17_LOCK_DIR, else /run/lock):
//
//   qvx17-DDDD:BB:SS.F          the card's lock file, made by the first
//                               registration (mode 0644) and kept
//
// The seven kernel operations, as this backend answers them:
//   open           succeeds when bus/pci/devices can be read
//   version        a fixed 505
//   PCI scan       the domain-0 devices whose vendor and device match, in
//                  bus/slot/function order (the records have no domain)
//   card info      the memory and I/O ranges of BARs 0 to 5 that the record
//                  can hold (below 4 GiB: its base is 32 bits), each range
//                  decided alone, then the interrupt when irq is not 0
//   registration   refuses a device that a kernel driver is bound to (its
//                  driver link), whatever ranges the driver claims; locks
//                  the device (flock on its directory) and the card (flock
//                  on its lock file, which outlasts the directory through a
//                  remove and rescan), so a second registration, from this
//                  process or another, is refused; maps each memory
//                  range's resourceN shared, keeps each I/O range's
//                  resourceN open, all opened through the locked directory;
//                  then, when the command register's decoding is off for a
//                  kind of range listed, writes "1" to enable
//   unregistration and closing the handle undo all of that: "0" to enable
//                  and the command register's decoding bits as found
//   config read    pread on config; a short read fails
//   transfer       one pread or pwrite of exactly 1, 2 or 4 bytes on the I/O
//                  range's resourceN, at port - base
//
// Nothing is ever written to sysfs but a registered card's resourceN, and its
// enable and command register when its decoding was off; nothing is ever
// written to a lock file. Every file is a regular file, opened without
// following a final link and without blocking.
// Every failure the kernel gives prints one line on standard error naming the
// file and the reason, before the library prints its own message.
//
// The declarations below are for the diagnostic program and the tests.
#ifndef QV_PCI_BACKEND_H
#define QV_PCI_BACKEND_H

#include <cstdint>
#include <string>
#include <vector>

namespace qvpci {

// The sysfs root in use: QVX17_SYSFS_ROOT when set, else /sys.
std::string SysfsRoot();

// Where the cards' lock files are: QVX17_LOCK_DIR when set, else /run/lock.
std::string LockDirectory();

// Flags of a `resource` line that the backend looks at (the kernel's
// IORESOURCE_* bits).
inline constexpr uint64_t kResourceIo = 0x100;
inline constexpr uint64_t kResourceMemory = 0x200;
inline constexpr uint64_t kResourceMemory64 = 0x100000;
inline constexpr uint64_t kResourceDisabled = 0x10000000;
inline constexpr uint64_t kResourceUnset = 0x20000000;

// The command register's decoding bits: the card answers at its I/O and
// memory ranges only while they are set.
inline constexpr uint16_t kCommandIo = 0x1;
inline constexpr uint16_t kCommandMemory = 0x2;

// One line of a device's `resource` file.
struct Region {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t flags = 0;
};

// How the backend treats a region of BARs 0 to 5.
enum class RegionUse {
  kNone,       // no range here (unused, or the upper half of a 64-bit BAR)
  kMemory,     // listed as a memory range
  kIo,         // listed as an I/O range
  kAbove4GiB,  // a memory range the record's 32-bit base cannot hold: not listed
  kUnlisted,   // another range the record or the library cannot use: not listed
};

// The use of `region`; for kUnlisted the reason, for the others "".
RegionUse ClassifyRegion(const Region &region, std::string *why);

// Everything the backend reads about one device, read only.
struct DeviceInfo {
  uint32_t domain = 0, bus = 0, slot = 0, function = 0;
  std::string path;  // its directory
  uint32_t vendorId = 0, deviceId = 0;
  uint32_t irq = 0;
  std::vector<Region> regions;  // the first seven lines of `resource`
  std::string driver;           // the bound kernel driver's name, or ""
};

// Reads every device under `root` (all domains), in domain/bus/slot/function
// order; only directories named in the kernel's own form are devices. False with the reason (file
// and why) in `error` when a file does not read or parse.
bool DescribeDevices(const std::string &root, std::vector<DeviceInfo> *devices, std::string *error);

// The kernel's lockdown mode under `root` when it is on ("integrity" or
// "confidentiality"), else "" (also when the kernel does not say).
std::string LockdownMode(const std::string &root);

// What the backend holds, for tests: nothing may stay behind a failure.
struct Counters {
  int openHandles = 0;    // device handles given out and not closed
  int registrations = 0;  // registrations held
  int mappings = 0;       // ranges mapped now
  int maps = 0;           // mmap calls that succeeded, ever
  int unmaps = 0;         // munmap calls, ever
  int openFiles = 0;      // file descriptors open now
  int locks = 0;          // locks held now: a registration's directory and lock file
};
Counters GetCounters();

// Makes the system calls fail, for tests: the `nth` call of `call` from now
// (1 for the next) fails with `error` instead of reaching the kernel; 0 for
// `nth` clears that call's failure. Failures of a fake sysfs tree that a
// regular file cannot give (a mapping refused, permission denied to root)
// are injected this way.
enum class Call { kOpen, kRead, kPread, kPwrite, kMmap, kFlock, kFstat, kOpendir, kCount };
void FailCall(Call call, int nth, int error);
void ClearFailures();

}  // namespace qvpci

#endif
