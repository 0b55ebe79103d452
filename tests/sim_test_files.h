// Files for the simulator's settings and trace tests.
#ifndef QV_TESTS_SIM_TEST_FILES_H
#define QV_TESTS_SIM_TEST_FILES_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/process.h"

namespace simtest {

// A file name in the test temporary directory that no other process running
// the same tests at the same time uses.
inline std::string TempPath(const std::string &name) {
  return ::testing::TempDir() + "qvsim-" + std::to_string(::CurrentProcessId()) + "-" + name;
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace simtest

#endif  // QV_TESTS_SIM_TEST_FILES_H
