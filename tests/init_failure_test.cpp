// Init against a driver whose n-th kernel call fails, for every n until Init
// gets through: each step's failure prints that step's message and leaves
// nothing open, registered or mapped. Init does not look at the result of
// its closes: when one fails it goes on, and only that handle stays open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/library_fixture.h"

namespace {

// Init's kernel calls on the default card, in order, and what a failure of
// each one prints (null for a close, whose failure prints nothing). A failed
// call leaves its record as it was sent: a version of 0, no cards, an empty
// resource list, card handle 0, a configuration register nobody wrote.
const std::vector<const char *> kMessageWhenCallFails = {
    "Failed opening WinDriver device\n",   // driver check: open
    "Incorrect WinDriver version\n",       // driver check: version
    nullptr,                               // driver check: close
    "Failed opening WinDriver device.\n",  // count: open
    "Incorrect WinDriver version.\n",      // count: version
    "No cards found.\n",                   // count: scan
    nullptr,                               // count: close
    "Failed opening WinDriver device\n",   // open: open
    "Incorrect WinDriver version\n",       // open: version
    "Could not find PCI card\n",           // open: second scan
    "Failed locking device.\n",            // open: card information (empty list)
    "Failed locking device.\n",            // open: registration
    "Card does not have all items expected for TAVRIN02_PCI\n",  // configuration read
};

TEST_F(LibraryTest, EveryFailingKernelCallOfInitIsUndone) {
  const size_t calls = kMessageWhenCallFails.size();
  for (size_t n = 1; n <= calls + 1; ++n) {
    SCOPED_TRACE(testing::Message() << "kernel call " << n << " fails");
    qvsim::Reset();
    qvsim::FailAtCall(static_cast<int>(n));
    const int result = QVX17HW_Init();
    const std::string output = Output();
    if (n > calls || kMessageWhenCallFails[n - 1] == nullptr) {
      EXPECT_EQ(result, QVX17HW_OK);
      EXPECT_EQ(output, "");
      if (n > calls) qvsim::ClearFailures();  // still ahead: Close's unregistration
      EXPECT_EQ(QVX17HW_outp(0x340, 0), QVX17HW_OK);
      EXPECT_EQ(QVX17HW_Close(), QVX17HW_OK);
      const qvsim::Counters c = qvsim::GetCounters();
      EXPECT_EQ(c.openHandles, n > calls ? 0 : 1);  // the one that did not close
      EXPECT_EQ(c.registrations, 0);
      EXPECT_EQ(c.mappings, 0);
      EXPECT_EQ(c.badCloses, 0);
      continue;
    }
    EXPECT_EQ(result, QVX17HW_NO_CARD);
    EXPECT_EQ(output, kMessageWhenCallFails[n - 1]);
    EXPECT_EQ(QVX17HW_outp(0x340, 0), QVX17HW_NO_CARD);
    EXPECT_EQ(QVX17HW_Close(), QVX17HW_NO_CARD);
    ExpectNothingHeld();
  }
}

}  // namespace
