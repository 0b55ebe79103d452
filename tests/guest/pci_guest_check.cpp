// The pci backend against a real kernel: run inside a QEMU guest by
// tests/guest/init, one subcommand per check, on the emulated devices that
// tests/guest/run-guests gives the guest. Each subcommand reaches the
// backend through the device calls the library makes (the library's own
// card opening and release, and the raw kernel records between them),
// prints what it did on standard output, and exits 1 when an expectation
// fails, 2 for bad arguments.
//
//   scan V D COUNT      the PCI scan lists COUNT cards with these IDs
//   info V D            card information: every range below 4 GiB of the
//                       card's sysfs `resource`, and the interrupt
//   edu V D             registration of QEMU's edu card: 0x010000ed at
//                       register 0x00, a write at 0x04 reads back inverted
//   ports V D           byte and 32-bit transfers on the I/O range of QEMU's
//                       pci-testdev
//   config V D ROOT     configuration reads: the IDs at 0; at 64 four bytes
//                       for root (ROOT 1), the kernel's refusal otherwise
//   lock V D            a registration from another process is refused while
//                       this one holds the card, and accepted after release
//   acquire V D         one registration through the library (for `lock`)
//   rescan V D          while this process holds the card, `remove` and a
//                       rescan give it a new sysfs directory; a registration
//                       from another process is refused all the same, with
//                       the lock message for the card's lock file, and
//                       accepted after release
//   ivshmem V D TEXT    writes TEXT at the start of BAR 2 (memory the host
//                       also sees) and reads it back
//   register V D        a registration that maps every memory range
//   refused V D TEXT    a registration refused, the backend's message
//                       holding TEXT; then nothing is held
//   high V D            a BAR above 4 GiB is not listed; the others are, and
//                       registration maps them
//   decoding V D        the card's decoding off; registration turns it on
//                       (edu answers), release turns it off again
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "card.h"
#include "kernel.h"
#include "library_state.h"
#include "pci/pci_backend.h"

namespace {

constexpr char kLockMessage[] = "in use: another registration of the card holds its lock";
constexpr char kLibraryLockFailed[] = "Failed locking device.\n";
// Where the cards' lock files are when QVX17_LOCK_DIR does not say.
constexpr char kLockDirectory[] = "/run/lock";
constexpr uint32_t kEduIdent = 0x010000ed;
constexpr uint64_t k4GiB = 0x100000000ull;

int failures = 0;

void Expect(bool ok, const std::string &what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++failures;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// What the backend prints on standard error while `body` runs, also passed
// on to standard output so that the guest's log shows it.
template <typename Body>
std::string CaptureStderr(Body body) {
  std::fflush(stderr);
  char name[] = "/tmp/pci_guest_check.XXXXXX";
  const int file = ::mkstemp(name);
  if (file < 0) {
    std::perror("mkstemp");
    std::exit(1);
  }
  ::unlink(name);
  const int saved = ::dup(2);
  ::dup2(file, 2);
  body();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string text;
  char buffer[512];
  ssize_t n;
  ::lseek(file, 0, SEEK_SET);
  while ((n = ::read(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(file);
  if (!text.empty()) std::printf("stderr: %s", text.c_str());
  return text;
}

// The one device with these IDs, as sysfs shows it.
qvpci::DeviceInfo FindDevice(uint32_t vendor, uint32_t device) {
  std::vector<qvpci::DeviceInfo> devices;
  std::string error;
  if (!qvpci::DescribeDevices(qvpci::SysfsRoot(), &devices, &error)) {
    std::printf("FAILED: reading sysfs: %s\n", error.c_str());
    std::exit(1);
  }
  std::vector<qvpci::DeviceInfo> matching;
  for (const qvpci::DeviceInfo &d : devices) {
    if (d.vendorId == vendor && d.deviceId == device) matching.push_back(d);
  }
  if (matching.size() != 1) {
    std::printf("FAILED: %zu devices %04x:%04x in sysfs, expected 1\n", matching.size(), vendor,
                device);
    std::exit(1);
  }
  std::printf("device %s\n", matching[0].path.c_str());
  return matching[0];
}

// The library's opening of the first card with these IDs; null after
// printing the library's reason.
CardRecord *Acquire(uint32_t vendor, uint32_t device) {
  CardRecord *card = nullptr;
  if (AcquireCard(&card, vendor, device, 0) != 1) {
    std::printf("library: %s", library.LastErrorText);
    return nullptr;
  }
  return card;
}

CardRecord *MustAcquire(uint32_t vendor, uint32_t device) {
  CardRecord *card = Acquire(vendor, device);
  Expect(card != nullptr, "registration");
  if (card == nullptr) std::exit(1);
  return card;
}

void MustRelease(CardRecord *card) {
  Expect(ReleaseCard(card), "release");
}

// The registered item whose range starts at `base`, or null.
const KdResourceItem *ItemAt(const CardRecord *card, uint32_t type, uint64_t base) {
  const KdCardResources &items = card->registration.card;
  for (uint32_t i = 0; i < items.itemCount && i < KD_MAX_ITEMS; ++i) {
    const KdResourceItem &item = items.items[i];
    if (item.type != type) continue;
    const uint32_t start = type == KD_ITEM_MEMORY ? item.u.memory.physicalBase : item.u.io.basePort;
    if (start == base) return &item;
  }
  return nullptr;
}

// The mapped address of the memory range of BAR `bar`.
volatile uint32_t *MappedBar(const CardRecord *card, const qvpci::DeviceInfo &dev, int bar) {
  const KdResourceItem *item = ItemAt(card, KD_ITEM_MEMORY, dev.regions[bar].start);
  Expect(item != nullptr && item->u.memory.userAddress != 0,
         "BAR " + std::to_string(bar) + " at " + Hex(dev.regions[bar].start) + " is mapped");
  if (item == nullptr || item->u.memory.userAddress == 0) std::exit(1);
  return reinterpret_cast<volatile uint32_t *>(item->u.memory.userAddress);
}

uint32_t ConfigDword(const CardRecord *card, uint32_t offset) {
  return ReadConfigDword(card, offset);
}

// The command register's decoding bits, read straight from sysfs `config`
// (which root reads whole, and anyone the first 64 bytes of).
uint32_t CommandBits(const qvpci::DeviceInfo &dev) {
  const int fd = ::open((dev.path + "/config").c_str(), O_RDONLY);
  uint16_t command = 0xffff;
  if (fd < 0 || ::pread(fd, &command, 2, 4) != 2) {
    std::printf("FAILED: reading %s/config\n", dev.path.c_str());
    std::exit(1);
  }
  ::close(fd);
  return command & 3u;
}

std::string Bits(uint32_t bits) {
  return std::string("memory ") + (bits & 2u ? "on" : "off") + ", I/O " +
         (bits & 1u ? "on" : "off");
}

int Scan(uint32_t vendor, uint32_t device, uint32_t count) {
  const HANDLE handle = OpenKernel();
  Expect(handle != INVALID_HANDLE_VALUE, "the kernel opens");
  if (handle == INVALID_HANDLE_VALUE) return 1;
  KdVersionRecord version{};
  Expect(KernelControl(KD_CODE_VERSION, handle, &version, sizeof version) == 1 &&
             version.version == 505,
         "version " + std::to_string(version.version));
  KdPciScanRecord scan{};
  scan.search = KdPciId{vendor, device};
  Expect(KernelControl(KD_CODE_PCI_SCAN, handle, &scan, sizeof scan) == 1, "PCI scan answered");
  for (uint32_t i = 0; i < scan.cardCount && i < KD_MAX_PCI_CARDS; ++i) {
    std::printf("card %u: bus %u, slot %u, function %u, %04x:%04x\n", i + 1, scan.slots[i].bus,
                scan.slots[i].slot, scan.slots[i].function, scan.ids[i].vendorId,
                scan.ids[i].deviceId);
    Expect(scan.ids[i].vendorId == vendor && scan.ids[i].deviceId == device, "its IDs");
  }
  Expect(scan.cardCount == count,
         std::to_string(scan.cardCount) + " cards, expected " + std::to_string(count));
  PlatformCloseHandle(handle);
  return failures != 0;
}

// The card information of the device, on a handle of its own.
KdCardInfoRecord Describe(const qvpci::DeviceInfo &dev) {
  const HANDLE handle = OpenKernel();
  KdCardInfoRecord info{};
  info.slot = KdPciSlot{dev.bus, dev.slot, dev.function};
  Expect(KernelControl(KD_CODE_CARD_INFO, handle, &info, sizeof info) == 1, "card information");
  PlatformCloseHandle(handle);
  return info;
}

// Every memory and I/O range of BARs 0 to 5 below 4 GiB is listed with its
// base and length, in BAR order, then the interrupt when there is one;
// ranges above 4 GiB are counted in `*high`.
void ExpectListedAsSysfsSays(const qvpci::DeviceInfo &dev, const KdCardInfoRecord &info,
                             int *high) {
  uint32_t next = 0;
  *high = 0;
  for (int bar = 0; bar < 6; ++bar) {
    const qvpci::Region &r = dev.regions[static_cast<size_t>(bar)];
    const bool io = (r.flags & qvpci::kResourceIo) != 0;
    const bool memory = (r.flags & qvpci::kResourceMemory) != 0;
    if (r.start == 0 && r.end == 0) continue;
    if (!io && !memory) continue;
    std::printf("BAR %d: %s %s-%s\n", bar, io ? "I/O" : "memory", Hex(r.start).c_str(),
                Hex(r.end).c_str());
    if (memory && r.end >= k4GiB) {
      ++*high;
      continue;
    }
    const KdResourceItem &item = info.card.items[next++];
    const uint32_t length = static_cast<uint32_t>(r.end - r.start + 1);
    if (io) {
      Expect(item.type == KD_ITEM_IO && item.u.io.basePort == r.start && item.u.io.length == length,
             "listed as I/O range " + Hex(r.start) + ", " + Hex(length) + " ports");
    } else {
      Expect(item.type == KD_ITEM_MEMORY && item.u.memory.physicalBase == r.start &&
                 item.u.memory.length == length,
             "listed as memory range " + Hex(r.start) + ", " + Hex(length) + " bytes");
    }
  }
  if (dev.irq != 0) {
    const KdResourceItem &item = info.card.items[next++];
    Expect(item.type == KD_ITEM_INTERRUPT && item.u.interrupt.number == dev.irq,
           "listed interrupt " + std::to_string(dev.irq));
  }
  Expect(info.card.itemCount == next,
         std::to_string(info.card.itemCount) + " items, expected " + std::to_string(next));
}

int Info(uint32_t vendor, uint32_t device) {
  const qvpci::DeviceInfo dev = FindDevice(vendor, device);
  int high = 0;
  ExpectListedAsSysfsSays(dev, Describe(dev), &high);
  Expect(high == 0, "no range above 4 GiB");
  return failures != 0;
}

// edu's identification register and its inverting register, on the mapped
// BAR 0.
void ExpectEduAnswers(volatile uint32_t *bar0) {
  const uint32_t ident = bar0[0];
  Expect(ident == kEduIdent, "register 0x00 reads " + Hex(ident) + ", expected " + Hex(kEduIdent));
  for (const uint32_t value : {0x12345678u, 0xa5a5f00fu}) {
    bar0[1] = value;
    const uint32_t back = bar0[1];
    Expect(back == ~value,
           "wrote " + Hex(value) + " at 0x04, read " + Hex(back) + ", expected " + Hex(~value));
  }
}

int Edu(uint32_t vendor, uint32_t device) {
  const qvpci::DeviceInfo dev = FindDevice(vendor, device);
  CardRecord *card = MustAcquire(vendor, device);
  ExpectEduAnswers(MappedBar(card, dev, 0));
  MustRelease(card);
  return failures != 0;
}

bool Transfer(const CardRecord *card, uint32_t command, uint32_t port, void *buffer,
              uint32_t width) {
  KdTransferRecord transfer{};
  transfer.command = command;
  transfer.port = port;
  transfer.byteCount = width;
  transfer.buffer = buffer;
  return KernelControl(KD_CODE_TRANSFER, card->kernelHandle, &transfer, sizeof transfer) == 1;
}

// pci-testdev's I/O BAR, as the guest shows it with QEMU 7.2: a test is
// chosen by a byte write of its number (from 1) at offset 0, and the BAR then
// reads as that test's header: a width byte at offset 1, 32-bit offset and
// data fields at offsets 4 and 8, a count at 12 and the test's name from
// offset 16: test 1 is "portio-wildcard-...", test 2 "portio-datamatch"
// (writes of the data at the offset count as the test's notifications; under
// TCG the count stays 0, so it is not checked). Relied on: a byte write
// chooses the test whose header the reads then give, the same again when it
// is chosen again; byte and 32-bit reads give the same bytes; and a port
// past the BAR is refused by the backend without reaching the card.
struct TestHeader {
  uint8_t bytes[32];
  uint32_t Field(size_t at) const {
    uint32_t value;
    std::memcpy(&value, bytes + at, 4);
    return value;
  }
  uint32_t Width() const { return bytes[1]; }
  uint32_t Offset() const { return Field(4); }
  uint32_t Data() const { return Field(8); }
  uint32_t Count() const { return Field(12); }
  std::string Name() const {
    const char *name = reinterpret_cast<const char *>(bytes + 16);
    return std::string(name, strnlen(name, 16));
  }
};

// The header as byte reads and as 32-bit reads give it: the same bytes.
TestHeader ReadTestHeader(const CardRecord *card, uint32_t base) {
  TestHeader bytes{}, words{};
  bool ok = true;
  for (uint32_t i = 0; i < sizeof bytes.bytes; ++i) {
    ok = Transfer(card, KD_TRANSFER_READ_BYTE, base + i, &bytes.bytes[i], 1) && ok;
  }
  for (uint32_t i = 0; i < sizeof words.bytes; i += 4) {
    ok = Transfer(card, KD_TRANSFER_READ_DWORD, base + i, &words.bytes[i], 4) && ok;
  }
  std::printf("header:");
  for (const uint8_t b : bytes.bytes) std::printf(" %02x", b);
  std::printf("\n");
  Expect(ok, "32 byte reads and 8 32-bit reads");
  Expect(std::memcmp(bytes.bytes, words.bytes, sizeof bytes.bytes) == 0,
         "the 32-bit reads give the bytes the byte reads gave");
  return bytes;
}

int Ports(uint32_t vendor, uint32_t device) {
  const qvpci::DeviceInfo dev = FindDevice(vendor, device);
  int ioBar = -1;
  for (int bar = 0; bar < 6; ++bar) {
    if (dev.regions[static_cast<size_t>(bar)].flags & qvpci::kResourceIo) ioBar = bar;
  }
  Expect(ioBar >= 0, "an I/O BAR");
  if (ioBar < 0) return 1;
  const qvpci::Region &range = dev.regions[static_cast<size_t>(ioBar)];
  const uint32_t base = static_cast<uint32_t>(range.start);
  const uint32_t length = static_cast<uint32_t>(range.end - range.start + 1);
  CardRecord *card = MustAcquire(vendor, device);
  Expect(ItemAt(card, KD_ITEM_IO, base) != nullptr, "I/O range at " + Hex(base) + " registered");

  TestHeader headers[3] = {};
  for (size_t round = 0; round < 3; ++round) {
    const uint8_t test = round == 1 ? 2 : 1;
    uint8_t number = test;
    Expect(Transfer(card, KD_TRANSFER_WRITE_BYTE, base, &number, 1),
           "byte write of test number " + std::to_string(test) + " at offset 0");
    const TestHeader header = ReadTestHeader(card, base);
    std::printf("test %u \"%s\": width %u, offset %s, data %s, count %u\n", test,
                header.Name().c_str(), header.Width(), Hex(header.Offset()).c_str(),
                Hex(header.Data()).c_str(), header.Count());
    Expect(header.Name().starts_with("portio-"), "a port I/O test");
    Expect(header.Width() == 1 || header.Width() == 2 || header.Width() == 4,
           "a width of 1, 2 or 4");
    Expect(header.Offset() >= sizeof header.bytes && header.Offset() < length &&
               header.Offset() % header.Width() == 0,
           "its offset lies in the BAR, past the header");
    if (failures != 0) break;
    // The test's own write: carried out, and the header stays.
    const uint32_t command = header.Width() == 1   ? KD_TRANSFER_WRITE_BYTE
                             : header.Width() == 2 ? KD_TRANSFER_WRITE_WORD
                                                   : KD_TRANSFER_WRITE_DWORD;
    uint32_t data = header.Data();
    Expect(Transfer(card, command, base + header.Offset(), &data, header.Width()),
           "write of the data at the offset");
    uint32_t name = 0;
    Expect(Transfer(card, KD_TRANSFER_READ_DWORD, base + 16, &name, 4) && name == header.Field(16),
           "the header's name reads as before");
    headers[round] = header;
  }
  Expect(std::memcmp(headers[0].bytes, headers[1].bytes, sizeof headers[0].bytes) != 0,
         "tests 1 and 2 have headers of their own");
  Expect(std::memcmp(headers[0].bytes, headers[2].bytes, sizeof headers[0].bytes) == 0,
         "test 1 chosen again reads as the first time");
  // Ports past the range belong to no registered range: refused.
  uint32_t outside = 0;
  Expect(!Transfer(card, KD_TRANSFER_READ_DWORD, base + length, &outside, 4),
         "a read past the I/O range is refused");
  MustRelease(card);
  return failures != 0;
}

int Config(uint32_t vendor, uint32_t device, bool root) {
  const qvpci::DeviceInfo dev = FindDevice(vendor, device);
  CardRecord *card = MustAcquire(vendor, device);
  const uint32_t ids = ConfigDword(card, 0);
  Expect(ids == (device << 16 | vendor), "offset 0 reads " + Hex(ids));
  const uint32_t bar0 = ConfigDword(card, 16);
  std::printf("offset 16 reads %s\n", Hex(bar0).c_str());
  uint32_t cell = 0;
  KdConfigRecord request{};
  request.slot = card->pciLocation;
  request.buffer = &cell;
  request.offset = 64;
  request.byteCount = 4;
  request.isRead = 1;
  int answered = 0;
  const std::string said = CaptureStderr([&] {
    answered = KernelControl(KD_CODE_CONFIG_READ, card->kernelHandle, &request, sizeof request);
  });
  if (root) {
    Expect(answered == 1 && said.empty(), "offset 64 read as root");
  } else {
    Expect(answered != 1, "offset 64 refused");
    Expect(said.find("short read of 0 of 4 bytes at offset 64") != std::string::npos,
           "the short read is reported");
    Expect(said.find("without CAP_SYS_ADMIN only the first 64 bytes") != std::string::npos,
           "the reason is given");
  }
  MustRelease(card);
  return failures != 0;
}

// `program acquire V D` as a child: its exit status and everything it said.
int RunAcquire(const char *self, const char *vendor, const char *device, std::string *output) {
  int pipes[2];
  if (::pipe(pipes) != 0) return -1;
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipes[1], 1);
    ::dup2(pipes[1], 2);
    ::close(pipes[0]);
    ::close(pipes[1]);
    ::execl(self, self, "acquire", vendor, device, static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(pipes[1]);
  char buffer[512];
  ssize_t n;
  output->clear();
  while ((n = ::read(pipes[0], buffer, sizeof buffer)) > 0) {
    output->append(buffer, static_cast<size_t>(n));
  }
  ::close(pipes[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::printf("child: %s", output->c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Lock(const char *self, const char *vendorText, const char *deviceText, uint32_t vendor,
         uint32_t device) {
  CardRecord *card = MustAcquire(vendor, device);
  std::string output;
  Expect(RunAcquire(self, vendorText, deviceText, &output) == 1,
         "a second registration, from another process, fails");
  const size_t lock = output.find(kLockMessage);
  const size_t library = output.find(kLibraryLockFailed);
  Expect(lock != std::string::npos, "with the lock message");
  Expect(library != std::string::npos && library > lock, "then the library's failure");
  MustRelease(card);
  Expect(RunAcquire(self, vendorText, deviceText, &output) == 0,
         "after release, another process registers it");
  return failures != 0;
}

// Writes `text` to the sysfs file at `path`, as `echo` does.
bool WriteSysfs(const std::string &path, const std::string &text) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

int Rescan(const char *self, const char *vendorText, const char *deviceText, uint32_t vendor,
           uint32_t device) {
  const qvpci::DeviceInfo dev = FindDevice(vendor, device);
  const std::string name = dev.path.substr(dev.path.rfind('/') + 1);
  const std::string lockFile = kLockDirectory + ("/qvx17-" + name);
  CardRecord *card = MustAcquire(vendor, device);
  Expect(WriteSysfs(dev.path + "/remove", "1\n"), "echo 1 > " + dev.path + "/remove");
  Expect(::access(dev.path.c_str(), F_OK) != 0, "the device is gone");
  const std::string rescan = qvpci::SysfsRoot() + "/bus/pci/rescan";
  Expect(WriteSysfs(rescan, "1\n"), "echo 1 > " + rescan);
  Expect(::access((dev.path + "/resource").c_str(), F_OK) == 0, "the device is back");
  std::string output;
  Expect(RunAcquire(self, vendorText, deviceText, &output) == 1,
         "a registration from another process, in the new directory, fails");
  Expect(output.find(lockFile + ": " + kLockMessage) != std::string::npos,
         "with the lock message for " + lockFile);
  MustRelease(card);
  Expect(RunAcquire(self, vendorText, deviceText, &output) == 0,
         "after release, another process registers it");
  return failures != 0;
}

int AcquireOnce(uint32_t vendor, uint32_t device) {
  CardRecord *card = Acquire(vendor, device);
  if (card == nullptr) return 1;
  std::printf("registered\n");
  return ReleaseCard(card) ? 0 : 1;
}

int Ivshmem(uint32_t vendor, uint32_t device, const std::string &text) {
  const qvpci::DeviceInfo dev = FindDevice(vendor, device);
  CardRecord *card = MustAcquire(vendor, device);
  volatile uint32_t *bar2 = MappedBar(card, dev, 2);
  std::vector<uint32_t> words((text.size() + 4) / 4, 0);
  std::memcpy(words.data(), text.data(), text.size());
  for (size_t i = 0; i < words.size(); ++i) bar2[i] = words[i];
  bool same = true;
  for (size_t i = 0; i < words.size(); ++i) same = same && bar2[i] == words[i];
  Expect(same, "\"" + text + "\" written at the start of BAR 2 reads back");
  MustRelease(card);
  return failures != 0;
}

int Register(uint32_t vendor, uint32_t device) {
  const qvpci::DeviceInfo dev = FindDevice(vendor, device);
  CardRecord *card = MustAcquire(vendor, device);
  for (int bar = 0; bar < 6; ++bar) {
    const qvpci::Region &r = dev.regions[static_cast<size_t>(bar)];
    if ((r.flags & qvpci::kResourceMemory) && r.end < k4GiB && r.end != 0) {
      const uint32_t first = MappedBar(card, dev, bar)[0];
      std::printf("BAR %d: first word %s\n", bar, Hex(first).c_str());
    }
  }
  MustRelease(card);
  return failures != 0;
}

int Refused(uint32_t vendor, uint32_t device, const std::string &text) {
  CardRecord *card = nullptr;
  const std::string said = CaptureStderr([&] { card = Acquire(vendor, device); });
  Expect(card == nullptr, "registration refused");
  if (card != nullptr) ReleaseCard(card);
  Expect(said.find(text) != std::string::npos, "the message holds \"" + text + "\"");
  const qvpci::Counters held = qvpci::GetCounters();
  Expect(held.registrations == 0 && held.mappings == 0 && held.locks == 0 && held.openFiles == 0,
         "nothing held afterwards");
  return failures != 0;
}

int High(uint32_t vendor, uint32_t device) {
  const qvpci::DeviceInfo dev = FindDevice(vendor, device);
  int high = 0;
  ExpectListedAsSysfsSays(dev, Describe(dev), &high);
  Expect(high >= 1, "a BAR above 4 GiB");
  CardRecord *card = MustAcquire(vendor, device);
  // ivshmem's BAR 0 registers: the interrupt mask (0x00) holds what is
  // written.
  volatile uint32_t *bar0 = MappedBar(card, dev, 0);
  bar0[0] = 0xffffffffu;
  const uint32_t mask = bar0[0];
  bar0[0] = 0;
  Expect(mask != 0 && bar0[0] == 0, "BAR 0's first register takes writes (" + Hex(mask) + ")");
  MustRelease(card);
  return failures != 0;
}

int Decoding(uint32_t vendor, uint32_t device) {
  const qvpci::DeviceInfo dev = FindDevice(vendor, device);
  const uint32_t before = CommandBits(dev);
  Expect((before & 2u) == 0, "before registration: " + Bits(before));
  CardRecord *card = MustAcquire(vendor, device);
  const uint32_t held = CommandBits(dev);
  Expect((held & 2u) != 0, "registered: " + Bits(held));
  ExpectEduAnswers(MappedBar(card, dev, 0));
  MustRelease(card);
  const uint32_t after = CommandBits(dev);
  Expect(after == before, "released: " + Bits(after));
  return failures != 0;
}

bool ParseId(const char *text, uint32_t *value) {
  char *end = nullptr;
  const unsigned long n = std::strtoul(text, &end, 16);
  if (end == text || *end != '\0' || n > 0xffff) return false;
  *value = static_cast<uint32_t>(n);
  return true;
}

int Usage() {
  std::fputs(
      "usage: pci_guest_check scan|info|edu|ports|config|lock|acquire|rescan|ivshmem|register|"
      "refused|high|decoding VENDOR DEVICE [ARG]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  uint32_t vendor = 0, device = 0;
  if (argc < 4 || !ParseId(argv[2], &vendor) || !ParseId(argv[3], &device)) return Usage();
  const std::string command = argv[1];
  const char *arg = argc > 4 ? argv[4] : nullptr;
  if (argc > 5) return Usage();
  if (command == "scan" && arg != nullptr) {
    return Scan(vendor, device, static_cast<uint32_t>(std::atoi(arg)));
  }
  if (command == "config" && arg != nullptr) return Config(vendor, device, std::atoi(arg) == 1);
  if (command == "ivshmem" && arg != nullptr) return Ivshmem(vendor, device, arg);
  if (command == "refused" && arg != nullptr) return Refused(vendor, device, arg);
  if (arg != nullptr) return Usage();
  if (command == "info") return Info(vendor, device);
  if (command == "edu") return Edu(vendor, device);
  if (command == "ports") return Ports(vendor, device);
  if (command == "lock") return Lock("/proc/self/exe", argv[2], argv[3], vendor, device);
  if (command == "acquire") return AcquireOnce(vendor, device);
  if (command == "rescan") return Rescan("/proc/self/exe", argv[2], argv[3], vendor, device);
  if (command == "register") return Register(vendor, device);
  if (command == "high") return High(vendor, device);
  if (command == "decoding") return Decoding(vendor, device);
  return Usage();
}
