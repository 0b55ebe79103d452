// qvx17-probe run as a user runs it: its own process, on the simulated
// platform configured through QVSIM_* settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::string>;

const std::pair<std::string, std::string> kSim = {"QVX17_PLATFORM", "sim"};
// The build's project version, handed over by CMake.
constexpr char kProjectVersion[] = QV_PROJECT_VERSION;

const std::string kHead = "Platform: sim\nDriver version: 505\n";
const std::string kBoardCount = "Matching cards (vendor 0x10e8, device 0x8852): ";
const std::string kNoSpace0 = "  address space 0 (the board's registers): none\n";

// The simulator's default card at `position` (from 0): an interrupt, then
// the board's range behind base address register 0.
std::string DefaultCard(int position, bool io = false, bool tied = true) {
  const unsigned n = static_cast<unsigned>(position);
  char text[256];
  const char *space = tied ? "address space 0 (register 0x10)" : "no address space";
  if (io) {
    std::snprintf(text, sizeof text,
                  "Card %u: bus 0, slot %u, function 0\n  item 0: interrupt %u -> not used\n"
                  "  item 1: I/O range at port 0x%x, 0x40 ports -> %s\n",
                  n + 1, n + 1, 16 + n, 0xC000 + 0x100 * n, space);
  } else {
    std::snprintf(text, sizeof text,
                  "Card %u: bus 0, slot %u, function 0\n  item 0: interrupt %u -> not used\n"
                  "  item 1: memory range at 0x%x, 0x40 bytes -> %s\n",
                  n + 1, n + 1, 16 + n, 0xFEB00000 + 0x10000 * n, space);
  }
  return text + std::string(tied ? "" : kNoSpace0);
}

bool Sets(const Env &env, const std::string &name) {
  for (const auto &variable : env) {
    if (variable.first == name) return true;
  }
  return false;
}

struct ListingCase {
  const char *name;
  Env env;
  Args args;
  std::string out;
  int exitStatus;
  std::string err = "";
};

// Every listing, whatever it finds, leaves the boards untouched: the trace
// has a line for each port write a board received and lines for each card
// released from a registration (closing a handle releases what it
// registered), and it stays empty.
TEST(ProbeProcess, ListsWhatTheSimulatedPlatformHas) {
  const std::string offered = kOfferedPlatforms;
  const ListingCase cases[] = {
      {"one card, the board's registers on memory",
       {},
       {},
       kHead + kBoardCount + "1\n" + DefaultCard(0),
       0},
      {"two cards",
       {{"QVSIM_CARDS", "2"}},
       {},
       kHead + kBoardCount + "2\n" + DefaultCard(0) + DefaultCard(1),
       0},
      {"the board's registers on I/O",
       {{"QVSIM_SPACE0", "io"}},
       {},
       kHead + kBoardCount + "1\n" + DefaultCard(0, true),
       0},
      {"the IDs given, in either form and case",
       {},
       {"--device", "8852", "--vendor", "0X10E8"},
       kHead + kBoardCount + "1\n" + DefaultCard(0),
       0},
      {"other IDs find no card",
       {},
       {"--vendor", "0x1234", "--device", "ABCDEF01"},
       kHead + "Matching cards (vendor 0x1234, device 0xabcdef01): 0\n",
       1},
      {"no card", {{"QVSIM_CARDS", "0"}}, {}, kHead + kBoardCount + "0\n", 1},
      {"no driver", {{"QVSIM_DRIVER", "absent"}}, {}, "Platform: sim\nDriver: does not open\n", 1},
      {"no backend",
       {{"QVX17_PLATFORM", "xyz"}},
       {},
       "Platform: none\nDriver: does not open\n",
       1,
       "qvx17: QVX17_PLATFORM=xyz: expected " + offered + "\n"},
      {"a bad setting keeps the driver closed",
       {{"QVSIM_CARDS", "31"}},
       {},
       "Platform: sim\nDriver: does not open\n",
       1,
       "qvsim: QVSIM_CARDS=31: expected a number from 0 to 30\n"},
      {"driver version 504",
       {{"QVSIM_DRIVER", "504"}},
       {},
       "Platform: sim\nDriver version: 504 (505 or later needed)\n",
       1},
      {"driver version 0",
       {{"QVSIM_DRIVER", "0"}},
       {},
       "Platform: sim\nDriver version: 0 (505 or later needed)\n",
       1},
      {"the version query refused",
       {{"QVSIM_FAIL", "version:1"}},
       {},
       "Platform: sim\nDriver version: no answer\n",
       1},
      {"the scan refused", {{"QVSIM_FAIL", "scan:1"}}, {}, kHead + kBoardCount + "no answer\n", 1},
      {"card information refused for the first of two cards",
       {{"QVSIM_CARDS", "2"}, {"QVSIM_FAIL", "cardinfo:1"}},
       {},
       kHead + kBoardCount + "2\nCard 1: bus 0, slot 1, function 0\n" +
           "  card information: no answer\n" + kNoSpace0 + DefaultCard(1),
       1},
      // The read of base address register 0 is refused: it reads as all ones,
      // which holds no range, and the other registers hold none of the
      // card's ranges either.
      {"a card whose ranges tie to no space",
       {{"QVSIM_FAIL", "config:1"}},
       {},
       kHead + kBoardCount + "1\n" + DefaultCard(0, false, false),
       1},
      {"the second of two cards without the board's registers",
       {{"QVSIM_CARDS", "2"}, {"QVSIM_SPACE0", "io"}, {"QVSIM_FAIL", "config:2"}},
       {},
       kHead + kBoardCount + "2\n" + DefaultCard(0, true) + DefaultCard(1, true, false),
       1},
      // What taking hold of a card needs beyond the probe's requests is
      // refused, and the listing does not notice.
      {"registration, unregistration and transfers refused",
       {{"QVSIM_SPACE0", "io"}, {"QVSIM_FAIL", "register:1,unregister:1,transfer:1"}},
       {},
       kHead + kBoardCount + "1\n" + DefaultCard(0, true),
       0},
  };
  for (const ListingCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tracePath = TempPath("trace");
    Env env = c.env;
    if (!Sets(env, kSim.first)) env.push_back(kSim);
    env.emplace_back("QVSIM_TRACE", tracePath);
    const ProcessResult run = RunProgram(PROBE_PATH, env, "", c.args);
    EXPECT_EQ(run.out, NativeText(c.out));
    EXPECT_EQ(run.err, NativeText(c.err));
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(ReadFile(tracePath), "") << "the probe reached a board";
    std::remove(tracePath.c_str());
  }
}

// A bad command line is one line naming the problem and the usage, on
// standard error, before anything is opened: the simulator, which makes the
// trace file at the first open, never makes it.
TEST(ProbeProcess, BadArgumentsAreAUsageError) {
  const std::string usage =
      "usage: qvx17-probe [--vendor HEX] [--device HEX]\n"
      "       qvx17-probe --help\n"
      "       qvx17-probe --version\n";
  const std::string hexDigits = ": expected 1 to 8 hex digits, as 10e8 or 0x10e8\n";
  const struct {
    Args args;
    std::string line;
  } cases[] = {
      {{"--vendor"}, "--vendor needs a value\n"},
      {{"--vendor", "10e8", "--device"}, "--device needs a value\n"},
      {{"--vendor", ""}, "--vendor \"\"" + hexDigits},
      {{"--vendor", "0x"}, "--vendor \"0x\"" + hexDigits},
      {{"--vendor", "x10e8"}, "--vendor \"x10e8\"" + hexDigits},
      {{"--vendor", "10e8g"}, "--vendor \"10e8g\"" + hexDigits},
      {{"--vendor", "0x0x10"}, "--vendor \"0x0x10\"" + hexDigits},
      {{"--vendor", " 10e8"}, "--vendor \" 10e8\"" + hexDigits},
      {{"--vendor", "-1"}, "--vendor \"-1\"" + hexDigits},
      {{"--device", "123456789"}, "--device \"123456789\"" + hexDigits},
      {{"--device", "0x000000001"}, "--device \"0x000000001\"" + hexDigits},
      {{"--device", "88\t52"}, "--device \"88\\x0952\"" + hexDigits},
      {{"--vendor", "1", "--vendor", "2"}, "--vendor given twice\n"},
      {{"--vendor=10e8"}, "unknown argument: --vendor=10e8\n"},
      {{"10e8"}, "unknown argument: 10e8\n"},
      {{"--help", "-h"}, "unknown argument: -h\n"},
      {{"--version", "-V"}, "unknown argument: -V\n"},
      {{"--version", "--vendor"}, "--vendor needs a value\n"},
      {{""}, "unknown argument: \n"},
  };
  for (const auto &c : cases) {
    std::string shown;
    for (const std::string &a : c.args) shown += " [" + a + "]";
    SCOPED_TRACE(shown);
    const std::string tracePath = TempPath("trace");
    const ProcessResult run =
        RunProgram(PROBE_PATH, {kSim, {"QVSIM_TRACE", tracePath}}, "", c.args);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, NativeText("qvx17-probe: " + c.line + usage));
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_FALSE(std::ifstream(tracePath).good()) << "the driver was opened";
    std::remove(tracePath.c_str());
  }
}

// The largest IDs and the smallest, as they are printed.
TEST(ProbeProcess, IdsAreShownAsGiven) {
  const struct {
    Args args;
    std::string count;
  } cases[] = {
      {{"--vendor", "ffffffff", "--device", "0"}, "vendor 0xffffffff, device 0x0"},
      {{"--vendor", "0x00000001", "--device", "0Xa"}, "vendor 0x1, device 0xa"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.count);
    const ProcessResult run = RunProgram(PROBE_PATH, {kSim}, "", c.args);
    EXPECT_EQ(run.out, NativeText(kHead + "Matching cards (" + c.count + "): 0\n"));
    EXPECT_EQ(run.exitStatus, 1);
  }
}

// The help is the usage and what the listing can say, and opens nothing.
TEST(ProbeProcess, HelpDescribesTheListing) {
  const std::string tracePath = TempPath("trace");
  const ProcessResult run =
      RunProgram(PROBE_PATH, {kSim, {"QVSIM_TRACE", tracePath}}, "", {"--vendor", "1", "--help"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.rfind(NativeText("usage: qvx17-probe [--vendor HEX] [--device HEX]\n"), 0), 0u)
      << run.out;
  for (const char *line :
       {"Platform: NAME", "Driver: does not open", "Driver version: N", "(505 or later needed)",
        "Matching cards (vendor 0xV, device 0xD): N", "Card K: bus B, slot S, function F",
        "item I: memory range at 0xA, 0xL bytes -> SPACE",
        "item I: I/O range at port 0xP, 0xL ports -> SPACE", "item I: interrupt N -> not used",
        "item I: type T -> not used", "(N more items not listed by the driver)",
        "card information: no answer", "address space 0 (the board's registers): none",
        "(N more not listed by the driver)", "address space J (register", "no address space",
        "  --version     "}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line;
  }
  EXPECT_FALSE(std::ifstream(tracePath).good()) << "the driver was opened";
  std::remove(tracePath.c_str());
}

// The version is the project's, as CMake has it from the top CMakeLists.txt,
// one line on standard output; nothing is opened, and it comes with the IDs
// given too. With --help as well, the help is what is printed.
TEST(ProbeProcess, VersionIsTheProjects) {
  const std::string expected = NativeText(std::string("qvx17-probe ") + kProjectVersion + "\n");
  for (const Args &args : {Args{"--version"}, Args{"--vendor", "1", "--version"}}) {
    const std::string tracePath = TempPath("trace");
    const ProcessResult run = RunProgram(PROBE_PATH, {kSim, {"QVSIM_TRACE", tracePath}}, "", args);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(std::ifstream(tracePath).good()) << "the driver was opened";
    std::remove(tracePath.c_str());
  }
  const ProcessResult both = RunProgram(PROBE_PATH, {kSim}, "", {"--version", "--help"});
  EXPECT_EQ(both.exitStatus, 0);
  EXPECT_EQ(both.out.rfind(NativeText("usage: qvx17-probe "), 0), 0u) << both.out;
}

}  // namespace
