/*
 * Builds a throwaway PCI device tree on disk and looks up what this process still holds of it. The
 * constructor makes two fresh folders and calls Reset(), which lays down the empty device folder
 * that Add() fills. Add() derives the resource text, the configuration bytes and the resourceN
 * files from one padded list of BAR lines, so that they describe the same card. Errors while
 * building throw and so end the test, whereas the destructor swallows its own.
 */
#include "support/fake_sysfs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fakesys {

namespace fs = std::filesystem;

namespace {

constexpr size_t kResourceLines = 7;  // BARs 0 to 5 and the expansion ROM
constexpr size_t kBarRegisters = 6;
constexpr size_t kConfigBytes = 256;
// Masks for the kind of a resource line. Of these three, 0x140204 has 0x200 and 0x100000 set, a
// 64-bit memory BAR, and 0x40101 has just 0x100, an I/O BAR.
constexpr uint64_t kResourceIo = 0x100;
constexpr uint64_t kResourceMemory = 0x200;
constexpr uint64_t kResourceMemory64 = 0x100000;
constexpr uint64_t kPatternLimit = 1 << 20;

// A tree that cannot be built is no test at all: stop the test loudly.
[[noreturn]] void Fail(const std::string &what, const std::string &path) {
  throw std::runtime_error("fake sysfs: " + what + " " + path);
}

void WriteFile(const std::string &path, const std::string &content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  // Closed before the check, because a full disk may show only when the buffered bytes are
  // flushed.
  file.close();
  if (!file) Fail("cannot write", path);
}

std::string ReadWhole(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) Fail("cannot read", path);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x\n", digits, static_cast<unsigned>(value));
  return text;
}

// Least significant byte first, as configuration space is laid out: 0x885210E8 becomes E8 10 52
// 88. The caller keeps offset + 4 within the string.
void PutDword(std::string &config, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) config[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The configuration space a device with these lines shows: IDs, the
// command register, header type 0, the BAR registers, the expansion ROM register and the interrupt
// line.
std::string ConfigSpace(const Device &d, const std::vector<Bar> &lines) {
  std::string config(kConfigBytes, '\0');
  PutDword(config, 0, d.vendor | (d.device << 16));
  config[4] = static_cast<char>(d.command & 0xFF);
  config[5] = static_cast<char>(d.command >> 8);
  for (size_t i = 0; i < kBarRegisters; ++i) {
    const Bar &bar = lines[i];
    if ((bar.flags & kResourceIo) != 0) {
      PutDword(config, 16 + 4 * i, (static_cast<uint32_t>(bar.start) & ~0x3u) | 0x1u);
    } else if ((bar.flags & kResourceMemory) != 0) {
      // The low four bits of a memory BAR register hold its type, not its address: start
      // 0xfebf0000 with flags 0x140204 gives 0xfebf0004.
      uint32_t low =
          (static_cast<uint32_t>(bar.start) & ~0xFu) | (static_cast<uint32_t>(bar.flags) & 0xFu);
      if ((bar.flags & kResourceMemory64) != 0) {
        low |= 0x4u;
        // A 64-bit BAR in the last register has no partner; its upper half would land at offset
        // 40, past the BARs. Otherwise the half written here survives the next pass only if the
        // following line has neither the I/O nor the memory flag.
        if (i + 1 < kBarRegisters) {
          PutDword(config, 16 + 4 * (i + 1), static_cast<uint32_t>(bar.start >> 32));
        }
      }
      PutDword(config, 16 + 4 * i, low);
    }
  }
  const Bar &rom = lines[kBarRegisters];
  if ((rom.flags & kResourceMemory) != 0) {
    // Clearing the low 11 bits also clears bit 0, the ROM's enable bit, so the ROM shows an
    // address but is not decoding.
    PutDword(config, 48, static_cast<uint32_t>(rom.start) & ~0x7FFu);
  }
  config[0x3C] = static_cast<char>(d.irq & 0xFF);
  return config;
}

// resourceN of a BAR that decodes something: the BAR's size.
void MakeResourceFile(const std::string &path, const Bar &bar) {
  // `end` is inclusive: 0xfebf0000 to 0xfebf00ff is 0x100 bytes. The caller has checked that end
  // is not below start.
  const uint64_t size = bar.end - bar.start + 1;
  if (size <= kPatternLimit) {
    WriteFile(path, Pattern(size));
    return;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create", path);
  // The result is kept so that the descriptor is closed before Fail() throws.
  const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  if (!sized) Fail("cannot size", path);
}

}  // namespace

// A size of 0 puts `end` just below `start`, and Add() then makes no resourceN file for the BAR.
Bar MemoryBar(uint64_t start, uint64_t size) {
  return Bar{start, start + size - 1, kMemory32Flags};
}

Bar Memory64Bar(uint64_t start, uint64_t size) {
  return Bar{start, start + size - 1, kMemory64Flags};
}

Bar IoBar(uint64_t start, uint64_t size) {
  return Bar{start, start + size - 1, kIoFlags};
}

// The pattern repeats every 128 bytes: byte 0 is 0x80, byte 127 is 0xFF and byte 128 is 0x80
// again.
std::string Pattern(uint64_t size) {
  std::string bytes(size, '\0');
  for (uint64_t k = 0; k < size; ++k) bytes[k] = static_cast<char>(0x80 | (k & 0x7F));
  return bytes;
}

namespace {

// A fresh folder of its own under TMPDIR (or /tmp), named from `stem`.
std::string TemporaryFolder(const char *stem) {
  const char *dir = std::getenv("TMPDIR");
  std::string pattern =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + stem + "-XXXXXX";
  // mkdtemp() replaces the X's in place, so `pattern` holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot create", pattern);
  // MappingsUnder() and DescriptorsUnder() compare this text with paths from /proc; with a
  // symbolic link left in it they would find nothing.
  return fs::canonical(pattern).string();
}

}  // namespace

FakeSysfs::FakeSysfs() : root_(TemporaryFolder("qv-sysfs")), lockDir_(TemporaryFolder("qv-lock")) {
  Reset();
}

FakeSysfs::~FakeSysfs() {
  // The overload with an error code is used because an exception must not leave a destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  fs::remove_all(lockDir_, ignored);
}

std::vector<std::string> FakeSysfs::LockFiles() const {
  std::vector<std::string> files;
  std::error_code error;
  for (const fs::directory_entry &e : fs::directory_iterator(lockDir_, error)) {
    files.push_back(e.path().string());
  }
  // Directory order is unspecified, so the list is sorted to let tests compare it.
  std::sort(files.begin(), files.end());
  return files;
}

std::string FakeSysfs::Path(const std::string &relative) const {
  return root_ + "/" + relative;
}

std::string FakeSysfs::DeviceDir(const std::string &name) {
  return "bus/pci/devices/" + name;
}

std::string FakeSysfs::DevicePath(const std::string &name) const {
  return Path(DeviceDir(name));
}

// Adding a name again overwrites its attribute files, but resourceN files that the new device
// lacks stay behind, and an existing driver link makes the call throw. Remove the directory first
// for a clean replacement.
void FakeSysfs::Add(const Device &d) {
  const std::string dir = DevicePath(d.name);
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) Fail("cannot create", dir);
  std::vector<Bar> lines = d.bars;
  lines.resize(std::max(lines.size(), kResourceLines));
  std::string resource;
  for (const Bar &bar : lines) {
    char line[80];
    std::snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n",
                  static_cast<unsigned long long>(bar.start),
                  static_cast<unsigned long long>(bar.end),
                  static_cast<unsigned long long>(bar.flags));
    resource += line;
  }
  WriteFile(dir + "/vendor", Hex(d.vendor, 4));
  WriteFile(dir + "/device", Hex(d.device, 4));
  WriteFile(dir + "/irq", std::to_string(d.irq) + "\n");
  WriteFile(dir + "/resource", resource);
  WriteFile(dir + "/config", ConfigSpace(d, lines));
  // As the kernel shows it: whether some user holds the device enabled.
  WriteFile(dir + "/enable", d.command != 0 ? "1\n" : "0\n");
  for (size_t i = 0; i < kBarRegisters; ++i) {
    const Bar &bar = lines[i];
    // A start of 0 stands for a BAR that was given no address: its line is still written to
    // `resource`, but it gets no resourceN file.
    const bool decodes = (bar.flags & (kResourceIo | kResourceMemory)) != 0 && bar.start != 0;
    if (decodes && bar.end >= bar.start) {
      MakeResourceFile(dir + "/resource" + std::to_string(i), bar);
    }
  }
  if (!d.driver.empty()) {
    const std::string driverDir = Path("bus/pci/drivers/" + d.driver);
    fs::create_directories(driverDir, error);
    if (error) Fail("cannot create", driverDir);
    // The target is relative to the device's own directory: two levels up from
    // bus/pci/devices/<name> is bus/pci.
    fs::create_directory_symlink("../../drivers/" + d.driver, dir + "/driver", error);
    if (error) Fail("cannot link", dir + "/driver");
  }
}

void FakeSysfs::Reset() {
  std::error_code error;
  // Only the contents go, so paths already handed out by Root() and LockDir() remain valid.
  for (const std::string &folder : {root_, lockDir_}) {
    for (const fs::directory_entry &e : fs::directory_iterator(folder)) {
      fs::remove_all(e.path(), error);
      if (error) Fail("cannot remove", e.path().string());
    }
  }
  fs::create_directories(Path("bus/pci/devices"), error);
  if (error) Fail("cannot create", Path("bus/pci/devices"));
}

void FakeSysfs::Write(const std::string &relative, const std::string &content) const {
  WriteFile(Path(relative), content);
}

// A path that does not exist is no error, which lets MakeDirectory() call this whether or not
// something is there.
void FakeSysfs::Remove(const std::string &relative) const {
  std::error_code error;
  fs::remove_all(Path(relative), error);
  if (error) Fail("cannot remove", Path(relative));
}

void FakeSysfs::MakeDirectory(const std::string &relative) const {
  Remove(relative);
  std::error_code error;
  // Creates one level only: the parent directory must exist already.
  fs::create_directory(Path(relative), error);
  if (error) Fail("cannot create", Path(relative));
}

std::string FakeSysfs::Read(const std::string &relative) const {
  return ReadWhole(Path(relative));
}

void FakeSysfs::SetLockdown(const std::string &text) const {
  std::error_code error;
  fs::create_directories(Path("kernel/security"), error);
  if (error) Fail("cannot create", Path("kernel/security"));
  Write("kernel/security/lockdown", text);
}

std::map<std::string, std::string> FakeSysfs::Snapshot() const {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry &e : fs::recursive_directory_iterator(root_)) {
    const std::string relative = fs::relative(e.path(), root_).string();
    // Links are tested first because is_directory() follows them and would take a link to a
    // driver's folder for a directory.
    if (e.is_symlink()) {
      entries[relative] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      entries[relative] = "<dir>";
    } else {
      // The whole file is read into memory, so a sparse resourceN costs its full BAR size here.
      entries[relative] = ReadWhole(e.path().string());
    }
  }
  return entries;
}

std::vector<std::string> FakeSysfs::DeviceDirectories() const {
  std::vector<std::string> dirs;
  std::error_code error;
  for (const fs::directory_entry &e : fs::directory_iterator(Path("bus/pci/devices"), error)) {
    if (e.is_directory() && !e.is_symlink()) dirs.push_back(e.path().string());
  }
  return dirs;
}

std::vector<std::string> MappingsUnder(const std::string &root) {
  std::vector<std::string> lines;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // The slash keeps out a sibling folder whose name merely begins with the root's.
    if (line.find(root + "/") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> DescriptorsUnder(const std::string &root) {
  std::vector<std::string> targets;
  std::error_code error;
  for (const fs::directory_entry &e : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;  // the iterator's own descriptor may be gone already
    const std::string target = fs::read_symlink(e.path(), unreadable).string();
    if (!unreadable && (target == root || target.starts_with(root + "/"))) {
      targets.push_back(target);
    }
  }
  return targets;
}

// An flock() lock belongs to the open file description, so this fresh open conflicts even with a
// lock held by the same process. A path that cannot be opened also gives false.
bool CanLock(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);  // lets the lock go
  return locked;
}

}  // namespace fakesys
