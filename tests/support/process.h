// Running a program of the project as a user would: its own process, an
// environment of our choosing, a scripted standard input.
#ifndef QV_TESTS_PROCESS_H
#define QV_TESTS_PROCESS_H

#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
  int exitStatus = -1;  // the program's exit status; -1 when it did not exit normally
  std::string out;      // standard output
  std::string err;      // standard error
};

// Runs `program` with no arguments in this process's environment with every
// QVSIM_* variable removed (so the test's own environment cannot leak in) and
// the variables of `env` added.
ProcessResult RunProgram(const std::string &program,
                         const std::vector<std::pair<std::string, std::string>> &env,
                         const std::string &input = "");

// A fresh path under the system's temporary folder, unique in this process.
std::string TempPath(const std::string &stem);

std::string ReadFile(const std::string &path);

#endif
