// Settings come from the environment, where a value can hold anything: a
// message that quotes one must still be a single line on standard error.
// Shared by the platform choice and the simulator's settings (C++ only),
// as is the list of what a setting accepts.
#ifndef QV_PLATFORM_PRINTABLE_H
#define QV_PLATFORM_PRINTABLE_H

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>

namespace platform {

// The value as it can be shown on one line: each control character (below
// 0x20, and 0x7F) as \xNN in lower-case hex, everything else as it is.
inline std::string Printable(const char *value) {
  std::string text;
  for (const char *p = value; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
      text += escaped;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

// What a setting accepts, for its message: the name of each of `items`
// (`name(item)`), as "a", "a or b", "a, b or c".
template <class Items, class Name>
std::string ChoiceList(const Items &items, Name name) {
  std::string text;
  const size_t n = std::size(items);
  size_t i = 0;
  for (const auto &item : items) {
    if (i > 0) text += i + 1 == n ? " or " : ", ";
    text += name(item);
    ++i;
  }
  return text;
}

}  // namespace platform

#endif  // QV_PLATFORM_PRINTABLE_H
