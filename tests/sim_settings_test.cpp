// The QVSIM_* settings of a program run as a process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim_test_support.h"
#include "src/env_settings.h"
#include "support/child_process.h"
#include "support/environment.h"

namespace {

using handshake::kAckOffset;
using handshake::kCommandOffset;
using handshake::kFlagBit;
using handshake::kFlagOffset;
using qvsim::Op;

const char *const kNames[] = {"QVSIM_DRIVER", "QVSIM_CARDS", "QVSIM_SPACE0",
                              "QVSIM_ACK",    "QVSIM_FAIL",  "QVSIM_TRACE"};

// Sets the given QVSIM_* variables, clears the others, and clears them all
// again when it goes.
class Environment {
 public:
  explicit Environment(const std::vector<std::pair<const char *, std::string>> &vars) {
    Clear();
    for (const auto &[name, value] : vars) SetEnv(name, value.c_str());
  }
  ~Environment() { Clear(); }

 private:
  static void Clear() {
    for (const char *name : kNames) UnsetEnv(name);
  }
};

// Polls of the acknowledge byte until the first card answers one phase; 0
// for none within 25.
int AckPoll(const simtest::Board &b) {
  b.Write8(kFlagOffset, 0);
  const int reference = b.Read8(kAckOffset) & 1;
  b.Write32(kCommandOffset, kFlagBit);
  for (int i = 1; i <= 25; ++i) {
    if ((b.Read8(kAckOffset) & 1) != reference) return i;
  }
  return 0;
}

TEST(SimSettings, GoodValuesConfigureTheWorld) {
  const struct {
    std::vector<std::pair<const char *, std::string>> vars;
    bool opens;
    uint32_t version;
    uint32_t cards;
    uint32_t space0Type;
    int ack;
  } cases[] = {
      {{}, true, 505, 1, KD_ITEM_MEMORY, 1},
      {{{"QVSIM_DRIVER", "504"}}, true, 504, 1, KD_ITEM_MEMORY, 1},
      {{{"QVSIM_DRIVER", "0"}}, true, 0, 1, KD_ITEM_MEMORY, 1},
      {{{"QVSIM_DRIVER", "4294967295"}}, true, 4294967295u, 1, KD_ITEM_MEMORY, 1},
      {{{"QVSIM_DRIVER", "absent"}}, false, 0, 0, 0, 0},
      {{{"QVSIM_CARDS", "0"}}, true, 505, 0, 0, 0},
      {{{"QVSIM_CARDS", "30"}, {"QVSIM_SPACE0", "memory"}}, true, 505, 30, KD_ITEM_MEMORY, 1},
      {{{"QVSIM_CARDS", "2"}, {"QVSIM_SPACE0", "io"}, {"QVSIM_ACK", "never"}},
       true,
       505,
       2,
       KD_ITEM_IO,
       0},
      {{{"QVSIM_ACK", "20"}}, true, 505, 1, KD_ITEM_MEMORY, 20},
      {{{"QVSIM_ACK", "07"}}, true, 505, 1, KD_ITEM_MEMORY, 7},
  };
  for (const auto &c : cases) {
    const Environment env(c.vars);
    const std::string where =
        c.vars.empty() ? "defaults" : c.vars[0].first + ("=" + c.vars[0].second);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(qvsim::ConfigureFromEnvironment()) << where;
    HANDLE h = simtest::OpenDriver();
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << where;
    if (c.opens) {
      KdVersionRecord v{};
      simtest::Send(h, KD_CODE_VERSION, v);
      EXPECT_EQ(v.version, c.version) << where;
      const KdPciScanRecord s = simtest::Scan(h);
      EXPECT_EQ(s.cardCount, c.cards) << where;
      if (c.cards > 0) {
        const simtest::Board b = simtest::TakeCard();
        EXPECT_EQ(b.registration.card.items[1].type, c.space0Type) << where;
        EXPECT_EQ(AckPoll(b), c.ack) << where;
        EXPECT_TRUE(qvsim::Accesses(0).empty()) << where;  // a process records nothing
      }
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << where;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << where;
  }
}

const std::string kDriverAccepted = "expected absent or a version number from 0 to 4294967295";
const std::string kCardsAccepted = "expected a number from 0 to 30";
const std::string kSpaceAccepted = "expected memory or io";
const std::string kAckAccepted = "expected never or a poll from 1 to 20";
const std::string kFailAccepted =
    "expected <op>:<n>[,<op>:<n>...] with <op> one of open, version, scan, cardinfo, register, "
    "unregister, config, transfer, close or call, and <n> from 1 to 2147483647";

struct BadValue {
  const char *name;
  const char *value;
  std::string accepted;
  const char *shown = nullptr;  // the value as the message shows it, when not as it is
};

// Configuration with the one bad value fails, saying so in one line on
// standard error, and the driver then does not open.
void ExpectRejected(const BadValue &c) {
  // A good value beside it changes nothing: one line, for the bad one.
  std::vector<std::pair<const char *, std::string>> vars = {{c.name, c.value}};
  if (std::string(c.name) != "QVSIM_CARDS") vars.push_back({"QVSIM_CARDS", "2"});
  const Environment env(vars);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(qvsim::ConfigureFromEnvironment()) << c.name << "=" << c.value;
  EXPECT_EQ(simtest::OpenDriver(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(simtest::OpenDriver(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "qvsim: " + std::string(c.name) + "=" +
                                                        (c.shown != nullptr ? c.shown : c.value) +
                                                        ": " + c.accepted + "\n");
}

TEST(SimSettings, BadValueSaysWhatIsAcceptedAndTheDriverStaysClosed) {
  const BadValue cases[] = {
      {"QVSIM_DRIVER", "abc", kDriverAccepted},
      {"QVSIM_DRIVER", "4294967296", kDriverAccepted},
      {"QVSIM_DRIVER", " 505", kDriverAccepted},
      {"QVSIM_DRIVER", "505x", kDriverAccepted},
      {"QVSIM_DRIVER", "-1", kDriverAccepted},
      {"QVSIM_DRIVER", "+505", kDriverAccepted},
      {"QVSIM_DRIVER", "Absent", kDriverAccepted},
      {"QVSIM_CARDS", "31", kCardsAccepted},
      {"QVSIM_CARDS", "two", kCardsAccepted},
      {"QVSIM_CARDS", "99999999999999999999", kCardsAccepted},
      {"QVSIM_SPACE0", "IO", kSpaceAccepted},
      {"QVSIM_SPACE0", "memory ", kSpaceAccepted},
      {"QVSIM_ACK", "0", kAckAccepted},
      {"QVSIM_ACK", "21", kAckAccepted},
      {"QVSIM_ACK", "1.5", kAckAccepted},
      {"QVSIM_FAIL", "register", kFailAccepted},
      {"QVSIM_FAIL", "register:", kFailAccepted},
      {"QVSIM_FAIL", ":1", kFailAccepted},
      {"QVSIM_FAIL", "regist:1", kFailAccepted},
      {"QVSIM_FAIL", "Register:1", kFailAccepted},
      {"QVSIM_FAIL", "configread:1", kFailAccepted},
      {"QVSIM_FAIL", "register:0", kFailAccepted},
      {"QVSIM_FAIL", "register:2147483648", kFailAccepted},
      {"QVSIM_FAIL", "register:99999999999999999999", kFailAccepted},
      {"QVSIM_FAIL", "register:-1", kFailAccepted},
      {"QVSIM_FAIL", "register:+1", kFailAccepted},
      {"QVSIM_FAIL", "register:1x", kFailAccepted},
      {"QVSIM_FAIL", "register:1:2", kFailAccepted},
      {"QVSIM_FAIL", "register: 1", kFailAccepted},
      {"QVSIM_FAIL", "register:1 ", kFailAccepted},
      {"QVSIM_FAIL", "register:1,", kFailAccepted},
      {"QVSIM_FAIL", ",register:1", kFailAccepted},
      {"QVSIM_FAIL", "register:1,,scan:1", kFailAccepted},
      {"QVSIM_FAIL", "register:1;scan:1", kFailAccepted},
      {"QVSIM_FAIL", "open:1,call", kFailAccepted},
      // Control characters are shown escaped: every message is one line.
      {"QVSIM_CARDS", "1\n", kCardsAccepted, "1\\x0a"},
      {"QVSIM_SPACE0", "io\r\nQVSIM_ACK=1", kSpaceAccepted, "io\\x0d\\x0aQVSIM_ACK=1"},
      {"QVSIM_FAIL", "open:1\tscan:1\x7f", kFailAccepted, "open:1\\x09scan:1\\x7f"},
  };
  for (const BadValue &c : cases) ExpectRejected(c);
  qvsim::Reset();
  EXPECT_NE(simtest::OpenDriver(), INVALID_HANDLE_VALUE);
}

// A variable set to the empty string is a bad value, not an unset one that
// takes the default.
TEST(SimSettings, EmptyValueIsABadValue) {
#ifdef _WIN32
  GTEST_SKIP() << "an environment variable cannot be empty on Windows: setting one to \"\" "
                  "removes it";
#endif
  const BadValue cases[] = {
      {"QVSIM_DRIVER", "", kDriverAccepted}, {"QVSIM_CARDS", "", kCardsAccepted},
      {"QVSIM_SPACE0", "", kSpaceAccepted},  {"QVSIM_ACK", "", kAckAccepted},
      {"QVSIM_FAIL", "", kFailAccepted},
  };
  for (const BadValue &c : cases) ExpectRejected(c);
  qvsim::Reset();
  EXPECT_NE(simtest::OpenDriver(), INVALID_HANDLE_VALUE);
}

// The parser reads every value through the lookup it is given and nothing
// else: not the environment, not the world.
TEST(SimSettings, ParserSeesOnlyItsLookup) {
  qvsim::Reset();
  const Environment env({{"QVSIM_CARDS", "x"}, {"QVSIM_FAIL", "x"}});
  const std::vector<std::pair<std::string, std::string>> values = {
      {"QVSIM_DRIVER", "504"}, {"QVSIM_CARDS", "3"},     {"QVSIM_SPACE0", "io"},
      {"QVSIM_ACK", "never"},  {"QVSIM_FAIL", "scan:2"}, {"QVSIM_TRACE", "t\n.txt"}};
  std::vector<std::string> asked;
  const auto lookup = [&](const char *name) -> const char * {
    asked.emplace_back(name);
    for (const auto &[n, v] : values) {
      if (n == name) return v.c_str();
    }
    return nullptr;
  };
  qvsim::detail::Settings expected;
  expected.driverVersion = 504;
  expected.cards = 3;
  expected.space0 = qvsim::Space0::kIo;
  expected.ack = 0;
  expected.failures = {{Op::kPciScan, 2}};
  expected.trace = "t\n.txt";  // made into a file only later, and quoted escaped
  for (int i = 0; i < 2; ++i) {
    const qvsim::detail::ParsedSettings parsed = qvsim::detail::ParseSettings(lookup);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.settings == expected);
  }
  EXPECT_EQ(asked.size(), 12u);  // each of the six names, once per parse
  EXPECT_FALSE(std::ifstream("t\n.txt").good());
  const HANDLE h = simtest::OpenDriver();  // the world is still as Reset left it
  EXPECT_EQ(simtest::Scan(h).cardCount, 1u);
  EXPECT_EQ(qvsim::GetCounters().kernelCalls, 2);

  // An empty value is a bad one, on every system (Windows cannot hold one
  // in its environment).
  const qvsim::detail::ParsedSettings empty =
      qvsim::detail::ParseSettings([](const char *name) -> const char * {
        return std::string(name) == "QVSIM_FAIL" ? "" : nullptr;
      });
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.error, "qvsim: QVSIM_FAIL=: " + kFailAccepted + "\n");
  EXPECT_TRUE(empty.settings == qvsim::detail::Settings{});
}

TEST(SimSettings, FailValuesNameTheFaults) {
  using Faults = std::vector<qvsim::detail::FailureSetting>;
  const struct {
    const char *value;
    Faults faults;
  } cases[] = {
      {"open:1", {{Op::kOpen, 1}}},
      {"version:2,scan:3", {{Op::kVersion, 2}, {Op::kPciScan, 3}}},
      {"cardinfo:1,register:2,unregister:3,config:4,transfer:2147483647,close:6",
       {{Op::kCardInfo, 1},
        {Op::kCardRegister, 2},
        {Op::kCardUnregister, 3},
        {Op::kConfigRead, 4},
        {Op::kTransfer, 2147483647},
        {Op::kClose, 6}}},
      {"call:1", {{std::nullopt, 1}}},
      {"call:007,open:2", {{std::nullopt, 7}, {Op::kOpen, 2}}},
      {"close:1,close:1", {{Op::kClose, 1}, {Op::kClose, 1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    const qvsim::detail::ParsedSettings parsed =
        qvsim::detail::ParseSettings([&](const char *name) -> const char * {
          return std::string(name) == "QVSIM_FAIL" ? c.value : nullptr;
        });
    EXPECT_TRUE(parsed.ok) << parsed.error;
    EXPECT_TRUE(parsed.settings.failures == c.faults);
  }
}

// QVSIM_FAIL does in a process what FailAt and FailAtCall do in-process:
// the n-th call of an operation fails, or the n-th kernel call of any kind.
TEST(SimSettings, FailMakesTheNamedCallsFail) {
  const Environment env({{"QVSIM_FAIL", std::string("open:1,version:2,call:5,close:2")}});
  ASSERT_TRUE(qvsim::ConfigureFromEnvironment());
  EXPECT_EQ(simtest::OpenDriver(), INVALID_HANDLE_VALUE);  // call 1: open 1
  HANDLE h = simtest::OpenDriver();                        // call 2: open 2
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<bool> ok;
  for (int i = 0; i < 4; ++i) {  // calls 3 to 6: versions 1 to 4
    KdVersionRecord v{};
    ok.push_back(simtest::Send(h, KD_CODE_VERSION, v) != 0);
  }
  EXPECT_EQ(ok, (std::vector<bool>{true, false, false, true}));
  EXPECT_TRUE(SimBackend.calls.closeHandle(h));                       // close 1
  EXPECT_FALSE(SimBackend.calls.closeHandle(simtest::OpenDriver()));  // close 2
  EXPECT_EQ(qvsim::GetCounters().openHandles, 1);
  qvsim::Reset();
}

TEST(SimSettings, TraceFileThatCannotBeCreated) {
  const std::string path = TempPath("no-such-dir/trace.txt");
  const Environment env({{"QVSIM_TRACE", path}});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(qvsim::ConfigureFromEnvironment());
  EXPECT_EQ(simtest::OpenDriver(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "qvsim: QVSIM_TRACE=" + path +
                ": expected a file that can be created (No such file or directory)\n");
}

TEST(SimSettings, BadValueLeavesNoTraceFile) {
  const std::string path = TempPath("untouched.txt");
  std::remove(path.c_str());
  const Environment env({{"QVSIM_TRACE", path}, {"QVSIM_ACK", "sometimes"}});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(qvsim::ConfigureFromEnvironment());
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::ifstream(path).good());
}

// A program that never calls Reset() reads the settings at its first open,
// writes its trace as it goes, and has it complete when it exits.
TEST(SimSettings, ProgramReadsTheEnvironmentAtItsFirstOpen) {
  const std::string trace = TempPath("probe-trace.txt");
  const struct {
    std::vector<std::pair<std::string, std::string>> vars;
    int exitCode;
    std::string stderrText;
    std::string traceText;
  } cases[] = {
      {{{"QVSIM_TRACE", trace}, {"QVSIM_SPACE0", "io"}},
       0,
       "",
       "1 0 <- 0x00\n1 1 <- 0x07\n# card 1 released\n# card 1 frequencies: none\n"
       "# card 1 phase bank 1: none\n# card 1 phase bank 2: none\n"
       "# card 1 program: 0 instructions\n# card 1 ignored writes: 1\n# card 1 halted\n"},
      {{{"QVSIM_TRACE", trace}, {"QVSIM_CARDS", "0"}}, 3, "", ""},
      {{{"QVSIM_TRACE", trace}, {"QVSIM_CARDS", "x"}},
       2,
       "qvsim: QVSIM_CARDS=x: expected a number from 0 to 30\n",
       "(none)"},
      {{{"QVSIM_DRIVER", "absent"}}, 2, "", "(none)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.vars[0].first + "=" + c.vars[0].second);
    std::remove(trace.c_str());
    // The simulated platform is the default only off Windows; name it so
    // the probe runs on it everywhere.
    std::vector<std::pair<std::string, std::string>> env = c.vars;
    env.emplace_back("QVX17_PLATFORM", "sim");
    const ProcessResult run = RunProgram(SIM_ENV_PROBE, env);
    EXPECT_EQ(run.exitStatus, c.exitCode);
    EXPECT_EQ(run.err, NativeText(c.stderrText));
    EXPECT_EQ(run.out, "");
    const bool exists = std::ifstream(trace).good();
    EXPECT_EQ(exists ? ReadFile(trace) : "(none)", c.traceText);
  }
  std::remove(trace.c_str());
}

}  // namespace
