// Setting and clearing this process's environment variables on every system
// the tests run on.
#ifndef QV_TESTS_ENVIRONMENT_H
#define QV_TESTS_ENVIRONMENT_H

#include <stdlib.h>

// Sets `name` to `value`; true when it was set. On Windows a variable cannot
// hold the empty string: setting one to "" removes it.
inline bool SetEnv(const char *name, const char *value) {
#ifdef _WIN32
  return _putenv_s(name, value) == 0;
#else
  return setenv(name, value, 1) == 0;
#endif
}

// Removes `name` from the environment; true when it is gone.
inline bool UnsetEnv(const char *name) {
#ifdef _WIN32
  return _putenv_s(name, "") == 0;
#else
  return unsetenv(name) == 0;
#endif
}

#endif  // QV_TESTS_ENVIRONMENT_H
