// The QVSIM_* settings through which a program run as a process (which has
// no test to call the in-process API) sets up its simulated world.
//
// Parsing is kept apart from everything it leads to: ParseSettings only reads
// values through the lookup it is given and returns either the settings or
// the one line that says what is wrong, so it can be run on any input, as
// often as wanted. ConfigureFromEnvironment (sim.h) feeds it the environment,
// then makes the trace file and sets the world up.
#ifndef QV_SIM_ENV_SETTINGS_H
#define QV_SIM_ENV_SETTINGS_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace qvsim::detail {

// One fault of QVSIM_FAIL: the n-th call of `op`, or with no op the n-th
// kernel call of any kind (FailAt and FailAtCall in-process).
struct FailureSetting {
  std::optional<Op> op;
  int n = 1;
  bool operator==(const FailureSetting &) const = default;
};

struct Settings {
  bool driverPresent = true;
  uint32_t driverVersion = 505;
  uint32_t cards = 1;
  Space0 space0 = Space0::kMemory;
  int ack = 1;                       // the poll that answers; 0 for never
  std::optional<std::string> trace;  // the trace file's path, when one is asked for
  std::vector<FailureSetting> failures;
  bool operator==(const Settings &) const = default;
};

// The value of the setting `name`, or null when it is not set.
using SettingLookup = std::function<const char *(const char *name)>;

struct ParsedSettings {
  bool ok = false;
  Settings settings;  // when ok
  // When not ok: the line to print on standard error for the first bad
  // value, "qvsim: NAME=value: expected ...\n", with control characters in
  // the value shown as \xNN so that it stays one line.
  std::string error;
};

ParsedSettings ParseSettings(const SettingLookup &lookup);

// The simulator's PlatformDiagnosis::setUp: the world made afresh from the
// QVSIM_* settings as ConfigureFromEnvironment makes it, but with no trace
// file (QVSIM_TRACE is never opened, so never truncated) and no injected
// fault (QVSIM_FAIL); a bad value's line goes to `notes`. Null does
// nothing.
void SetUpForDiagnosis(std::FILE *notes);

}  // namespace qvsim::detail

#endif  // QV_SIM_ENV_SETTINGS_H
