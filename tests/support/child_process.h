// Running a program of the project as a user would: its own process, an
// environment of our choosing, a scripted standard input.
#ifndef QV_TESTS_CHILD_PROCESS_H
#define QV_TESTS_CHILD_PROCESS_H

#include <string>
#include <utility>
#include <vector>

// The exit status a program that returns -1 (or -2) from main is seen to
// have: the whole 32-bit code on Windows, only its low byte elsewhere.
#ifdef _WIN32
inline constexpr int kExitMinusOne = -1;
inline constexpr int kExitMinusTwo = -2;
#else
inline constexpr int kExitMinusOne = 255;
inline constexpr int kExitMinusTwo = 254;
#endif

// What the build offers for QVX17_PLATFORM, as the message about a value
// it does not offer names it.
#if defined(_WIN32)
inline constexpr char kOfferedPlatforms[] = "driver or sim";
#elif defined(__linux__)
inline constexpr char kOfferedPlatforms[] = "sim or pci";
#else
inline constexpr char kOfferedPlatforms[] = "sim";
#endif

// The exit status given when the program could not be started at all (as a
// POSIX shell gives it); the reason is then on `err`.
inline constexpr int kExitNotStarted = 127;

struct ProcessResult {
  // The program's exit status as the system reports it: on Windows the exit
  // code (so -1 is -1), elsewhere the low byte of it (so -1 is 255), and -1
  // when the program did not exit normally (killed by a signal).
  int exitStatus = -1;
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error, byte for byte
};

// Runs `program` with the arguments `args` (none by default) in this
// process's environment with every QVSIM_* and QVX17_* variable removed (so
// the test's own environment cannot leak in) and the variables of `env`
// added.
ProcessResult RunProgram(const std::string &program,
                         const std::vector<std::pair<std::string, std::string>> &env,
                         const std::string &input = "", const std::vector<std::string> &args = {});

// This process's id.
int CurrentProcessId();

// A fresh path under the system's temporary folder, unique in this process.
std::string TempPath(const std::string &stem);

std::string ReadFile(const std::string &path);

// The bytes a program writes for `text` through a stream in text mode, as
// standard output and error are: Windows' C runtime ends each line in CR LF,
// other systems write the text as it is.
std::string NativeText(const std::string &text);

#endif
