// The diagnosis library's platform: the backend that QVX17_PLATFORM chooses
// in this build, by the platform choice's own reading of it, and its buffers
// held to their sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/diag_fixture.h"

namespace {

// The build's default backend and the others it offers.
#if defined(_WIN32)
constexpr char kDefault[] = "driver";
#elif QV_WITH_SIM
constexpr char kDefault[] = "sim";
#else
constexpr char kDefault[] = "pci";
#endif

using DiagPlatformTest = DiagTest;

TEST_F(DiagPlatformTest, NamesTheBackendTheSettingChooses) {
  const struct {
    const char *setting;  // null: not set
    DiagAnswer answer;
  } cases[] = {
    {nullptr, {QVX17DIAG_OK, kDefault}},
#if QV_WITH_SIM
    {"sim", {QVX17DIAG_OK, "sim"}},
#else
    {"sim", {QVX17DIAG_NO_PLATFORM, ""}},
#endif
#ifdef __linux__
    {"pci", {QVX17DIAG_OK, "pci"}},
#else
    {"pci", {QVX17DIAG_NO_PLATFORM, ""}},
#endif
#ifdef _WIN32
    {"driver", {QVX17DIAG_OK, "driver"}},
#else
    {"driver", {QVX17DIAG_NO_PLATFORM, ""}},
#endif
    {"bad", {QVX17DIAG_NO_PLATFORM, ""}},
    {"SIM", {QVX17DIAG_NO_PLATFORM, ""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "(not set)");
    if (c.setting != nullptr) {
      ASSERT_TRUE(SetEnv("QVX17_PLATFORM", c.setting));
    } else {
      ASSERT_TRUE(UnsetEnv("QVX17_PLATFORM"));
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const DiagAnswer answer = Platform();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.answer);
    // A bad setting is a result, never a line on standard error.
    EXPECT_EQ(out + err, "");
  }
}

TEST_F(DiagPlatformTest, ABadSettingInTheOtherQuestionsIsTheChoicesOwnLine) {
  ASSERT_TRUE(SetEnv("QVX17_PLATFORM", "bad\n"));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const DiagAnswer count = Count();
  const DiagAnswer check = Check(1);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  std::string offered;
#if defined(_WIN32)
  offered = QV_WITH_SIM ? "driver or sim" : "driver";
#else
  offered = QV_WITH_SIM ? "sim or pci" : "pci";
#endif
  const std::string line = "qvx17: QVX17_PLATFORM=bad\\x0a: expected " + offered;
  EXPECT_EQ(count, (DiagAnswer{QVX17DIAG_NO_PLATFORM, line}));
  EXPECT_EQ(check, (DiagAnswer{QVX17DIAG_NO_PLATFORM, line}));
  EXPECT_EQ(out + err, "");
}

TEST_F(DiagPlatformTest, WritesNoMoreThanTheBufferHolds) {
  const std::string name = kDefault;
  const int length = static_cast<int>(name.size());
  // Each size, and what the buffer then holds: as much of the name as fits
  // before the NUL; nothing at all for no buffer or a size below 1.
  for (int size = -1; size <= length + 2; ++size) {
    SCOPED_TRACE(size);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    const int result = QVX17Diag_GetPlatform(buffer, size);
    EXPECT_EQ(result, size > length ? QVX17DIAG_OK : QVX17DIAG_NAME_TOO_LONG);
    const int kept = size > 0 ? std::min(size - 1, length) : 0;
    if (size > 0) {
      EXPECT_EQ(std::string(buffer, static_cast<size_t>(kept)), name.substr(0, kept));
      EXPECT_EQ(buffer[kept], '\0');
    }
    // Nothing past the size the call was given.
    for (size_t i = size > 0 ? static_cast<size_t>(size) : 0; i < sizeof buffer; ++i) {
      EXPECT_EQ(buffer[i], 'x') << i;
    }
  }
  // No buffer: the result that a buffer of that size would give.
  EXPECT_EQ(QVX17Diag_GetPlatform(nullptr, 16), QVX17DIAG_OK);
  EXPECT_EQ(QVX17Diag_GetPlatform(nullptr, 0), QVX17DIAG_NAME_TOO_LONG);
  ASSERT_TRUE(SetEnv("QVX17_PLATFORM", "bad"));
  EXPECT_EQ(QVX17Diag_GetPlatform(nullptr, 16), QVX17DIAG_NO_PLATFORM);
  EXPECT_EQ(QVX17Diag_CountCards(nullptr, 16), QVX17DIAG_NO_PLATFORM);
  EXPECT_EQ(QVX17Diag_CheckCard(1, nullptr, -5), QVX17DIAG_NO_PLATFORM);
}

}  // namespace
