// The QVSIM_* environment variables: parsed by ParseSettings, which touches
// nothing, then applied to the world by ConfigureFromEnvironment.
#include "env_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "bus_model.h"
#include "messages.h"
#include "platform/formatted.h"
#include "platform/kernel_abi.h"
#include "platform/kernel_operations.h"
#include "platform/printable.h"
#include "trace.h"
#include "world.h"

namespace qvsim {

namespace detail {

namespace {

constexpr uint64_t kMaxAckPoll = 20;
constexpr uint64_t kMaxFailCount = 2147483647;  // the largest int: FailAt's count

// QVSIM_FAIL's names of what can fail: the open, the kernel operations by
// their words (platform/kernel_operations.h), the close, and "call" for a
// kernel call of any kind.
struct FailName {
  const char *name;
  std::optional<Op> op;
};

// clang-format off
constexpr FailName kFailNames[] = {
    {"open", Op::kOpen},
#define QVSIM_FAIL_NAME(name, code, record, member, word) {word, Op::k##name},
    QV_KERNEL_OPERATIONS(QVSIM_FAIL_NAME)
#undef QVSIM_FAIL_NAME
    {"close", Op::kClose},
    {"call", std::nullopt},
};
// clang-format on

// "open, version, ..., close or call": every name of kFailNames.
std::string FailNameList() {
  return platform::ChoiceList(kFailNames, [](const FailName &f) { return f.name; });
}

// A decimal number from 0 to `max`, digits only: no sign, no space, nothing
// after it. `end` bounds the text when it is not the end of the string.
bool ParseNumber(const char *text, const char *end, uint64_t max, uint64_t *value) {
  if (text == end || *text == '\0') return false;
  uint64_t n = 0;
  for (const char *p = text; p != end && *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (n > max) return false;  // stops long before n could overflow
  }
  *value = n;
  return true;
}

bool ParseNumber(const char *text, uint64_t max, uint64_t *value) {
  return ParseNumber(text, nullptr, max, value);
}

// Each Read* checks one value (null: not set) into `s`; false for a bad one.

bool ReadDriver(const char *v, Settings *s) {
  if (v == nullptr) return true;
  if (std::strcmp(v, "absent") == 0) {
    s->driverPresent = false;
    return true;
  }
  uint64_t n = 0;
  if (!ParseNumber(v, UINT32_MAX, &n)) return false;
  s->driverVersion = static_cast<uint32_t>(n);
  return true;
}

bool ReadCards(const char *v, Settings *s) {
  if (v == nullptr) return true;
  uint64_t n = 0;
  if (!ParseNumber(v, KD_MAX_PCI_CARDS, &n)) return false;
  s->cards = static_cast<uint32_t>(n);
  return true;
}

bool ReadSpace0(const char *v, Settings *s) {
  if (v == nullptr) return true;
  if (std::strcmp(v, "memory") == 0) {
    s->space0 = Space0::kMemory;
  } else if (std::strcmp(v, "io") == 0) {
    s->space0 = Space0::kIo;
  } else {
    return false;
  }
  return true;
}

bool ReadAck(const char *v, Settings *s) {
  if (v == nullptr) return true;
  uint64_t n = 0;
  if (std::strcmp(v, "never") == 0) {
    s->ack = 0;
  } else if (ParseNumber(v, kMaxAckPoll, &n) && n >= 1) {
    s->ack = static_cast<int>(n);
  } else {
    return false;
  }
  return true;
}

// One item of QVSIM_FAIL, [begin, end): <op>:<n>.
bool ReadFailure(const char *begin, const char *end, Settings *s) {
  const char *colon = static_cast<const char *>(std::memchr(begin, ':', end - begin));
  if (colon == nullptr) return false;
  const size_t nameLength = static_cast<size_t>(colon - begin);
  for (const auto &f : kFailNames) {
    if (std::strlen(f.name) != nameLength || std::strncmp(f.name, begin, nameLength) != 0) {
      continue;
    }
    uint64_t n = 0;
    if (!ParseNumber(colon + 1, end, kMaxFailCount, &n) || n < 1) return false;
    s->failures.push_back(FailureSetting{f.op, static_cast<int>(n)});
    return true;
  }
  return false;
}

// <op>:<n>[,<op>:<n>...]: no empty item, so no empty value and no comma at
// either end.
bool ReadFailures(const char *v, Settings *s) {
  if (v == nullptr) return true;
  const char *item = v;
  while (true) {
    const char *comma = std::strchr(item, ',');
    const char *end = comma != nullptr ? comma : item + std::strlen(item);
    if (!ReadFailure(item, end, s)) return false;
    if (comma == nullptr) return true;
    item = comma + 1;
  }
}

const struct {
  const char *name;
  bool (*read)(const char *value, Settings *s);
  const char *accepts;  // null for QVSIM_FAIL, whose words come from kFailNames
} kReaders[] = {
    {"QVSIM_DRIVER", ReadDriver, kAcceptsDriver},
    {"QVSIM_CARDS", ReadCards, kAcceptsCards},
    {"QVSIM_SPACE0", ReadSpace0, kAcceptsSpace0},
    {"QVSIM_ACK", ReadAck, kAcceptsAck},
    // kAcceptsFailures, with kFailNames
    {"QVSIM_FAIL", ReadFailures, nullptr},
};

// What the setting of `accepts` takes, in words.
std::string Accepted(const char *accepts) {
  if (accepts != nullptr) return accepts;
  return platform::Formatted(kAcceptsFailures, FailNameList().c_str());
}

}  // namespace

ParsedSettings ParseSettings(const SettingLookup &lookup) {
  ParsedSettings parsed;
  for (const auto &r : kReaders) {
    const char *value = lookup(r.name);
    if (!r.read(value, &parsed.settings)) {
      parsed.settings = Settings{};
      parsed.error = platform::Formatted(kMsgBadSetting, r.name, platform::Printable(value).c_str(),
                                         Accepted(r.accepts).c_str());
      return parsed;
    }
  }
  if (const char *trace = lookup("QVSIM_TRACE")) parsed.settings.trace = trace;
  parsed.ok = true;
  return parsed;
}

}  // namespace detail

namespace {

// Who the world is made for. A program's world (its first open) takes every
// setting. A diagnosis library's (PlatformDiagnosis::setUp) takes the
// driver, the cards and the acknowledge: the machine it describes. It makes
// no trace, which belongs to the program's own world and would be
// truncated; and it injects no fault, since QVSIM_FAIL counts the calls of
// the program's world, which the diagnosis neither makes nor sees.
enum class Use { kProgram, kDiagnosis };

// Sets the world up from the environment; a bad value is said on `notes`.
bool Configure(Use use, std::FILE *notes) {
  detail::ResetWorld(false);  // nothing in a process reads the records
  detail::World &w = detail::W();
  const detail::ParsedSettings parsed =
      detail::ParseSettings([](const char *name) -> const char * { return std::getenv(name); });
  // Every value is checked before the trace file is made, so that a bad
  // setting leaves no file behind.
  if (!parsed.ok) {
    std::fputs(parsed.error.c_str(), notes);
    w.badSetting = true;
    return false;
  }
  const detail::Settings &s = parsed.settings;
  if (use == Use::kProgram && s.trace.has_value()) {
    std::string reason;
    if (!detail::TraceOpen(*s.trace, &reason)) {
      std::fprintf(notes, detail::kMsgTraceNotCreated,
                   platform::Printable(s.trace->c_str()).c_str(), reason.c_str());
      w.badSetting = true;
      return false;
    }
  }
  w.driverPresent = s.driverPresent;
  w.driverVersion = s.driverVersion;
  w.defaultAck = s.ack;
  std::vector<CardSpec> cards;
  for (uint32_t i = 0; i < s.cards; ++i)
    cards.push_back(DefaultCard(s.space0, static_cast<int>(i)));
  detail::PlaceCards(std::move(cards), false);
  if (use == Use::kDiagnosis) return true;
  for (const detail::FailureSetting &f : s.failures) {
    if (f.op.has_value()) {
      FailAt(*f.op, f.n);
    } else {
      FailAtCall(f.n);
    }
  }
  return true;
}

}  // namespace

bool ConfigureFromEnvironment() {
  return Configure(Use::kProgram, stderr);
}

namespace detail {

void SetUpForDiagnosis(std::FILE *notes) {
  // The world keeps no stream: a bad value is said while it is made.
  if (notes != nullptr) Configure(Use::kDiagnosis, notes);
}

}  // namespace detail

}  // namespace qvsim
