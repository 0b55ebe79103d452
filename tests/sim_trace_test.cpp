// The trace file: what each board received, and its state when released.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "sim_test_support.h"
#include "support/child_process.h"
#include "support/environment.h"

namespace {

class SimTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(path_) << "left over from an earlier run\n";
    ASSERT_TRUE(SetEnv("QVSIM_TRACE", path_.c_str()));
    ASSERT_TRUE(SetEnv("QVSIM_CARDS", "2"));
    ASSERT_TRUE(qvsim::ConfigureFromEnvironment());
  }
  void TearDown() override {
    UnsetEnv("QVSIM_TRACE");
    UnsetEnv("QVSIM_CARDS");
    qvsim::Reset();  // closes the trace
    std::remove(path_.c_str());
  }
  const std::string path_ = TempPath("trace.txt");
};

TEST_F(SimTrace, ReplacesTheFileAtConfiguration) {
  EXPECT_EQ(ReadFile(path_), "");
}

TEST_F(SimTrace, PortWritesAndTheStateAtRelease) {
  simtest::Board second = simtest::TakeCard(1);
  for (const qvsim::PortWrite &w : simtest::DemonstrationWrites()) {
    simtest::PortWrite(second, w.reg, w.value);
  }
  simtest::PortWrite(second, 6, 0xAB);  // no load open
  EXPECT_TRUE(second.Release());

  std::string expected;
  for (const qvsim::PortWrite &w : simtest::DemonstrationWrites()) {
    char line[32];
    std::snprintf(line, sizeof line, "2 %d <- 0x%02x\n", w.reg, w.value);
    expected += line;
  }
  expected +=
      "2 6 <- 0xab\n"
      "# card 2 released\n"
      "# card 2 frequencies: 0x10000000 0x10000000\n"
      "# card 2 phase bank 1: 0x00000000 0x40000000\n"
      "# card 2 phase bank 2: 0x00000000 0x80000000\n"
      "# card 2 program: 3 instructions\n"
      "# card 2 instruction 0: sel_a 0 sel_b 1 flag_b 1 sel_c 0 flag_c 1 flags 0x1ff opcode 0 "
      "operand 0 count 99999997\n"
      "# card 2 instruction 1: sel_a 0 sel_b 1 flag_b 1 sel_c 0 flag_c 1 flags 0x000 opcode 6 "
      "operand 0 count 99999997\n"
      "# card 2 instruction 2: sel_a 0 sel_b 1 flag_b 1 sel_c 0 flag_c 1 flags 0x000 opcode 6 "
      "operand 0 count 197\n"
      "# card 2 ignored writes: 1\n"
      "# card 2 running\n";
  EXPECT_EQ(ReadFile(path_), expected);  // complete without closing: line by line
}

// What the trace shows of the first card after one halt and its release.
const char kFirstHaltedAndReleased[] =
    "1 0 <- 0x00\n"
    "# card 1 released\n"
    "# card 1 frequencies: none\n"
    "# card 1 phase bank 1: none\n"
    "# card 1 phase bank 2: none\n"
    "# card 1 program: 0 instructions\n"
    "# card 1 ignored writes: 0\n"
    "# card 1 halted\n";

TEST_F(SimTrace, ReleaseOfAnEmptyHaltedBoard) {
  simtest::Board first = simtest::TakeCard(0);
  simtest::PortWrite(first, 0, 0);
  EXPECT_TRUE(first.Release());
  EXPECT_EQ(ReadFile(path_), kFirstHaltedAndReleased);
}

// A card released by closing the handle it was registered through shows
// the state of its board just as after an unregistration.
TEST_F(SimTrace, ReleaseWhenTheHandleCloses) {
  simtest::Board first = simtest::TakeCard(0);
  simtest::PortWrite(first, 0, 0);
  EXPECT_TRUE(SimBackend.calls.closeHandle(first.handle));
  EXPECT_EQ(qvsim::GetCounters().releasedOnClose, 1);
  EXPECT_EQ(ReadFile(path_), kFirstHaltedAndReleased);
}

// ------------------------------------------------------- the file itself

// Each test here sets QVSIM_TRACE itself and leaves the world as Reset()
// makes it.
class SimTraceFile : public ::testing::Test {
 protected:
  void TearDown() override {
    UnsetEnv("QVSIM_TRACE");
    qvsim::Reset();  // closes the trace
  }
};

// A path whose name holds a newline, in a folder that does not exist: the
// message stays one line.
TEST_F(SimTraceFile, PathIsShownOnOneLine) {
  const std::string folder = TempPath("no-such-dir");
  const std::string path = folder + "/a\nb.txt";
  // Why the system refuses it (Windows refuses a newline in a name at all).
  errno = 0;
  ASSERT_EQ(std::fopen(path.c_str(), "wb"), nullptr);
  const std::string reason = std::strerror(errno);
  ASSERT_TRUE(SetEnv("QVSIM_TRACE", path.c_str()));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(qvsim::ConfigureFromEnvironment());
  EXPECT_EQ(simtest::OpenDriver(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "qvsim: QVSIM_TRACE=" + folder + "/a\\x0ab.txt: expected a file that can be created (" +
                reason + ")\n");
}

#ifndef _WIN32

// One halt written to the first card and its release: what makes the lines
// of kFirstHaltedAndReleased. True when the port write was acknowledged.
bool HaltAndRelease() {
  simtest::Board first = simtest::TakeCard(0);
  const bool acknowledged = simtest::PortWrite(first, 0, 0);
  return first.Release() && acknowledged;
}

// Runs `body` in a child process that has `seconds` to finish, so that a
// call that waits for ever fails the test instead of hanging it. The child's
// exit status, or -1 when it did not exit (the alarm killed it).
int InChild(const std::function<int()> &body, unsigned seconds = 10) {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(seconds);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

#endif

TEST_F(SimTraceFile, FifoWithoutAReaderIsRefusedAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs are a POSIX kind of file";
#else
  const std::string fifo = TempPath("trace.fifo");
  const std::string err = TempPath("stderr.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const int status = InChild([&] {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) return 10;
    if (!SetEnv("QVSIM_TRACE", fifo.c_str())) return 11;
    if (qvsim::ConfigureFromEnvironment()) return 12;
    return simtest::OpenDriver() == INVALID_HANDLE_VALUE ? 0 : 13;
  });
  EXPECT_EQ(status, 0) << "-1: the open waited for a reader";
  EXPECT_EQ(ReadFile(err), "qvsim: QVSIM_TRACE=" + fifo +
                               ": expected a file that can be created (a FIFO with no reader)\n");
  std::remove(err.c_str());
  std::remove(fifo.c_str());
#endif
}

TEST_F(SimTraceFile, FifoWithAReaderTakesTheTrace) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs are a POSIX kind of file";
#else
  const std::string fifo = TempPath("trace.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Opened without waiting for a writer; the trace is far smaller than what
  // the FIFO holds, so nothing waits for this test to read.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  ASSERT_TRUE(SetEnv("QVSIM_TRACE", fifo.c_str()));
  ASSERT_TRUE(qvsim::ConfigureFromEnvironment());
  EXPECT_TRUE(HaltAndRelease());
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(text, kFirstHaltedAndReleased);
  close(reader);
  std::remove(fifo.c_str());
#endif
}

// A program that closed standard output (or all three standard streams)
// before the trace was made: the trace takes a descriptor above them, and
// what the program writes to standard output never reaches it.
TEST_F(SimTraceFile, ClosedStandardDescriptorsStayOutOfTheTrace) {
#ifdef _WIN32
  GTEST_SKIP() << "the trace is moved off descriptors 0 to 2 only where open() makes it";
#else
  const std::string path = TempPath("trace.txt");
  const std::vector<std::vector<int> > cases = {{STDOUT_FILENO},
                                                {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}};
  for (const std::vector<int> &closed : cases) {
    SCOPED_TRACE(testing::Message() << closed.size() << " closed");
    std::remove(path.c_str());
    const int status = InChild([&] {
      for (int fd : closed) close(fd);
      if (!SetEnv("QVSIM_TRACE", path.c_str())) return 10;
      if (!qvsim::ConfigureFromEnvironment()) return 11;
      for (int fd : closed) {
        if (fcntl(fd, F_GETFD) != -1) return 12;  // the trace took a standard descriptor
      }
      const char text[] = "the program's own output\n";
      [[maybe_unused]] const ssize_t n = write(STDOUT_FILENO, text, sizeof text - 1);
      std::printf("%s", text);
      std::fflush(stdout);
      return HaltAndRelease() ? 0 : 13;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(path), kFirstHaltedAndReleased);
  }
  std::remove(path.c_str());
#endif
}

// A trace that cannot be written: the first failed line is named once on
// standard error, the trace ends there, and the board works on.
TEST_F(SimTraceFile, WriteFailureIsReportedOnceAndTheProgramGoesOn) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/full, a POSIX device";
#else
  struct stat st;
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "this system has no /dev/full";
  // The path as given is the one named, control characters escaped.
  const std::string link = TempPath("full\n");
  ASSERT_EQ(symlink("/dev/full", link.c_str()), 0) << std::strerror(errno);
  const std::string escaped = link.substr(0, link.size() - 1) + "\\x0a";
  for (const auto &[path, shown] :
       {std::pair{std::string("/dev/full"), std::string("/dev/full")}, std::pair{link, escaped}}) {
    SCOPED_TRACE(shown);
    ASSERT_TRUE(SetEnv("QVSIM_TRACE", path.c_str()));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(qvsim::ConfigureFromEnvironment());
    EXPECT_TRUE(HaltAndRelease());
    EXPECT_TRUE(HaltAndRelease());  // nothing more is tried, so nothing more is said
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "qvsim: QVSIM_TRACE=" + shown + ": write failed (" + std::strerror(ENOSPC) + ")\n");
  }
  std::remove(link.c_str());
#endif
}

}  // namespace
