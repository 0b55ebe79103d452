// kq5_test and qvx17-probe of a build without the simulated platform
// (QV_WITH_SIM=OFF), run as a user runs them: the hardware's backend is the
// default and the only choice, and asking for the simulator is answered as
// any name the build does not offer.
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#ifdef __linux__
#include "support/fake_sysfs.h"
#endif

namespace {

#ifdef _WIN32
const std::string kOffered = "driver";
#else
const std::string kOffered = "pci";
#endif
const std::string kNoSimLine = "qvx17: QVX17_PLATFORM=sim: expected " + kOffered + "\n";

TEST(NoSimProcess, Kq5TestRefusesTheSimulator) {
  const ProcessResult run = RunProgram(KQ5_TEST_PATH, {{"QVX17_PLATFORM", "sim"}});
  EXPECT_EQ(run.out, NativeText("Failed opening WinDriver device\nstatus: -1\n"));
  EXPECT_EQ(run.err, NativeText(kNoSimLine));
  EXPECT_EQ(run.exitStatus, kExitMinusOne);
}

TEST(NoSimProcess, ProbeRefusesTheSimulator) {
  const ProcessResult run = RunProgram(PROBE_PATH, {{"QVX17_PLATFORM", "sim"}});
  EXPECT_EQ(run.out, NativeText("Platform: none\nDriver: does not open\n"));
  EXPECT_EQ(run.err, NativeText(kNoSimLine));
  EXPECT_EQ(run.exitStatus, 1);
}

#ifdef _WIN32
// Unset, the real kernel driver, which is not installed here.
TEST(NoSimProcess, ProbeDefaultsToTheDriver) {
  const ProcessResult run = RunProgram(PROBE_PATH, {});
  EXPECT_EQ(run.out, NativeText("Platform: driver\nDriver: does not open\n"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 1);
}
#else
// Unset, the sysfs backend, here on an empty fake tree.
TEST(NoSimProcess, ProgramsDefaultToPci) {
  const fakesys::FakeSysfs tree;
  const ProcessResult kq5 = RunProgram(KQ5_TEST_PATH, {{"QVX17_SYSFS_ROOT", tree.Root()}});
  EXPECT_EQ(kq5.out, "No cards found.\nstatus: -1\n");
  EXPECT_EQ(kq5.err, "");
  EXPECT_EQ(kq5.exitStatus, kExitMinusOne);

  const ProcessResult probe = RunProgram(PROBE_PATH, {{"QVX17_SYSFS_ROOT", tree.Root()}});
  EXPECT_EQ(probe.out,
            "Platform: pci\nDriver version: 505\n"
            "Matching cards (vendor 0x10e8, device 0x8852): 0\n");
  EXPECT_EQ(probe.err, "");
  EXPECT_EQ(probe.exitStatus, 1);
}
#endif

}  // namespace
