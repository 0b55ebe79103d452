#include "notes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32

// A temporary file of this process's own in the user's temporary folder,
// deleted by the C runtime when it is closed ("D"). Windows' tmpfile()
// makes its files in the root folder, where a user may not write.
std::FILE *TemporaryStream() {
  char folder[MAX_PATH + 1];
  char path[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > sizeof folder - 1) return nullptr;
  if (GetTempFileNameA(folder, "qvd", 0, path) == 0) return nullptr;
  std::FILE *stream = std::fopen(path, "w+bTD");
  if (stream == nullptr) DeleteFileA(path);
  return stream;
}

constexpr char kNowhere[] = "NUL";

#else

constexpr char kNowhere[] = "/dev/null";

#endif

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

Notes::Notes() {
#ifdef _WIN32
  stream_ = TemporaryStream();
#else
  stream_ = open_memstream(&memory_, &memorySize_);
#endif
  if (stream_ == nullptr) stream_ = std::fopen(kNowhere, "wb");
}

Notes::~Notes() {
  if (stream_ != nullptr) std::fclose(stream_);
  std::free(memory_);
}

std::string Notes::Line() {
  std::string text;
  if (stream_ == nullptr || std::fflush(stream_) != 0) return text;
#ifdef _WIN32
  // Read from the start, then go on writing at the end.
  if (std::fseek(stream_, 0, SEEK_SET) == 0) {
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream_)) > 0) text.append(buffer, n);
  }
  std::fseek(stream_, 0, SEEK_END);
#else
  if (memory_ != nullptr) text.assign(memory_, memorySize_);
#endif
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t first = at;
    size_t last = end;
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    line = Joined(line, text.substr(first, last - first));
    at = end + 1;
  }
  return line;
}

std::string Joined(const std::string &first, const std::string &second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + " " + second;
}

std::string WithoutLineEnd(const char *text) {
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

void Put(const std::string &text, char *buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}
