// The dry diagnostic: the kernel driver, its version and the matching cards
// with their resources, as the device-access library would find them, so
// that a machine can be checked before a program takes hold of the board.
#include "probe.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "card.h"
#include "kernel.h"
#include "platform/backend.h"
#include "platform/formatted.h"
#include "platform/printable.h"

namespace {

constexpr char kUsage[] =
    "usage: qvx17-probe [--vendor HEX] [--device HEX]\n"
    "       qvx17-probe --help\n"
    "       qvx17-probe --version\n";

constexpr char kHelp[] =
    "\n"
    "Lists what the platform backend chosen by QVX17_PLATFORM sees: the kernel\n"
    "driver, its version and the PCI cards with the given IDs, each with its\n"
    "resources and the address space each range ties to, found by the same rule\n"
    "as when the library takes hold of a card. It takes hold of none: no card is\n"
    "registered, no transfer is sent and nothing is written to a card.\n"
    "\n"
    "  --vendor HEX  the vendor ID to look for (default 0x10e8)\n"
    "  --device HEX  the device ID to look for (default 0x8852)\n"
    "  --help        this text\n"
    "  --version     the version of this program\n"
    "\n"
    "HEX is 1 to 8 hex digits, with or without 0x: 10e8, 0x10e8 and 0X10E8 are\n"
    "the same.\n"
    "\n"
    "Output, on standard output, one line each:\n"
    "  Platform: NAME                the backend; none when none could be chosen\n"
    "  Driver: does not open         no driver; nothing follows\n"
    "  Driver version: N             505 stands for 5.05; followed by\n"
    "                                \" (505 or later needed)\" when older, and\n"
    "                                then nothing follows\n"
    "  Kernel lockdown: MODE (...)   pci only, when the kernel is locked down\n"
    "  Matching cards (vendor 0xV, device 0xD): N\n"
    "  Card K: bus B, slot S, function F\n"
    "    item I: memory range at 0xA, 0xL bytes -> SPACE\n"
    "    item I: I/O range at port 0xP, 0xL ports -> SPACE\n"
    "    item I: interrupt N -> not used\n"
    "    item I: type T -> not used\n"
    "    (N more items not listed by the driver)\n"
    "    card information: no answer\n"
    "    BAR N: memory at 0xA, 0xL bytes -> not listed (above 4 GiB)   pci only\n"
    "    BAR N: 0xS to 0xE -> not listed (REASON)   pci only: a range the\n"
    "                                driver's record cannot hold\n"
    "    BAR N: FILE: REASON (...)   pci only: this user may not open it\n"
    "    decoding: memory on|off, I/O on|off   pci only: whether the card\n"
    "                                answers at its ranges; when not, where\n"
    "                                registration turns that on, or what it needs\n"
    "    kernel driver: NAME (...)   pci only: a driver is bound to the card\n"
    "    address space 0 (the board's registers): none\n"
    "  (N more not listed by the driver)\n"
    "A card line and its items for each card the driver lists (at most 30), in\n"
    "its order; at most 20 items a card. SPACE is \"address space J (register\n"
    "0xR)\", J from 0 to 6 and R the offset of the configuration register that\n"
    "holds the range, or \"no address space\". A card without address space 0,\n"
    "where the board's registers are, ends with the line that says so. \"no\n"
    "answer\" in place of a version or a count, or under a card, means that the\n"
    "driver refused that request.\n"
    "\n"
    "Exit status: 0 when at least one card matched and every card listed has\n"
    "address space 0, the board's registers, and (on pci) nothing stands in\n"
    "the way: no lockdown, no bound driver, files this user may open, decoding\n"
    "on or this user allowed to turn it on; 1 when\n"
    "not, when the driver does not open, refuses a request or is older than\n"
    "5.05, and when the output could not be written; 2 for bad arguments (one\n"
    "line and the usage on standard error).\n";

// The project's version, which the build hands over from its project() call.
constexpr char kVersion[] = QV_PROJECT_VERSION;

constexpr char kUnanswered[] = "no answer";

// The listing's lines, in their order. The platform's name, or kNoPlatform.
constexpr char kLinePlatform[] = "Platform: %s\n";
constexpr char kNoPlatform[] = "none";
constexpr char kLineNoDriver[] = "Driver: does not open\n";
// The version, or kUnanswered.
constexpr char kLineVersion[] = "Driver version: %u\n";
constexpr char kLineVersionUnanswered[] = "Driver version: %s\n";
// The version, and the least one that serves.
constexpr char kLineVersionTooOld[] = "Driver version: %u (%u or later needed)\n";
// The IDs; the count, or kUnanswered, ends the line.
constexpr char kLineMatching[] = "Matching cards (vendor 0x%x, device 0x%x): ";
constexpr char kLineCount[] = "%u\n";
constexpr char kLineCountUnanswered[] = "%s\n";
// The card's number from 1, its bus, slot and function.
constexpr char kLineCard[] = "Card %u: bus %u, slot %u, function %u\n";
constexpr char kLineCardUnanswered[] = "  card information: %s\n";
// An item: its number from 0, then what it is; a range is followed by the
// space it ties to.
constexpr char kLineItem[] = "  item %u: ";
constexpr char kItemMemory[] = "memory range at 0x%x, 0x%x bytes";  // base, length
constexpr char kItemIo[] = "I/O range at port 0x%x, 0x%x ports";    // base port, length
constexpr char kItemInterrupt[] = "interrupt %u -> not used\n";
constexpr char kItemOther[] = "type %u -> not used\n";
constexpr char kItemNoSpace[] = " -> no address space\n";
// The space, and the offset of its configuration register.
constexpr char kItemSpace[] = " -> address space %u (register 0x%x)\n";
// How many more the driver counted than it listed.
constexpr char kLineMoreItems[] = "  (%u more items not listed by the driver)\n";
constexpr char kLineNoRegisters[] = "  address space 0 (the board's registers): none\n";
constexpr char kLineMoreCards[] = "  (%u more not listed by the driver)\n";

// The version line.
constexpr char kLineProgramVersion[] = "qvx17-probe %s\n";

// On standard error: a usage error, followed by the usage.
constexpr char kMsgUsageError[] = "qvx17-probe: %s\n%s";
// The argument, shown on one line.
constexpr char kProblemUnknownArgument[] = "unknown argument: %s";
// The option's name.
constexpr char kProblemGivenTwice[] = "%s given twice";
constexpr char kProblemNeedsValue[] = "%s needs a value";
// The option's name, and its value shown on one line.
constexpr char kProblemNotHexId[] = "%s \"%s\": expected 1 to 8 hex digits, as 10e8 or 0x10e8";
constexpr char kMsgWriteFailed[] = "qvx17-probe: standard output: write failed\n";

// Asks the driver: true when it answered. A refused request leaves its
// record as it was sent, which would read as a version 0, no card or a card
// without resources.
bool Ask(HANDLE handle, uint32_t code, void *record, uint32_t size) {
  return KernelControl(code, handle, record, size) == 1;
}

// The probe's own driver handle, closed again however the listing ends.
class Kernel {
 public:
  Kernel() : handle_(OpenKernel()) {}
  ~Kernel() {
    if (IsOpen()) PlatformCloseHandle(handle_);
  }
  Kernel(const Kernel &) = delete;
  Kernel &operator=(const Kernel &) = delete;

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Handle() const { return handle_; }

 private:
  HANDLE handle_;
};

// What the chosen backend adds to the driver's records, or null.
const PlatformDiagnosis *Diagnosis() {
  const PlatformBackend *backend = PlatformChosen();
  return backend != nullptr ? backend->diagnosis : nullptr;
}

// The backend's notes on the system; true when nothing stands in the way.
bool SystemIsClear(FILE *out) {
  const PlatformDiagnosis *diagnosis = Diagnosis();
  return diagnosis == nullptr || diagnosis->system == nullptr || diagnosis->system(out) != 0;
}

// The backend's notes on the card at `slot`; true when nothing stands in
// the way of taking hold of it.
bool CardIsClear(FILE *out, const KdPciSlot &slot) {
  const PlatformDiagnosis *diagnosis = Diagnosis();
  return diagnosis == nullptr || diagnosis->card == nullptr || diagnosis->card(out, &slot) != 0;
}

// The space item `index` was tied to; kSpaceCount for none.
uint32_t SpaceOf(const CardRecord &card, uint32_t index) {
  for (uint32_t space = 0; space < kSpaceCount; ++space) {
    const AddrSpaceEntry &entry = card.spaces[space];
    if (entry.active && entry.itemIndex == index) return space;
  }
  return kSpaceCount;
}

// One item as the driver described it (`item`, with its type as given), and
// the space the library's rule tied it to in `card`.
void PrintItem(FILE *out, uint32_t index, const KdResourceItem &item, const CardRecord &card) {
  std::fprintf(out, kLineItem, index);
  switch (item.type) {
    case KD_ITEM_MEMORY:
      std::fprintf(out, kItemMemory, item.u.memory.physicalBase, item.u.memory.length);
      break;
    case KD_ITEM_IO:
      std::fprintf(out, kItemIo, item.u.io.basePort, item.u.io.length);
      break;
    case KD_ITEM_INTERRUPT:
      // Registration passes it over: nothing of the library uses it.
      std::fprintf(out, kItemInterrupt, item.u.interrupt.number);
      return;
    default:
      std::fprintf(out, kItemOther, item.type);
      return;
  }
  const uint32_t space = SpaceOf(card, index);
  if (space == kSpaceCount) {
    std::fputs(kItemNoSpace, out);
  } else {
    std::fprintf(out, kItemSpace, space, SpaceRegisterOffset(space));
  }
}

// The card at `position` (from 0) in the scan's list, at `slot`. True when
// its address space 0 is active.
//
// The record is the one the library would register, filled from the card
// information answer and never sent: its spaces are tied by configuration
// reads alone, on the probe's own handle.
bool DescribeCard(FILE *out, HANDLE kernel, uint32_t position, const KdPciSlot &slot) {
  std::fprintf(out, kLineCard, position + 1, slot.bus, slot.slot, slot.function);
  CardRecord card{};
  card.kernelHandle = kernel;
  KdCardInfoRecord info{};
  info.slot = slot;
  if (!Ask(kernel, KD_CODE_CARD_INFO, &info, sizeof info)) {
    std::fprintf(out, kLineCardUnanswered, kUnanswered);
  } else {
    TakeCardInformation(&card, info);
    AssignAddressSpaces(&card);
    const uint32_t listed = card.registration.card.itemCount;
    for (uint32_t i = 0; i < listed; ++i) PrintItem(out, i, info.card.items[i], card);
    if (info.card.itemCount > listed) {
      std::fprintf(out, kLineMoreItems, info.card.itemCount - listed);
    }
  }
  const bool clear = CardIsClear(out, slot);
  if (IsSpaceActive(&card, 0)) return clear;
  std::fputs(kLineNoRegisters, out);
  return false;
}

// 1 to 8 hex digits, either case, after an optional 0x or 0X; nothing else.
bool ParseHexId(const char *text, uint32_t *value) {
  const std::string_view all(text);
  const std::string_view digits =
      all.size() >= 2 && all[0] == '0' && (all[1] == 'x' || all[1] == 'X') ? all.substr(2) : all;
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t n = 0;
  for (const char c : digits) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    n = n << 4 | digit;  // at most 8 digits: nothing is shifted out
  }
  *value = n;
  return true;
}

int UsageError(FILE *err, const std::string &problem) {
  std::fprintf(err, kMsgUsageError, problem.c_str(), kUsage);
  return kProbeUsageError;
}

// One ID option: its value, given once.
struct IdOption {
  const char *name;
  uint32_t value;
  bool given = false;
};

}  // namespace

int ListCards(uint32_t vendorId, uint32_t deviceId, FILE *out) {
  const Kernel kernel;  // the first open chooses the backend
  const char *platform = PlatformName();
  std::fprintf(out, kLinePlatform, platform != nullptr ? platform : kNoPlatform);
  if (!kernel.IsOpen()) {
    std::fputs(kLineNoDriver, out);
    return kProbeNoBoard;
  }

  KdVersionRecord version{};
  if (!Ask(kernel.Handle(), KD_CODE_VERSION, &version, sizeof version)) {
    std::fprintf(out, kLineVersionUnanswered, kUnanswered);
    return kProbeNoBoard;
  }
  if (version.version < KD_MIN_VERSION) {
    std::fprintf(out, kLineVersionTooOld, version.version, KD_MIN_VERSION);
    return kProbeNoBoard;
  }
  std::fprintf(out, kLineVersion, version.version);
  const bool unlocked = SystemIsClear(out);

  KdPciScanRecord scan{};
  scan.search.vendorId = vendorId;
  scan.search.deviceId = deviceId;
  std::fprintf(out, kLineMatching, vendorId, deviceId);
  if (!Ask(kernel.Handle(), KD_CODE_PCI_SCAN, &scan, sizeof scan)) {
    std::fprintf(out, kLineCountUnanswered, kUnanswered);
    return kProbeNoBoard;
  }
  std::fprintf(out, kLineCount, scan.cardCount);
  // The scan counts every matching card but lists at most 30.
  const uint32_t listed = std::min(scan.cardCount, KD_MAX_PCI_CARDS);
  bool everyCardHasRegisters = true;
  for (uint32_t i = 0; i < listed; ++i) {
    if (!DescribeCard(out, kernel.Handle(), i, scan.slots[i])) everyCardHasRegisters = false;
  }
  if (scan.cardCount > listed) {
    std::fprintf(out, kLineMoreCards, scan.cardCount - listed);
  }
  return listed > 0 && everyCardHasRegisters && unlocked ? kProbeBoardFound : kProbeNoBoard;
}

int ProbeMain(int argc, const char *const *argv, FILE *out, FILE *err) {
  IdOption options[] = {{"--vendor", kBoardVendorId}, {"--device", kBoardDeviceId}};
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      help = true;
      continue;
    }
    if (arg == "--version") {
      version = true;
      continue;
    }
    IdOption *option = std::find_if(std::begin(options), std::end(options),
                                    [&](const IdOption &o) { return arg == o.name; });
    if (option == std::end(options)) {
      return UsageError(
          err, platform::Formatted(kProblemUnknownArgument, platform::Printable(argv[i]).c_str()));
    }
    const char *name = option->name;
    if (option->given) return UsageError(err, platform::Formatted(kProblemGivenTwice, name));
    if (i + 1 == argc) return UsageError(err, platform::Formatted(kProblemNeedsValue, name));
    const char *value = argv[++i];
    if (!ParseHexId(value, &option->value)) {
      return UsageError(
          err, platform::Formatted(kProblemNotHexId, name, platform::Printable(value).c_str()));
    }
    option->given = true;
  }

  int status;
  if (help) {
    std::fprintf(out, "%s%s", kUsage, kHelp);
    status = 0;
  } else if (version) {
    std::fprintf(out, kLineProgramVersion, kVersion);
    status = 0;
  } else {
    status = ListCards(options[0].value, options[1].value, out);
  }
  // A listing that did not arrive whole must not pass for a good one.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fputs(kMsgWriteFailed, err);
    return kProbeNoBoard;
  }
  return status;
}
