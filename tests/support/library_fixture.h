// A fixture for tests of the device-access library on the simulated
// platform: a fresh simulated world, and the library's console wired to a
// scripted input and a captured output.
#ifndef QV_TESTS_LIBRARY_FIXTURE_H
#define QV_TESTS_LIBRARY_FIXTURE_H

#include <gtest/gtest.h>

#include "QVX17HW.h"
#include "platform/backend.h"
#include "sim/sim.h"
#include "support/child_process.h"
#include "support/console_fixture.h"

class LibraryTest : public ConsoleTest {
 protected:
  void SetUp() override {
    QVX17HW_Close();  // nothing held from an earlier test in this process
    // The simulated platform on every system, whatever QVX17_PLATFORM says
    // (on Windows the default is the real driver).
    ASSERT_EQ(PlatformSelect("sim"), 1);
    qvsim::Reset();
    ConsoleTest::SetUp();
  }

  void TearDown() override {
    QVX17HW_Close();
    ConsoleTest::TearDown();
  }

  // Nothing held, registered, mapped or left open, and no bad close.
  static void ExpectNothingHeld() {
    const qvsim::Counters c = qvsim::GetCounters();
    EXPECT_EQ(c.openHandles, 0);
    EXPECT_EQ(c.registrations, 0);
    EXPECT_EQ(c.mappings, 0);
    EXPECT_EQ(c.badCloses, 0);
  }
};

#endif
