// A scratch file for a test's console input or output.
#ifndef QV_TESTS_SCRATCH_FILE_H
#define QV_TESTS_SCRATCH_FILE_H

#include <cstdio>
#include <string>

#include "support/child_process.h"

// A scratch file that is gone once it is closed. Windows' tmpfile() makes its
// files in the root folder under names that test processes running at the
// same time share, so there the file gets a name of this process's own and
// the C runtime deletes it on close ("D").
inline std::FILE *ScratchFile() {
#ifdef _WIN32
  return std::fopen(TempPath("console").c_str(), "w+bD");
#else
  return std::tmpfile();
#endif
}

// Everything written to `file` so far, read from its start.
inline std::string ScratchContents(std::FILE *file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

#endif
