// A fixture base for tests that drive the device-access library in-process:
// the library's console wired to a scripted input and a captured output, so
// that the card prompt reads what the test types and every message can be
// compared byte for byte.
#ifndef QV_TESTS_CONSOLE_FIXTURE_H
#define QV_TESTS_CONSOLE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console.h"
#include "support/scratch_file.h"

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = ScratchFile();  // no answer scripted: the input ends at once
    out_ = ScratchFile();
    ASSERT_NE(in_, nullptr);
    ASSERT_NE(out_, nullptr);
    SetConsole(in_, out_);
  }

  void TearDown() override {
    SetConsole(nullptr, nullptr);
    if (in_ != nullptr) std::fclose(in_);
    if (out_ != nullptr) std::fclose(out_);
  }

  // What the user will type at the card prompt; without a call the input is
  // at its end at once.
  void Answer(const std::string &text) {
    std::fclose(in_);
    in_ = ScratchFile();
    ASSERT_NE(in_, nullptr);
    std::fwrite(text.data(), 1, text.size(), in_);
    std::rewind(in_);
    SetConsole(in_, out_);
  }

  // Everything the library printed so far; clears it.
  std::string Output() {
    std::string text = ScratchContents(out_);
    std::fclose(out_);
    out_ = ScratchFile();
    SetConsole(in_, out_);
    return text;
  }

  // What is still unread of the scripted input.
  std::string Unread() {
    std::string rest;
    int c;
    while ((c = std::fgetc(in_)) != EOF) rest.push_back(static_cast<char>(c));
    return rest;
  }

 private:
  FILE *in_ = nullptr;
  FILE *out_ = nullptr;
};

#endif
