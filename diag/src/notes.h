// What the backend would print on standard error during one question of the
// diagnosis, caught in a stream of the diagnosis's own instead, and the
// texts handed back to the caller's buffers.
#ifndef QV_DIAG_NOTES_H
#define QV_DIAG_NOTES_H

#include <cstdio>
#include <string>

// A stream that holds what is written to it until it is closed: in memory
// where the C library offers that, else in a temporary file that goes when
// it is closed. When neither can be had the stream takes the lines and
// keeps none, so that nothing reaches standard error all the same.
class Notes {
 public:
  Notes();
  ~Notes();
  Notes(const Notes &) = delete;
  Notes &operator=(const Notes &) = delete;

  std::FILE *Stream() const { return stream_; }

  // Every line written so far, each stripped of the blanks around it, the
  // blank ones left out, joined by one space.
  std::string Line();

 private:
  std::FILE *stream_ = nullptr;
  char *memory_ = nullptr;  // the in-memory stream's buffer
  size_t memorySize_ = 0;
};

// `first` and `second` joined by one space; either alone when the other is
// empty.
std::string Joined(const std::string &first, const std::string &second);

// The library's text `text` without its line end.
std::string WithoutLineEnd(const char *text);

// Copies `text` into the caller's buffer of `size` bytes: at most size - 1
// bytes and a NUL. Nothing is written with a null buffer or a size of 0 or
// less.
void Put(const std::string &text, char *buffer, int size);

#endif
