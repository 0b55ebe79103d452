/*
 * Runs a program in a child process and collects its exit status and output. RunProgram() prepares
 * the files and the environment before the fork, waits for the child, then reads the results back
 * and deletes the files.
 */
#include "process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

namespace {

std::string WriteTemp(const std::string &stem, const std::string &content) {
  const std::string path = TempPath(stem);
  // The temporary stream is destroyed at the end of this statement, so the content is flushed
  // before the child opens the file.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

}  // namespace

// Only makes up a name, such as /tmp/qv-4242-1-stdin, and creates nothing.
std::string TempPath(const std::string &stem) {
  static int counter = 0;
  const char *dir = std::getenv("TMPDIR");
  std::ostringstream path;
  path << (dir != nullptr && *dir != '\0' ? dir : "/tmp") << "/qv-" << getpid() << "-" << ++counter
       << "-" << stem;
  return path.str();
}

// A file that cannot be opened reads as empty text.
std::string ReadFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

ProcessResult RunProgram(const std::string &program,
                         const std::vector<std::pair<std::string, std::string>> &env,
                         const std::string &input) {
  // Standard input, output and error all go through files: no pipe can fill
  // up and stall either side.
  const std::string inPath = WriteTemp("stdin", input);
  const std::string outPath = TempPath("stdout");
  const std::string errPath = TempPath("stderr");

  std::vector<std::string> strings;
  for (char **e = environ; *e != nullptr; ++e) {
    // Filtered before `env` is added, so the caller can still pass QVSIM_ variables of its own.
    if (std::strncmp(*e, "QVSIM_", 6) != 0) strings.emplace_back(*e);
  }
  for (const auto &[name, value] : env) strings.push_back(name + "=" + value);
  std::vector<char *> envp;
  // Pointers are taken only once `strings` is complete, since growing it could move the text.
  for (std::string &s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  ProcessResult result;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit() skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    execve(program.c_str(), argv, envp.data());
    // Reached only if execve() failed; the caller sees 127.
    _exit(127);
  }
  if (pid > 0) {
    int status = 0;
    // A child killed by a signal, like a failed fork, leaves exitStatus at -1.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      result.exitStatus = WEXITSTATUS(status);
    }
  }
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  std::remove(inPath.c_str());
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}
