#include "child_process.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef _WIN32
extern char **environ;
#endif

namespace {

using Variables = std::vector<std::pair<std::string, std::string>>;

std::string WriteTemp(const std::string &stem, const std::string &content) {
  const std::string path = TempPath(stem);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Environment variable names are compared without regard to case on Windows
// (Path and PATH are one variable) and exactly elsewhere.
char NameChar(char c) {
#ifdef _WIN32
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
#else
  return c;
#endif
}

bool NameStartsWith(const std::string &entry, const char *prefix) {
  const size_t n = std::strlen(prefix);
  if (entry.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (NameChar(entry[i]) != NameChar(prefix[i])) return false;
  }
  return true;
}

// The name of a NAME=value entry. On Windows the system keeps a few hidden
// entries of the form "=C:=C:\folder" (the current folder of each drive):
// their name starts with the '=' and runs to the second one.
std::string NameOf(const std::string &entry) {
  const size_t equals = entry.find('=', 1);
  return entry.substr(0, equals);
}

bool SameName(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return NameChar(x) == NameChar(y);
         });
}

// The child's environment as NAME=value entries: this process's, less the
// settings of the simulator (QVSIM_*) and of the platform (QVX17_*) and less
// anything `env` sets again, then `env`.
std::vector<std::string> ChildEnvironment(const std::vector<std::string> &inherited,
                                          const Variables &env) {
  std::vector<std::string> entries;
  for (const std::string &entry : inherited) {
    if (NameStartsWith(entry, "QVSIM_") || NameStartsWith(entry, "QVX17_")) continue;
    const std::string name = NameOf(entry);
    const bool replaced = std::any_of(env.begin(), env.end(),
                                      [&](const auto &var) { return SameName(var.first, name); });
    if (!replaced) entries.push_back(entry);
  }
  for (const auto &[name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

#ifdef _WIN32

// What the C runtime's _getpid gives too; its header, <process.h>, is not
// used because this folder's process.h takes its place wherever the tests'
// support folder is on the include path.
int CurrentProcessId() {
  return static_cast<int>(GetCurrentProcessId());
}

std::string TempPath(const std::string &stem) {
  static int counter = 0;
  char dir[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathA(sizeof dir, dir);  // ends in a backslash
  std::ostringstream path;
  path << (length > 0 && length < sizeof dir ? dir : ".\\") << "qv-" << CurrentProcessId() << "-"
       << ++counter << "-" << stem;
  return path.str();
}

#else

int CurrentProcessId() {
  return static_cast<int>(getpid());
}

std::string TempPath(const std::string &stem) {
  static int counter = 0;
  const char *dir = std::getenv("TMPDIR");
  std::ostringstream path;
  path << (dir != nullptr && *dir != '\0' ? dir : "/tmp") << "/qv-" << CurrentProcessId() << "-"
       << ++counter << "-" << stem;
  return path.str();
}

#endif

std::string ReadFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::string NativeText(const std::string &text) {
#ifdef _WIN32
  std::string native;
  for (char c : text) {
    if (c == '\n') native += '\r';
    native += c;
  }
  return native;
#else
  return text;
#endif
}

#ifdef _WIN32

namespace {

std::vector<std::string> InheritedEnvironment() {
  std::vector<std::string> entries;
  char *block = GetEnvironmentStringsA();
  if (block == nullptr) return entries;
  for (const char *e = block; *e != '\0'; e += std::strlen(e) + 1) entries.emplace_back(e);
  FreeEnvironmentStringsA(block);
  return entries;
}

// Windows expects the block sorted by name without regard to case, and each
// entry ended by a NUL with one more NUL after the last.
std::string EnvironmentBlock(std::vector<std::string> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const std::string &a, const std::string &b) {
    const std::string na = NameOf(a);
    const std::string nb = NameOf(b);
    return std::lexicographical_compare(
        na.begin(), na.end(), nb.begin(), nb.end(), [](char x, char y) {
          return static_cast<unsigned char>(NameChar(x)) < static_cast<unsigned char>(NameChar(y));
        });
  });
  std::string block;
  for (const std::string &entry : entries) {
    block += entry;
    block += '\0';
  }
  if (entries.empty()) block += '\0';
  block += '\0';
  return block;
}

// `arg` as one argument of a command line, read back whole by the C
// runtime's parser: in quotes, each quote escaped, and each run of
// backslashes doubled where a quote (or the closing one) follows it.
std::string QuotedArgument(const std::string &arg) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

// A handle the child can inherit, or INVALID_HANDLE_VALUE.
HANDLE OpenInheritable(const std::string &path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ProcessResult RunProgram(const std::string &program, const Variables &env, const std::string &input,
                         const std::vector<std::string> &args) {
  // Standard input, output and error all go through files: no pipe can fill
  // up and stall either side.
  const std::string inPath = WriteTemp("stdin", input);
  const std::string outPath = TempPath("stdout");
  const std::string errPath = TempPath("stderr");

  std::string environment = EnvironmentBlock(ChildEnvironment(InheritedEnvironment(), env));
  std::string commandLine = "\"" + program + "\"";
  for (const std::string &arg : args) commandLine += " " + QuotedArgument(arg);

  ProcessResult result;
  std::string failure;
  HANDLE in = OpenInheritable(inPath, GENERIC_READ, OPEN_EXISTING);
  HANDLE out = OpenInheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = OpenInheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
    failure = "cannot open the files of standard input, output and error: error " +
              std::to_string(GetLastError());
  } else {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION child{};
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, environment.data(),
                       nullptr, &startup, &child)) {
      DWORD code = 0;
      if (WaitForSingleObject(child.hProcess, INFINITE) == WAIT_OBJECT_0 &&
          GetExitCodeProcess(child.hProcess, &code)) {
        result.exitStatus = static_cast<int>(code);
      }
      CloseHandle(child.hThread);
      CloseHandle(child.hProcess);
    } else {
      failure = "cannot run " + program + ": error " + std::to_string(GetLastError());
    }
  }
  for (HANDLE h : {in, out, err}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }

  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  if (!failure.empty()) {
    result.exitStatus = kExitNotStarted;
    result.err += failure + "\n";
  }
  std::remove(inPath.c_str());
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

#else

ProcessResult RunProgram(const std::string &program, const Variables &env, const std::string &input,
                         const std::vector<std::string> &args) {
  // Standard input, output and error all go through files: no pipe can fill
  // up and stall either side.
  const std::string inPath = WriteTemp("stdin", input);
  const std::string outPath = TempPath("stdout");
  const std::string errPath = TempPath("stderr");

  std::vector<std::string> inherited;
  for (char **e = environ; *e != nullptr; ++e) inherited.emplace_back(*e);
  std::vector<std::string> strings = ChildEnvironment(inherited, env);
  std::vector<char *> envp;
  for (std::string &s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char *> argv = {const_cast<char *>(program.c_str())};
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  // Made before the fork: the child only writes it out.
  const std::string notRun = "cannot run " + program + "\n";

  ProcessResult result;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(program.c_str(), argv.data(), envp.data());
    [[maybe_unused]] const ssize_t said = write(2, notRun.data(), notRun.size());
    _exit(kExitNotStarted);
  }
  if (pid > 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      result.exitStatus = WEXITSTATUS(status);
    }
  }
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  if (pid < 0) {
    result.exitStatus = kExitNotStarted;
    result.err += "cannot start a process for " + program + "\n";
  }
  std::remove(inPath.c_str());
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

#endif
