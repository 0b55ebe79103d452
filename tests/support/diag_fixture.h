// A fixture for tests of the diagnosis library qvx17diag, loaded as a
// program loads it, beside QVX17HW: none of the settings that the library
// reads is left from the environment the tests were started in, and each of
// its questions is asked with a buffer of the test's own.
#ifndef QV_TESTS_DIAG_FIXTURE_H
#define QV_TESTS_DIAG_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "qvx17diag.h"
#include "support/environment.h"

// What one question answered: its result and the text of its buffer.
struct DiagAnswer {
  int result;
  std::string text;
};

inline bool operator==(const DiagAnswer &a, const DiagAnswer &b) {
  return a.result == b.result && a.text == b.text;
}

inline std::ostream &operator<<(std::ostream &out, const DiagAnswer &a) {
  return out << a.result << " \"" << a.text << "\"";
}

class DiagTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }

  static void Clear() {
    for (const char *name :
         {"QVX17_PLATFORM", "QVX17_CARD", "QVX17_SYSFS_ROOT", "QVX17_LOCK_DIR", "QVSIM_DRIVER",
          "QVSIM_CARDS", "QVSIM_SPACE0", "QVSIM_ACK", "QVSIM_FAIL", "QVSIM_TRACE"}) {
      UnsetEnv(name);
    }
  }

  // The buffer is filled beforehand, so that an answer that writes no NUL
  // would show.
  static DiagAnswer Platform() {
    char name[64];
    std::memset(name, 'x', sizeof name);
    const int result = QVX17Diag_GetPlatform(name, sizeof name);
    return {result, std::string(name, strnlen(name, sizeof name))};
  }
  static DiagAnswer Count() {
    char message[1024];
    std::memset(message, 'x', sizeof message);
    const int result = QVX17Diag_CountCards(message, sizeof message);
    return {result, std::string(message, strnlen(message, sizeof message))};
  }
  static DiagAnswer Check(int card) {
    char message[1024];
    std::memset(message, 'x', sizeof message);
    const int result = QVX17Diag_CheckCard(card, message, sizeof message);
    return {result, std::string(message, strnlen(message, sizeof message))};
  }
};

// Asks `ask` with standard output and error caught: the answer, and
// whatever reached either.
template <class F>
std::pair<DiagAnswer, std::string> Quietly(F ask) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const DiagAnswer answer = ask();
  std::string printed = testing::internal::GetCapturedStdout();
  printed += testing::internal::GetCapturedStderr();
  return {answer, printed};
}

#endif
