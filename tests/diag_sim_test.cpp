// The diagnosis library on the simulated platform, beside QVX17HW in this
// process: the card count and the check of a card as the library's own
// steps find them, in a world of the diagnosis's own made from the QVSIM_*
// settings, which never opens the trace file and injects no fault; nothing
// is printed.
//
// QVX17HW chooses its platform and makes its simulated world once, at its
// first open: only one test here calls it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "QVX17HW.h"
#include "support/child_process.h"
#include "support/diag_fixture.h"

namespace {

constexpr char kNoCards[] = "No cards found.";
constexpr char kNoCard[] = "Could not find PCI card";
constexpr char kOutOfRange[] = "Card out of range of available cards";

class DiagSimTest : public DiagTest {
 protected:
  void SetUp() override {
    DiagTest::SetUp();
    ASSERT_TRUE(SetEnv("QVX17_PLATFORM", "sim"));
  }
};

TEST_F(DiagSimTest, CountsTheCardsAndSaysWhyThereAreNone) {
  const struct {
    const char *name, *value;  // a QVSIM_* setting
    DiagAnswer count;
  } cases[] = {
      {"QVSIM_CARDS", "0", {0, kNoCards}},
      {"QVSIM_CARDS", "1", {1, ""}},
      {"QVSIM_CARDS", "2", {2, ""}},
      {"QVSIM_CARDS", "30", {30, ""}},
      {"QVSIM_DRIVER", "absent", {0, "Failed opening WinDriver device."}},
      {"QVSIM_DRIVER", "504", {0, "Incorrect WinDriver version."}},
      {"QVSIM_CARDS",
       "31",
       {0,
        "Failed opening WinDriver device. qvsim: QVSIM_CARDS=31: expected a number from 0 to "
        "30"}},
      // QVX17HW's faults are its world's: the diagnosis's calls do not fail.
      {"QVSIM_FAIL", "open:1,scan:1", {1, ""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    Clear();
    ASSERT_TRUE(SetEnv("QVX17_PLATFORM", "sim"));
    ASSERT_TRUE(SetEnv(c.name, c.value));
    const auto [count, printed] = Quietly(Count);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(printed, "");
  }
}

TEST_F(DiagSimTest, ChecksACardWithTheLibrarysOpeningSteps) {
  const struct {
    const char *cards;  // QVSIM_CARDS
    int card;
    DiagAnswer check;
  } cases[] = {
      {"1", 1, {QVX17DIAG_OK, ""}},
      {"2", 2, {QVX17DIAG_OK, ""}},
      {"2", 3, {QVX17DIAG_REFUSED, kOutOfRange}},
      {"1", 0, {QVX17DIAG_REFUSED, kOutOfRange}},
      {"1", -1, {QVX17DIAG_REFUSED, kOutOfRange}},
      {"1", 31, {QVX17DIAG_REFUSED, kOutOfRange}},
      {"30", 30, {QVX17DIAG_OK, ""}},
      {"0", 1, {QVX17DIAG_REFUSED, kNoCard}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.cards) + " cards, card " + std::to_string(c.card));
    ASSERT_TRUE(SetEnv("QVSIM_CARDS", c.cards));
    const auto [check, printed] = Quietly([&] { return Check(c.card); });
    EXPECT_EQ(check, c.check);
    EXPECT_EQ(printed, "");
  }
  // The driver's own refusals, in the opening's words.
  ASSERT_TRUE(SetEnv("QVSIM_DRIVER", "absent"));
  EXPECT_EQ(Check(1), (DiagAnswer{QVX17DIAG_REFUSED, "Failed opening WinDriver device"}));
  ASSERT_TRUE(SetEnv("QVSIM_DRIVER", "504"));
  EXPECT_EQ(Check(1), (DiagAnswer{QVX17DIAG_REFUSED, "Incorrect WinDriver version"}));
}

TEST_F(DiagSimTest, MessagesAreCutToTheBuffer) {
  ASSERT_TRUE(SetEnv("QVSIM_CARDS", "0"));
  const std::string whole = kNoCards;
  for (int size :
       {-1, 0, 1, 2, 8, static_cast<int>(whole.size()), static_cast<int>(whole.size()) + 1}) {
    SCOPED_TRACE(size);
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(QVX17Diag_CountCards(buffer, size), 0);
    const size_t kept = size > 0 ? std::min(static_cast<size_t>(size) - 1, whole.size()) : 0;
    if (size > 0) {
      EXPECT_EQ(std::string(buffer), whole.substr(0, kept));
    }
    for (size_t i = size > 0 ? static_cast<size_t>(size) : 0; i < sizeof buffer; ++i) {
      EXPECT_EQ(buffer[i], 'x') << i;
    }
  }
  EXPECT_EQ(QVX17Diag_CountCards(nullptr, 32), 0);
  EXPECT_EQ(QVX17Diag_CheckCard(1, nullptr, 32), QVX17DIAG_REFUSED);
  ASSERT_TRUE(SetEnv("QVSIM_CARDS", "1"));
  EXPECT_EQ(QVX17Diag_CheckCard(1, nullptr, 0), QVX17DIAG_OK);
}

TEST_F(DiagSimTest, NeverTouchesTheTraceFile) {
  // A trace file that a program's run left, and a path where there is none:
  // the diagnosis neither truncates the one nor makes the other.
  const std::string trace = TempPath("diag-trace");
  const std::string none = TempPath("diag-no-trace");
  const std::string kept = "0 1 <- 0x01\n# card 0 released\n";
  {
    std::FILE *f = std::fopen(trace.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(kept.data(), 1, kept.size(), f);
    std::fclose(f);
  }
  for (const std::string &path : {trace, none}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(SetEnv("QVSIM_TRACE", path.c_str()));
    const auto [platform, printed1] = Quietly(Platform);
    const auto [count, printed2] = Quietly(Count);
    const auto [check, printed3] = Quietly([] { return Check(1); });
    EXPECT_EQ(platform, (DiagAnswer{QVX17DIAG_OK, "sim"}));
    EXPECT_EQ(count, (DiagAnswer{1, ""}));
    EXPECT_EQ(check, (DiagAnswer{QVX17DIAG_OK, ""}));
    EXPECT_EQ(printed1 + printed2 + printed3, "");
  }
  EXPECT_EQ(ReadFile(trace), kept);
  EXPECT_EQ(std::fopen(none.c_str(), "rb"), nullptr);
  std::remove(trace.c_str());
}

TEST_F(DiagSimTest, QVX17HWsWorldIsItsOwnAndKeepsItsFaults) {
  // QVX17HW's first registration is to fail. The diagnosis's check, made
  // first, registers in its own world, where no fault is injected: the
  // fault is still QVX17HW's to meet.
  ASSERT_TRUE(SetEnv("QVSIM_FAIL", "register:1"));
  ASSERT_TRUE(SetEnv("QVSIM_CARDS", "1"));
  EXPECT_EQ(Check(1), (DiagAnswer{QVX17DIAG_OK, ""}));
  EXPECT_EQ(Count(), (DiagAnswer{1, ""}));
  testing::internal::CaptureStdout();
  EXPECT_EQ(QVX17HW_Init(), QVX17HW_NO_CARD);
  std::fflush(stdout);
  std::string said = testing::internal::GetCapturedStdout();
  std::erase(said, '\r');  // as the capture's mode gives the line end on Windows
  EXPECT_EQ(said, "Failed locking device.\n");
  // Taken now, in QVX17HW's world. The diagnosis's world does not hold it:
  // the simulated card is free there.
  ASSERT_EQ(QVX17HW_Init(), QVX17HW_OK);
  EXPECT_EQ(Check(1), (DiagAnswer{QVX17DIAG_OK, ""}));
  EXPECT_EQ(QVX17HW_outp(0, 0), QVX17HW_OK);
  EXPECT_EQ(QVX17HW_Close(), QVX17HW_OK);
}

}  // namespace
