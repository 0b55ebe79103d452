// kq5_test run as a user runs it: its own process, bound to the shared
// library, on the simulated board configured through QVSIM_* settings.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/kq5_steps.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// The simulated platform, chosen by name: the default everywhere but on
// Windows, where it is the real driver.
const std::pair<std::string, std::string> kSim = {"QVX17_PLATFORM", "sim"};

std::vector<std::string> TraceLines(int card, const std::vector<RegisterWrite> &writes) {
  std::vector<std::string> lines;
  for (const RegisterWrite &w : writes) {
    char line[32];
    std::snprintf(line, sizeof line, "%d %d <- 0x%02x", card, w.reg, w.value);
    lines.emplace_back(line);
  }
  return lines;
}

struct Trace {
  std::vector<std::string> writes;  // the port-write lines
  std::vector<std::string> notes;   // the '#' lines of the decoded state
};

Trace ReadTrace(const std::string &path) {
  Trace trace;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    (line.starts_with("#") ? trace.notes : trace.writes).push_back(line);
  }
  std::remove(path.c_str());
  return trace;
}

struct RunCase {
  const char *name;
  Env env;
  std::string input;
  std::string out;
  int exitStatus;
  int tracedCard;                // the card the trace shows; 0 for no writes
  bool firstWritesOnly = false;  // the board answered too late: each step stops at once
};

TEST(Kq5Process, RunsOnTheSimulatedBoard) {
  const std::string twoCards = "Found 2 matching PCI cards\nSelect card (1-2): ";
  const RunCase cases[] = {
      {"one card, default settings", {}, "", "status: 0\n", 0, 1},
      {"registers on an I/O space", {{"QVSIM_SPACE0", "io"}}, "", "status: 0\n", 0, 1},
      {"two cards, the second chosen",
       {{"QVSIM_CARDS", "2"}},
       "2\n",
       twoCards + "status: 0\n",
       0,
       2},
      {"two cards, a bad answer",
       {{"QVSIM_CARDS", "2"}},
       "x\n",
       twoCards + "Choice out of range\nstatus: -1\n",
       kExitMinusOne,
       0},
      {"no card", {{"QVSIM_CARDS", "0"}}, "", "No cards found.\nstatus: -1\n", kExitMinusOne, 0},
      // QVX17_CARD answers for the prompt, which is neither shown nor read:
      // the input says 1, the setting's card is the one written to.
      {"three cards, QVX17_CARD=3",
       {{"QVSIM_CARDS", "3"}, {"QVX17_CARD", "3"}},
       "1\n",
       "Found 3 matching PCI cards\nstatus: 0\n",
       0,
       3},
      {"three cards, QVX17_CARD=1",
       {{"QVSIM_CARDS", "3"}, {"QVX17_CARD", "1"}},
       "2\n",
       "Found 3 matching PCI cards\nstatus: 0\n",
       0,
       1},
      // With one card there is nothing to choose, as without the setting.
      {"one card, QVX17_CARD=5 unused", {{"QVX17_CARD", "5"}}, "", "status: 0\n", 0, 1},
      {"driver absent",
       {{"QVSIM_DRIVER", "absent"}},
       "",
       "Failed opening WinDriver device\nstatus: -1\n",
       kExitMinusOne,
       0},
      {"driver version 504",
       {{"QVSIM_DRIVER", "504"}},
       "",
       "Incorrect WinDriver version\nstatus: -1\n",
       kExitMinusOne,
       0},
      {"board never acknowledges", {{"QVSIM_ACK", "never"}}, "", "status: -2\n", 0, 1, true},
      {"board acknowledges on poll 10", {{"QVSIM_ACK", "10"}}, "", "status: 0\n", 0, 1},
      {"board acknowledges on poll 11", {{"QVSIM_ACK", "11"}}, "", "status: -2\n", 0, 1, true},
      // Faults injected by QVSIM_FAIL, at each step of taking the card.
      {"first open fails",
       {{"QVSIM_FAIL", "open:1"}},
       "",
       "Failed opening WinDriver device\nstatus: -1\n",
       kExitMinusOne,
       0},
      {"the count's version query fails",
       {{"QVSIM_FAIL", "version:2"}},
       "",
       "Incorrect WinDriver version.\nstatus: -1\n",
       kExitMinusOne,
       0},
      {"the count's scan fails",
       {{"QVSIM_FAIL", "scan:1"}},
       "",
       "No cards found.\nstatus: -1\n",
       kExitMinusOne,
       0},
      {"the second scan fails",
       {{"QVSIM_FAIL", "scan:2"}},
       "",
       "Could not find PCI card\nstatus: -1\n",
       kExitMinusOne,
       0},
      {"card information fails",
       {{"QVSIM_FAIL", "cardinfo:1"}},
       "",
       "Failed locking device.\nstatus: -1\n",
       kExitMinusOne,
       0},
      {"registration fails",
       {{"QVSIM_FAIL", "register:1"}},
       "",
       "Failed locking device.\nstatus: -1\n",
       kExitMinusOne,
       0},
      {"configuration read fails",
       {{"QVSIM_FAIL", "config:1"}},
       "",
       "Card does not have all items expected for TAVRIN02_PCI\nstatus: -1\n",
       kExitMinusOne,
       0},
      {"kernel call 6 (the count's scan) fails",
       {{"QVSIM_FAIL", "call:6"}},
       "",
       "No cards found.\nstatus: -1\n",
       kExitMinusOne,
       0},
      {"two faults, the first one met decides",
       {{"QVSIM_FAIL", "register:1,version:2"}},
       "",
       "Incorrect WinDriver version.\nstatus: -1\n",
       kExitMinusOne,
       0},
      {"the driver check's close fails", {{"QVSIM_FAIL", "close:1"}}, "", "status: 0\n", 0, 1},
      // On an I/O space every access is a transfer, 9 to a port write: the
      // first poll of the last of the 77 writes fails. The board took the
      // word, but the library cannot know it.
      {"a poll transfer of the last write fails",
       {{"QVSIM_SPACE0", "io"}, {"QVSIM_FAIL", "transfer:" + std::to_string(76 * 9 + 4)}},
       "",
       "status: -2\n",
       0,
       1},
  };
  for (const RunCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tracePath = TempPath("trace");
    Env env = c.env;
    env.push_back(kSim);
    env.emplace_back("QVSIM_TRACE", tracePath);
    const ProcessResult run = RunProgram(KQ5_TEST_PATH, env, c.input);
    EXPECT_EQ(run.out, NativeText(c.out));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    const Trace trace = ReadTrace(tracePath);
    if (c.tracedCard == 0) {
      EXPECT_TRUE(trace.writes.empty());
    } else {
      EXPECT_EQ(trace.writes, TraceLines(c.tracedCard, c.firstWritesOnly ? Kq5FirstWriteOfEachStep()
                                                                         : Kq5AllWrites()));
      EXPECT_FALSE(trace.notes.empty()) << "no decoded state at release";
    }
  }
}

// A QVX17_CARD that names no card is refused like a bad answer at the
// prompt, and nothing is read from the input either.
TEST(Kq5Process, CardSettingThatNamesNoCardIsOutOfRange) {
  for (const char *value :
       {"0", "4", "", "x", "2x", " 2", "2 ", "+2", "-1", "0x2", "99999999999999999999"}) {
    SCOPED_TRACE(std::string("QVX17_CARD=\"") + value + "\"");
    const std::string tracePath = TempPath("trace");
    const ProcessResult run = RunProgram(
        KQ5_TEST_PATH,
        {kSim, {"QVSIM_CARDS", "3"}, {"QVX17_CARD", value}, {"QVSIM_TRACE", tracePath}}, "2\n");
    EXPECT_EQ(run.out, NativeText("Found 3 matching PCI cards\nChoice out of range\nstatus: -1\n"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, kExitMinusOne);
    EXPECT_TRUE(ReadTrace(tracePath).writes.empty());
  }
}

// A Close that the driver confirms in no way (the unregistration and the
// close of the card's handle, the third close of the run, both fail) is
// the program's exit status -2: the card may still be locked.
TEST(Kq5Process, UnconfirmedReleaseIsExitStatusMinusTwo) {
  const ProcessResult run =
      RunProgram(KQ5_TEST_PATH, {kSim, {"QVSIM_FAIL", "unregister:1,close:3"}});
  EXPECT_EQ(run.out, NativeText("status: 0\n"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, kExitMinusTwo);
}

// A bad setting is named on standard error, and the driver then does not
// open; the program still runs to its end.
TEST(Kq5Process, BadSettingKeepsTheDriverClosed) {
  const Env cases[] = {
      {{"QVSIM_CARDS", "abc"}},
      {{"QVSIM_CARDS", "31"}},
      {{"QVSIM_DRIVER", "5.05"}},
      {{"QVSIM_SPACE0", "disk"}},
      {{"QVSIM_ACK", "0"}},
      {{"QVSIM_ACK", "21"}},
      {{"QVSIM_TRACE", "/nonexistent-folder/trace"}},
      {{"QVSIM_FAIL", "register"}},
      {{"QVSIM_FAIL", "register:0"}},
      {{"QVSIM_FAIL", "reg:1"}},
  };
  for (Env env : cases) {
    SCOPED_TRACE(env[0].first + "=" + env[0].second);
    env.push_back(kSim);
    const ProcessResult run = RunProgram(KQ5_TEST_PATH, env);
    EXPECT_EQ(run.out, NativeText("Failed opening WinDriver device\nstatus: -1\n"));
    EXPECT_EQ(run.exitStatus, kExitMinusOne);
    EXPECT_NE(run.err.find(env[0].first), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(env[0].second), std::string::npos) << run.err;
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  }
}

// A trace that cannot be written costs the trace, not the run: one line on
// standard error, and the program ends as it would have.
TEST(Kq5Process, TraceWriteFailureIsNamedOnceAndTheRunGoesOn) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/full, a POSIX device";
#else
  if (!std::ifstream("/dev/full").good()) GTEST_SKIP() << "this system has no /dev/full";
  const ProcessResult run = RunProgram(KQ5_TEST_PATH, {kSim, {"QVSIM_TRACE", "/dev/full"}});
  EXPECT_EQ(run.out, "status: 0\n");
  EXPECT_EQ(run.err, "qvsim: QVSIM_TRACE=/dev/full: write failed (" +
                         std::string(std::strerror(ENOSPC)) + ")\n");
  EXPECT_EQ(run.exitStatus, 0);
#endif
}

// The platform is chosen by QVX17_PLATFORM; a name the build does not offer
// gets one line saying what it does offer, and nothing opens.
TEST(Kq5Process, PlatformChoice) {
  const std::string offered = kOfferedPlatforms;
  const struct {
    std::string value;
    std::string err;
  } bad[] = {
      {"xyz", "qvx17: QVX17_PLATFORM=xyz: expected " + offered + "\n"},
      {"SIM", "qvx17: QVX17_PLATFORM=SIM: expected " + offered + "\n"},
      {"sim\tdriver", "qvx17: QVX17_PLATFORM=sim\\x09driver: expected " + offered + "\n"},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.value);
    const ProcessResult run = RunProgram(KQ5_TEST_PATH, {{"QVX17_PLATFORM", c.value}});
    EXPECT_EQ(run.out, NativeText("Failed opening WinDriver device\nstatus: -1\n"));
    EXPECT_EQ(run.err, NativeText(c.err));
    EXPECT_EQ(run.exitStatus, kExitMinusOne);
  }
  const ProcessResult sim = RunProgram(KQ5_TEST_PATH, {kSim});
  EXPECT_EQ(sim.out, NativeText("status: 0\n"));
  EXPECT_EQ(sim.err, "");
  EXPECT_EQ(sim.exitStatus, 0);

  // Unset: the real driver on Windows, which is not installed here; the
  // simulator elsewhere.
  const ProcessResult byDefault = RunProgram(KQ5_TEST_PATH, {});
#ifdef _WIN32
  EXPECT_EQ(byDefault.out, NativeText("Failed opening WinDriver device\nstatus: -1\n"));
  EXPECT_EQ(byDefault.exitStatus, kExitMinusOne);
#else
  EXPECT_EQ(byDefault.out, "status: 0\n");
  EXPECT_EQ(byDefault.exitStatus, 0);
#endif
  EXPECT_EQ(byDefault.err, "");
}

}  // namespace
