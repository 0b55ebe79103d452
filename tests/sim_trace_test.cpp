// The trace file: what each board received, and its state when released.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sim_test_support.h"
#include "support/environment.h"
#include "support/process.h"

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

}  // namespace
