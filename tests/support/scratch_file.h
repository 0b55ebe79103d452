// A scratch file for a test's console input or output.
#ifndef QV_TESTS_SCRATCH_FILE_H
#define QV_TESTS_SCRATCH_FILE_H

#include <cstdio>

#include "support/process.h"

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

#endif
