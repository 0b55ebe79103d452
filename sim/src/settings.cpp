// The QVSIM_* environment variables: how a program run as a process (which
// has no test to call the in-process API) sets up its simulated world.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel_interface.h"
#include "pci.h"
#include "platform/printable.h"
#include "sim/sim.h"
#include "trace.h"
#include "world.h"

namespace qvsim {

namespace detail {

namespace {

struct Settings {
  bool driverPresent = true;
  uint32_t driverVersion = 505;
  uint32_t cards = 1;
  Space0 space0 = Space0::Memory;
  int ack = 1;
  const char *trace = nullptr;
};

constexpr uint32_t kMaxAckPoll = 20;

// A decimal number from 0 to `max`, digits only: no sign, no space, nothing
// after it.
bool ParseNumber(const char *text, uint64_t max, uint64_t *value) {
  if (*text == '\0') return false;
  uint64_t n = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (n > max) return false;  // stops long before n could overflow
  }
  *value = n;
  return true;
}

bool Reject(const char *name, const char *value, const char *accepted) {
  std::fprintf(stderr, "qvsim: %s=%s: expected %s\n", name, value, accepted);
  return false;
}

bool ReadDriver(Settings *s) {
  const char *v = std::getenv("QVSIM_DRIVER");
  if (v == nullptr) return true;
  if (std::strcmp(v, "absent") == 0) {
    s->driverPresent = false;
    return true;
  }
  uint64_t n = 0;
  if (!ParseNumber(v, UINT32_MAX, &n)) {
    return Reject("QVSIM_DRIVER", v, "absent or a version number from 0 to 4294967295");
  }
  s->driverVersion = static_cast<uint32_t>(n);
  return true;
}

bool ReadCards(Settings *s) {
  const char *v = std::getenv("QVSIM_CARDS");
  if (v == nullptr) return true;
  uint64_t n = 0;
  if (!ParseNumber(v, KD_MAX_PCI_CARDS, &n)) {
    return Reject("QVSIM_CARDS", v, "a number from 0 to 30");
  }
  s->cards = static_cast<uint32_t>(n);
  return true;
}

bool ReadSpace0(Settings *s) {
  const char *v = std::getenv("QVSIM_SPACE0");
  if (v == nullptr) return true;
  if (std::strcmp(v, "memory") == 0) {
    s->space0 = Space0::Memory;
  } else if (std::strcmp(v, "io") == 0) {
    s->space0 = Space0::Io;
  } else {
    return Reject("QVSIM_SPACE0", v, "memory or io");
  }
  return true;
}

bool ReadAck(Settings *s) {
  const char *v = std::getenv("QVSIM_ACK");
  if (v == nullptr) return true;
  uint64_t n = 0;
  if (std::strcmp(v, "never") == 0) {
    s->ack = 0;
  } else if (ParseNumber(v, kMaxAckPoll, &n) && n >= 1) {
    s->ack = static_cast<int>(n);
  } else {
    return Reject("QVSIM_ACK", v, "never or a poll from 1 to 20");
  }
  return true;
}

bool OpenTrace(const Settings &s) {
  if (s.trace == nullptr) return true;
  std::string reason;
  if (TraceOpen(s.trace, &reason)) return true;
  std::fprintf(stderr, "qvsim: QVSIM_TRACE=%s: expected a file that can be created (%s)\n",
               platform::Printable(s.trace).c_str(), reason.c_str());
  return false;
}

}  // namespace

}  // namespace detail

bool ConfigureFromEnvironment() {
  detail::ResetWorld(false);  // nothing in a process reads the records
  detail::World &w = detail::W();
  detail::Settings s;
  s.trace = std::getenv("QVSIM_TRACE");
  // Every value is checked before the trace file is made, so that a bad
  // setting leaves no file behind.
  const bool good = detail::ReadDriver(&s) && detail::ReadCards(&s) && detail::ReadSpace0(&s) &&
                    detail::ReadAck(&s) && detail::OpenTrace(s);
  if (!good) {
    w.badSetting = true;
    return false;
  }
  w.driverPresent = s.driverPresent;
  w.driverVersion = s.driverVersion;
  w.defaultAck = s.ack;
  std::vector<CardSpec> cards;
  for (uint32_t i = 0; i < s.cards; ++i)
    cards.push_back(DefaultCard(s.space0, static_cast<int>(i)));
  detail::PlaceCards(std::move(cards), false);
  return true;
}

}  // namespace qvsim
