// The QVSIM_* settings: what a program run on the simulated board is told
// through its environment. The input is a set of values, any bytes at all.
//
// Input: up to six fields separated by NUL bytes, one per setting in the
// order QVSIM_DRIVER, QVSIM_CARDS, QVSIM_SPACE0, QVSIM_ACK, QVSIM_FAIL,
// QVSIM_TRACE. A field that starts with '=' sets its variable to the rest of
// the field; any other field, and a field the input does not reach, leaves
// it unset (an environment value can hold no NUL, but can be empty).
//
// Checked for every input, against the rules read again here from the
// settings' documentation:
//  - the values are judged in that order, and the first bad one is the one
//    line "qvsim: NAME=value: expected ...\n", with each control character
//    of the value (below 0x20, and 0x7F) shown as \xNN;
//  - otherwise every value lands in the settings as documented, the faults of
//    QVSIM_FAIL in the order given, and the trace path as it stands;
//  - the parser asks for nothing but the six names.
#include <string>
#include <vector>

#include "env_settings.h"
#include "fuzz_support.h"

namespace {

using qvsim::Op;
using qvsim::detail::FailureSetting;
using qvsim::detail::ParsedSettings;
using qvsim::detail::Settings;

constexpr int kSettingCount = 6;
const char *const kNames[kSettingCount] = {"QVSIM_DRIVER", "QVSIM_CARDS", "QVSIM_SPACE0",
                                           "QVSIM_ACK",    "QVSIM_FAIL",  "QVSIM_TRACE"};

struct Value {
  bool set = false;
  std::string text;
};

// A decimal number of digits alone, from `least` to `most` (both below
// 10^10), or -1. Judged on the text, so any number of digits is safe.
long long Number(const std::string &text, long long least, long long most) {
  if (text.empty()) return -1;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
  }
  const size_t first = text.find_first_not_of('0');
  if (first == std::string::npos) return least <= 0 ? 0 : -1;
  const std::string digits = text.substr(first);
  if (digits.size() > 10) return -1;
  long long n = 0;
  for (const char c : digits) n = n * 10 + (c - '0');
  return n >= least && n <= most ? n : -1;
}

std::string Escaped(const std::string &value) {
  std::string shown;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      static const char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[u >> 4];
      shown += kHex[u & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

struct Expected {
  bool ok = true;
  std::string error;
  Settings settings;
};

bool ReadFailItem(const std::string &item, std::vector<FailureSetting> *failures) {
  const size_t colon = item.find(':');
  if (colon == std::string::npos) return false;
  const std::string name = item.substr(0, colon);
  const long long n = Number(item.substr(colon + 1), 1, 2147483647);
  if (n < 0) return false;
  static const struct {
    const char *name;
    int op;  // -1: any kernel call
  } kOps[] = {{"open", static_cast<int>(Op::kOpen)},
              {"version", static_cast<int>(Op::kVersion)},
              {"scan", static_cast<int>(Op::kPciScan)},
              {"cardinfo", static_cast<int>(Op::kCardInfo)},
              {"register", static_cast<int>(Op::kCardRegister)},
              {"unregister", static_cast<int>(Op::kCardUnregister)},
              {"config", static_cast<int>(Op::kConfigRead)},
              {"transfer", static_cast<int>(Op::kTransfer)},
              {"close", static_cast<int>(Op::kClose)},
              {"call", -1}};
  for (const auto &o : kOps) {
    if (name != o.name) continue;
    FailureSetting f;
    if (o.op >= 0) f.op = static_cast<Op>(o.op);
    f.n = static_cast<int>(n);
    failures->push_back(f);
    return true;
  }
  return false;
}

// Whether the value of setting `index` is good, recorded into `s`.
bool Judge(int index, const std::string &v, Settings *s) {
  switch (index) {
    case 0: {
      if (v == "absent") {
        s->driverPresent = false;
        return true;
      }
      const long long n = Number(v, 0, 4294967295LL);
      if (n < 0) return false;
      s->driverVersion = static_cast<uint32_t>(n);
      return true;
    }
    case 1: {
      const long long n = Number(v, 0, 30);
      if (n < 0) return false;
      s->cards = static_cast<uint32_t>(n);
      return true;
    }
    case 2:
      if (v == "memory") s->space0 = qvsim::Space0::kMemory;
      if (v == "io") s->space0 = qvsim::Space0::kIo;
      return v == "memory" || v == "io";
    case 3: {
      if (v == "never") {
        s->ack = 0;
        return true;
      }
      const long long n = Number(v, 1, 20);
      if (n < 0) return false;
      s->ack = static_cast<int>(n);
      return true;
    }
    case 4: {
      // Items between commas, none of them empty.
      size_t from = 0;
      while (true) {
        const size_t comma = v.find(',', from);
        const std::string item = v.substr(from, comma == std::string::npos ? comma : comma - from);
        if (!ReadFailItem(item, &s->failures)) return false;
        if (comma == std::string::npos) return true;
        from = comma + 1;
      }
    }
    default:
      s->trace = v;
      return true;
  }
}

const char *const kAccepted[kSettingCount - 1] = {
    "absent or a version number from 0 to 4294967295",
    "a number from 0 to 30",
    "memory or io",
    "never or a poll from 1 to 20",
    ("<op>:<n>[,<op>:<n>...] with <op> one of open, version, scan, cardinfo, register, "
     "unregister, config, transfer, close or call, and <n> from 1 to 2147483647"),
};

Expected Expect(const Value (&values)[kSettingCount]) {
  Expected e;
  for (int i = 0; i < kSettingCount; ++i) {
    if (!values[i].set) continue;
    if (!Judge(i, values[i].text, &e.settings)) {
      e.ok = false;
      e.error = std::string("qvsim: ") + kNames[i] + "=" + Escaped(values[i].text) + ": expected " +
                kAccepted[i] + "\n";
      return e;
    }
  }
  return e;
}

std::string Describe(const Settings &s) {
  std::string d = "driver " + std::string(s.driverPresent ? "present" : "absent") + " version " +
                  std::to_string(s.driverVersion) + ", cards " + std::to_string(s.cards) +
                  ", space0 " + (s.space0 == qvsim::Space0::kIo ? "io" : "memory") + ", ack " +
                  std::to_string(s.ack) + ", trace " +
                  (s.trace.has_value() ? "\"" + qvfuzz::Shown(*s.trace) + "\"" : "none") +
                  ", faults";
  for (const FailureSetting &f : s.failures) {
    d += " " + (f.op.has_value() ? std::to_string(static_cast<int>(*f.op)) : std::string("call")) +
         ":" + std::to_string(f.n);
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Value values[kSettingCount];
  size_t at = 0;
  for (int i = 0; i < kSettingCount && at <= size; ++i) {
    size_t end = at;
    while (end < size && data[end] != 0) ++end;
    if (end > at && data[at] == '=') {
      values[i].set = true;
      values[i].text.assign(reinterpret_cast<const char *>(data) + at + 1, end - at - 1);
    }
    at = end + 1;
  }

  bool strangeName = false;
  const ParsedSettings parsed = qvsim::detail::ParseSettings([&](const char *name) -> const char * {
    for (int i = 0; i < kSettingCount; ++i) {
      if (std::strcmp(name, kNames[i]) == 0)
        return values[i].set ? values[i].text.c_str() : nullptr;
    }
    strangeName = true;
    return nullptr;
  });
  QVFUZZ_CHECK(!strangeName, "the parser asked for a name that is no setting");

  const Expected expected = Expect(values);
  QVFUZZ_CHECK(parsed.ok == expected.ok,
               std::string("accepted ") + (parsed.ok ? "yes" : "no") + ", expected " +
                   (expected.ok ? "yes" : "no: " + qvfuzz::Shown(expected.error)));
  if (expected.ok) {
    QVFUZZ_CHECK(
        parsed.settings == expected.settings,
        "settings " + Describe(parsed.settings) + ", expected " + Describe(expected.settings));
  } else {
    qvfuzz::CheckSameText(parsed.error, expected.error, "the message");
  }
  return 0;
}
