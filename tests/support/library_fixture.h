// A fixture for tests of the device-access library on the simulated
// platform: a fresh simulated world, and the library's console wired to a
// scripted input and a captured output.
#ifndef QV_TESTS_LIBRARY_FIXTURE_H
#define QV_TESTS_LIBRARY_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "QVX17HW.h"
#include "console.h"
#include "platform/backend.h"
#include "sim/sim.h"
#include "support/process.h"
#include "support/scratch_file.h"

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVX17HW_Close();  // nothing held from an earlier test in this process
    // The simulated platform on every system, whatever QVX17_PLATFORM says
    // (on Windows the default is the real driver).
    ASSERT_EQ(PlatformSelect("sim"), 1);
    qvsim::Reset();
    in_ = ScratchFile();  // no answer scripted: the input ends at once
    out_ = ScratchFile();
    ASSERT_NE(in_, nullptr);
    ASSERT_NE(out_, nullptr);
    SetConsole(in_, out_);
  }

  void TearDown() override {
    QVX17HW_Close();
    SetConsole(nullptr, nullptr);
    std::fclose(in_);
    std::fclose(out_);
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

  // Nothing held, registered, mapped or left open, and no bad close.
  static void ExpectNothingHeld() {
    const qvsim::Counters c = qvsim::GetCounters();
    EXPECT_EQ(c.openHandles, 0);
    EXPECT_EQ(c.registrations, 0);
    EXPECT_EQ(c.mappings, 0);
    EXPECT_EQ(c.badCloses, 0);
  }

 private:
  FILE *in_ = nullptr;
  FILE *out_ = nullptr;
};

#endif
