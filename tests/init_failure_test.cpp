// Init against a driver whose n-th kernel call fails, for every n until Init
// gets through: each step's failure prints that step's message and leaves
// nothing open, registered or mapped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/library_fixture.h"

namespace {

// Init's kernel calls on the default card, in order, and what a failure of
// each one prints. A failed call leaves its record as it was sent: a version
// of 0, no cards, an empty resource list, card handle 0, a configuration
// register nobody wrote.
const std::vector<std::string> kMessageWhenCallFails = {
    "Failed opening WinDriver device\n",   // driver check: open
    "Incorrect WinDriver version\n",       // driver check: version
    "Failed opening WinDriver device.\n",  // count: open
    "Incorrect WinDriver version.\n",      // count: version
    "No cards found.\n",                   // count: scan
    "Failed opening WinDriver device\n",   // open: open
    "Incorrect WinDriver version\n",       // open: version
    "Could not find PCI card\n",           // open: second scan
    "Failed locking device.\n",            // open: card information (empty list)
    "Failed locking device.\n",            // open: registration
    "Card does not have all items expected for TAVRIN02_PCI\n",  // configuration read
};

TEST_F(LibraryTest, EveryFailingKernelCallOfInitIsUndone) {
  size_t n = 1;
  for (;; ++n) {
    SCOPED_TRACE(testing::Message() << "kernel call " << n << " fails");
    qvsim::Reset();
    qvsim::FailAtCall(static_cast<int>(n));
    const int result = QVX17HW_Init();
    const std::string output = Output();
    if (result == 0) {
      EXPECT_EQ(output, "");
      qvsim::ClearFailures();  // the armed call is still ahead: Close's unregistration
      break;
    }
    EXPECT_EQ(result, -1);
    ASSERT_LE(n, kMessageWhenCallFails.size());
    EXPECT_EQ(output, kMessageWhenCallFails[n - 1]);
    EXPECT_EQ(QVX17HW_outp(0x340, 0), -1);
    EXPECT_EQ(QVX17HW_Close(), -1);
    ExpectNothingHeld();
  }
  EXPECT_EQ(n, kMessageWhenCallFails.size() + 1);
  EXPECT_EQ(QVX17HW_outp(0x340, 0), 0);
  EXPECT_EQ(QVX17HW_Close(), 0);
  ExpectNothingHeld();
}

}  // namespace
