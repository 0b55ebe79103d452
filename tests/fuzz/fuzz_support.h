// What every fuzz target shares: typed values read from the fuzzer's bytes,
// and a failure that stops the run at once with one line saying what differed.
//
// Each target defines LLVMFuzzerTestOneInput and checks every input against
// an expectation of its own, worked out in the target from the documented
// behaviour, never by calling the code under test for the answer. A mismatch
// aborts: libFuzzer then saves the input, and the corpus replay fails.
#ifndef QV_TESTS_FUZZ_SUPPORT_H
#define QV_TESTS_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace qvfuzz {

[[noreturn]] inline void Fail(const std::string &what) {
  std::fprintf(stderr, "fuzz expectation failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The message is only built when the check fails: inputs run by the
// thousand per second.
#define QVFUZZ_CHECK(condition, message)                    \
  do {                                                      \
    if (!(condition)) ::qvfuzz::Fail(std::string(message)); \
  } while (0)

// Text with its control characters and other bytes outside printable ASCII
// shown as \xNN, for messages.
inline std::string Shown(const std::string &text) {
  std::string shown;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && u != '\\') {
      shown += c;
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(u));
      shown += escaped;
    }
  }
  return shown;
}

// Fails unless `got` is `expected`, naming the first line where they part.
inline void CheckSameText(const std::string &got, const std::string &expected, const char *what) {
  if (got == expected) return;
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  const size_t lineStart = expected.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = lineStart == std::string::npos || at == 0 ? 0 : lineStart + 1;
  auto line = [from](const std::string &text) {
    return Shown(text.substr(from, text.find('\n', from) - from));
  };
  Fail(std::string(what) + " differs at byte " + std::to_string(at) + ": got \"" + line(got) +
       "\", expected \"" + line(expected) + "\"");
}

// The fuzzer's bytes, taken from the front. Once they are used up every read
// gives 0, so a decoder never has to check before it reads.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return size_ == 0; }
  size_t Left() const { return size_; }

  uint8_t Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  // Little-endian.
  uint16_t U16() {
    const uint8_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
  }
  uint64_t U64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(Byte()) << (8 * i);
    return v;
  }
  // Any int, its bits as given.
  int32_t I32() {
    const uint32_t bits = U32();
    int32_t v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // Any double, NaNs and infinities included: its bits as given.
  double Double() {
    const uint64_t bits = U64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

 private:
  const uint8_t *data_;
  size_t size_;
};

}  // namespace qvfuzz

#endif  // QV_TESTS_FUZZ_SUPPORT_H
