// A fake PCI sysfs tree in a folder of its own, for the sysfs backend's
// tests: device directories named as the kernel names them, each with the
// attributes the backend reads (vendor, device, irq, resource, config,
// enable), a
// resourceN file of each assigned BAR's size and, when asked for, a driver
// link; and the kernel's lockdown file. The helpers then break the tree the
// ways a test needs: a file removed, replaced, or turned into a directory.
//
// Only the layout and the text formats of the kernel's files are mimicked.
// A resourceN here is a plain file, so a "mapped BAR" is a shared mapping of
// it and an "I/O port" is a byte of it: the tests see what the backend wrote
// by reading the file back.
#ifndef QV_TESTS_FAKE_SYSFS_H
#define QV_TESTS_FAKE_SYSFS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fakesys {

// Flags of a resource line as the kernel writes them: the IORESOURCE_* bits
// and, in the low four bits, the BAR's own type bits.
inline constexpr uint64_t kMemory32Flags = 0x40200;   // memory, size-aligned
inline constexpr uint64_t kMemory64Flags = 0x140204;  // ... a 64-bit BAR (type bits 0x4)
inline constexpr uint64_t kIoFlags = 0x40101;         // I/O, size-aligned

// One line of `resource`: what one BAR decodes.
struct Bar {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t flags = 0;
};

Bar MemoryBar(uint64_t start, uint64_t size);
// A 64-bit BAR takes two registers: the line after it stays all zero.
Bar Memory64Bar(uint64_t start, uint64_t size);
Bar IoBar(uint64_t start, uint64_t size);

inline constexpr uint16_t kDecodingOn = 0x0003;

inline constexpr uint32_t kBoardVendor = 0x10E8;
inline constexpr uint32_t kBoardDevice = 0x8852;

struct Device {
  std::string name = "0000:03:00.0";  // DDDD:BB:SS.F
  uint32_t vendor = kBoardVendor;
  uint32_t device = kBoardDevice;
  uint32_t irq = 11;
  std::vector<Bar> bars;  // BAR0 first; the file is padded to seven lines
  std::string driver;     // the bound driver's name, or "" for none
  // The command register: memory and I/O decoding on, as a driver or the
  // udev rule leaves a card (0: as firmware that enables nothing leaves it).
  uint16_t command = kDecodingOn;
};

// The bytes a resourceN file of up to 1 MiB starts with (a larger one is
// all zeros, and sparse): each has its high bit set, so that the stores of a
// port write (zeros, the flag bit, a register number) show wherever they land.
std::string Pattern(uint64_t size);

class FakeSysfs {
 public:
  // A fresh tree with an empty bus/pci/devices, under TMPDIR (or /tmp).
  FakeSysfs();
  ~FakeSysfs();  // removes the whole tree
  FakeSysfs(const FakeSysfs &) = delete;
  FakeSysfs &operator=(const FakeSysfs &) = delete;

  // The tree's root, with every symbolic link resolved: the form in which
  // the system shows paths in /proc.
  const std::string &Root() const { return root_; }

  // The lock directory that goes with the tree (QVX17_LOCK_DIR), a folder
  // of its own beside it, as /run/lock is beside /sys; and the files in it.
  const std::string &LockDir() const { return lockDir_; }
  std::vector<std::string> LockFiles() const;

  // <root>/<relative>
  std::string Path(const std::string &relative) const;

  // "bus/pci/devices/<name>", relative to the root, and its full path.
  static std::string DeviceDir(const std::string &name);
  std::string DevicePath(const std::string &name) const;

  // Creates a device directory and its files. The configuration space is
  // 256 bytes: the IDs, the interrupt line, and the BAR registers holding
  // what the resource lines say (each BAR's type bits, the upper half of a
  // 64-bit BAR in the next register).
  void Add(const Device &device);

  // Empties the tree, back to an empty bus/pci/devices, and the lock
  // directory; the folders stay.
  void Reset();

  // Writes a file in full, replacing what was there.
  void Write(const std::string &relative, const std::string &content) const;
  // Removes a file or a directory with everything in it.
  void Remove(const std::string &relative) const;
  // Puts an empty directory in the place of a file.
  void MakeDirectory(const std::string &relative) const;
  std::string Read(const std::string &relative) const;

  // kernel/security/lockdown, e.g. "none [integrity] confidentiality\n".
  void SetLockdown(const std::string &text) const;

  // Every entry under the root by relative path: a file's bytes, a link's
  // target after "-> ", a directory as "<dir>".
  std::map<std::string, std::string> Snapshot() const;

  // The device directories now present (full paths).
  std::vector<std::string> DeviceDirectories() const;

 private:
  std::string root_;
  std::string lockDir_;
};

// What this process holds of a tree: the lines of /proc/self/maps that name
// a file under `root`, and the targets of /proc/self/fd that lie under it.
std::vector<std::string> MappingsUnder(const std::string &root);
std::vector<std::string> DescriptorsUnder(const std::string &root);

// Whether a fresh open of `path` (a device directory or a lock file) takes
// its exclusive lock at once, as a registration would; the lock is let go
// again.
bool CanLock(const std::string &path);

}  // namespace fakesys

#endif
