// A fixture for tests of the sysfs backend through the device-access
// library, in this process: a fake sysfs tree of the test's own as the root
// the backend reads, the backend chosen, no failure planned, and the
// library's console captured. Afterwards nothing of the tree may still be
// held: not by the backend's counts, and not as the system sees it either.
#ifndef QV_TESTS_PCI_FIXTURE_H
#define QV_TESTS_PCI_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVX17HW.h"
#include "pci/pci_backend.h"
#include "platform/backend.h"
#include "support/console_fixture.h"
#include "support/environment.h"
#include "support/fake_sysfs.h"

class PciTest : public ConsoleTest {
 protected:
  void SetUp() override {
    QVX17HW_Close();  // nothing held from an earlier test in this process
    ConsoleTest::SetUp();
    // The root is read at every open of the device, so it is set before
    // anything can open it: no test ever reads the machine's own tree here.
    ASSERT_TRUE(SetEnv("QVX17_SYSFS_ROOT", tree_.Root().c_str()));
    // And the cards' lock files go beside it, never among the machine's.
    ASSERT_TRUE(SetEnv("QVX17_LOCK_DIR", tree_.LockDir().c_str()));
    // The card prompt is asked, whatever the shell running the tests says.
    ASSERT_TRUE(UnsetEnv("QVX17_CARD"));
    ASSERT_EQ(PlatformSelect("pci"), 1);
    qvpci::ClearFailures();
  }

  void TearDown() override {
    QVX17HW_Close();
    qvpci::ClearFailures();
    ExpectNothingHeld();
    PlatformSelect("sim");
    UnsetEnv("QVX17_SYSFS_ROOT");
    UnsetEnv("QVX17_LOCK_DIR");
    ConsoleTest::TearDown();
  }

  // No handle, registration, mapping, descriptor or lock left: by the
  // backend's counts, in /proc/self/maps and /proc/self/fd, and as a fresh
  // lock of every device directory and lock file finds it.
  void ExpectNothingHeld() const {
    const qvpci::Counters c = qvpci::GetCounters();
    EXPECT_EQ(c.openHandles, 0);
    EXPECT_EQ(c.registrations, 0);
    EXPECT_EQ(c.mappings, 0);
    EXPECT_EQ(c.openFiles, 0);
    EXPECT_EQ(c.locks, 0);
    EXPECT_EQ(fakesys::MappingsUnder(tree_.Root()), std::vector<std::string>{});
    EXPECT_EQ(fakesys::DescriptorsUnder(tree_.Root()), std::vector<std::string>{});
    EXPECT_EQ(fakesys::DescriptorsUnder(tree_.LockDir()), std::vector<std::string>{});
    std::vector<std::string> locked = tree_.DeviceDirectories();
    for (const std::string &file : tree_.LockFiles()) locked.push_back(file);
    for (const std::string &path : locked) {
      EXPECT_TRUE(fakesys::CanLock(path)) << path << " is still locked";
    }
  }

  // The line the backend prints on standard error for `text`.
  static std::string Line(const std::string &text) { return "qvx17: " + text + "\n"; }

  // A board card at `name` with these BARs.
  static fakesys::Device Card(const std::string &name, std::vector<fakesys::Bar> bars) {
    fakesys::Device d;
    d.name = name;
    d.bars = std::move(bars);
    return d;
  }

  // The device directory of `name` in the tree, as the backend names it.
  std::string Dev(const std::string &name) const { return tree_.DevicePath(name); }

  fakesys::FakeSysfs tree_;
};

// What `run` prints on standard error.
template <class F>
std::string StderrOf(F run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

#endif
