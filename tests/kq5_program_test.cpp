// The test program's fixed run against the recording entry points.
#include "kq5_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "kq5_steps.h"

namespace qv::testing {
namespace {

// The writes of each step of the run, as ports at the default base.
struct Step {
  int number;
  std::vector<PortWrite> writes;
};

const std::vector<Step> &Steps() {
  static const std::vector<Step> kSteps = [] {
    std::vector<Step> all;
    for (const Kq5Step &k : Kq5Steps()) {
      Step s{k.number, {}};
      for (const RegisterWrite &w : k.writes) s.writes.push_back(Reg(w.reg, w.value));
      all.push_back(s);
    }
    return all;
  }();
  return kSteps;
}

const Step &FindStep(int number) {
  for (const Step &s : Steps()) {
    if (s.number == number) {
      return s;
    }
  }
  throw std::out_of_range("no step " + std::to_string(number));
}

void Append(std::vector<PortWrite> &to, const std::vector<PortWrite> &more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Runs the program with its standard output captured.
struct Captured {
  int result;
  std::string output;
};

Captured RunCaptured() {
  ::testing::internal::CaptureStdout();
  const int result = kq5_run();
  return {result, ::testing::internal::GetCapturedStdout()};
}

using Kq5Program = BoardTest;

TEST_F(Kq5Program, WritesThe77BytesInOrder) {
  std::vector<PortWrite> expected;
  for (const Step &s : Steps()) {
    Append(expected, s.writes);
  }
  ASSERT_EQ(expected.size(), 77u);

  const Captured run = RunCaptured();
  EXPECT_EQ(PortWrites(), expected);
  EXPECT_EQ(run.output, "status: 0\n");
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(InpArguments(), std::vector<int>{0});

  // Init first, then every write, the status read, and the release last.
  std::vector<EntryPoint> order{EntryPoint::kInit};
  order.insert(order.end(), expected.size(), EntryPoint::kOutp);
  order.push_back(EntryPoint::kInp);
  order.push_back(EntryPoint::kClose);
  EXPECT_EQ(Calls(), order);
}

struct OutcomeCase {
  int status;
  int closeResult;
  std::string line;
};

std::ostream &operator<<(std::ostream &os, const OutcomeCase &c) {
  return os << "status " << c.status << ", close " << c.closeResult;
}

class Kq5Outcome : public BoardTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Kq5Outcome, PrintsTheStatusSignedAndReturnsTheCloseResult) {
  SetStatus(GetParam().status);
  SetCloseResult(GetParam().closeResult);
  SetInitResult(QVX17HW_NO_CARD);  // not looked at
  const Captured run = RunCaptured();
  EXPECT_EQ(run.output, GetParam().line);
  EXPECT_EQ(run.result, GetParam().closeResult);
}

INSTANTIATE_TEST_SUITE_P(Kq5Program, Kq5Outcome,
                         ::testing::Values(OutcomeCase{QVX17HW_OK, QVX17HW_OK, "status: 0\n"},
                                           OutcomeCase{QVX17HW_NOT_ACKNOWLEDGED, QVX17HW_OK,
                                                       "status: -2\n"},
                                           OutcomeCase{0x5A, QVX17HW_NO_CARD, "status: 90\n"},
                                           OutcomeCase{INT_MIN, 3, "status: -2147483648\n"},
                                           OutcomeCase{INT_MAX, INT_MIN, "status: 2147483647\n"}));

TEST_F(Kq5Program, WithoutABoardEachStepStopsAtItsFirstWrite) {
  FailEveryWrite(QVX17HW_NO_CARD);
  SetStatus(QVX17HW_NO_CARD);
  SetCloseResult(QVX17HW_NO_CARD);
  const Captured run = RunCaptured();

  // Step 13 fails with QVX17HW_NO_CARD (-1), which becomes the operand of step
  // 15: QV_ARGUMENT_OUT_OF_RANGE, no write.
  std::vector<PortWrite> expected;
  for (const Step &s : Steps()) {
    if (s.number != 15) {
      expected.push_back(s.writes.front());
    }
  }
  ASSERT_EQ(expected.size(), 14u);
  EXPECT_EQ(PortWrites(), expected);
  EXPECT_EQ(CountCalls(), (CallCounts{1, 1, 14, 1}));
  EXPECT_EQ(run.output, "status: -1\n");
  EXPECT_EQ(run.result, QVX17HW_NO_CARD);
}

TEST_F(Kq5Program, ThirdInstructionCarriesTheFirstOnesResult) {
  // The first byte of step 13 (write 41) fails with 3: step 13 returns 3, step
  // 14 gets index 0, and step 15 is sent with the operand 3.
  FailWrite(41, 3);
  const Captured run = RunCaptured();

  std::vector<PortWrite> expected;
  for (int n = 3; n <= 12; ++n) {
    Append(expected, FindStep(n).writes);
  }
  expected.push_back(FindStep(13).writes.front());
  Append(expected, FindStep(14).writes);
  Append(expected, Data({0x01, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00, 0xC5}));
  Append(expected, FindStep(16).writes);
  Append(expected, FindStep(17).writes);
  EXPECT_EQ(PortWrites(), expected);
  EXPECT_EQ(run.output, "status: 0\n");
}

// The size of the file behind standard output; -1 when it cannot be told.
long long StdoutFileSize() {
#ifdef _WIN32
  struct _stat64 st {};
  if (_fstat64(_fileno(stdout), &st) != 0) return -1;
#else
  struct stat st {};
  if (fstat(fileno(stdout), &st) != 0) return -1;
#endif
  return static_cast<long long>(st.st_size);
}

// The bytes `text` takes once written to standard output. On Windows a
// stream in text mode sends each "\n" as "\r\n" (and the capture reads it
// back as "\n").
long long StdoutBytes(const std::string &text) {
  long long bytes = static_cast<long long>(text.size());
#ifdef _WIN32
  const int fd = _fileno(stdout);
  const int mode = _setmode(fd, _O_BINARY);  // the only way to ask for it
  _setmode(fd, mode);
  if (mode != _O_BINARY) bytes += std::count(text.begin(), text.end(), '\n');
#endif
  return bytes;
}

TEST_F(Kq5Program, StatusLineIsOutBeforeTheBoardIsLetGo) {
  // What has reached the captured file by the time CloseTavrin runs: a line
  // still in stdio's buffer would not count.
  long long writtenAtClose = -1;
  OnClose([&] { writtenAtClose = StdoutFileSize(); });
  ::testing::internal::CaptureStdout();
  kq5_run();
  const long long expected = StdoutBytes("status: 0\n");
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(writtenAtClose, expected);
  EXPECT_EQ(output, "status: 0\n");
}

}  // namespace
}  // namespace qv::testing
