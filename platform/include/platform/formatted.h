// A message's text from its format, for the messages that are kept as one
// constant each and said later or through a function that takes a string
// (C++ only).
#ifndef QV_PLATFORM_FORMATTED_H
#define QV_PLATFORM_FORMATTED_H

#include <cstdarg>
#include <cstdio>
#include <string>

namespace platform {

// The text that printf would print for `format` and what follows it.
#if defined(__MINGW32__)
__attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))  // the C runtime's printf, or MinGW's own
#elif defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline std::string
Formatted(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}

}  // namespace platform

#endif  // QV_PLATFORM_FORMATTED_H
