#include "trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "messages.h"
#include "platform/printable.h"
#include "world.h"

namespace qvsim::detail {

namespace {

#ifndef _WIN32

// Why the file at `path` cannot be opened for writing, from open()'s errno.
std::string OpenFailure(const std::string &path, int error) {
  struct stat st;
  if (error == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    return kReasonFifoWithoutReader;
  }
  return std::strerror(error);
}

// The file opened for writing as a stream, or nullptr with errno set.
std::FILE *OpenStream(const std::string &path) {
  // Without a reader, a FIFO would hold a blocking open for ever: with
  // O_NONBLOCK it is refused at once (ENXIO) instead. No terminal is taken
  // as the controlling one, and no program that this one starts inherits
  // the file.
  int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  // Once open, writes wait as usual: a FIFO's reader that lags behind must
  // not cost lines.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  // A program that closed standard input, output or error would otherwise
  // find the trace at that descriptor and write its own text into it.
  if (fd <= STDERR_FILENO) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(fd);
    if (moved < 0) {
      errno = error;
      return nullptr;
    }
    fd = moved;
  }
  std::FILE *f = fdopen(fd, "wb");
  if (f == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return f;
}

#else

std::string OpenFailure(const std::string &, int error) {
  return std::strerror(error);
}

std::FILE *OpenStream(const std::string &path) {
  return std::fopen(path.c_str(), "wb");  // binary: lines end in \n on every system
}

#endif

// Writes one whole line to the trace and flushes it. The first failure says
// so once on standard error and closes the trace: nothing more is written.
#if defined(__MINGW32__)
__attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))  // the C runtime's printf, or MinGW's own
#elif defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void Line(const char *format, ...) {
  World &w = W();
  if (w.trace == nullptr) return;
  std::va_list args;
  va_start(args, format);
  const int written = std::vfprintf(w.trace, format, args);
  va_end(args);
  if (written >= 0 && std::fflush(w.trace) == 0 && !std::ferror(w.trace)) return;
  const int error = errno;
  std::fprintf(stderr, kMsgTraceWriteFailed, platform::Printable(w.tracePath.c_str()).c_str(),
               std::strerror(error));
  TraceClose();
}

// "# card <n> <name>: 0x... 0x..." or "... none".
void Words(int card, const char *name, const std::vector<uint32_t> &words) {
  std::string text;
  for (uint32_t word : words) {
    char hex[16];
    std::snprintf(hex, sizeof hex, kTraceWord, static_cast<unsigned>(word));
    text += hex;
  }
  Line(kTraceWords, card, name, words.empty() ? kTraceNoWords : text.c_str());
}

}  // namespace

bool TraceOpen(const std::string &path, std::string *reason) {
  TraceClose();
  std::FILE *f = OpenStream(path);
  if (f == nullptr) {
    *reason = OpenFailure(path, errno);
    return false;
  }
  // Line buffered as well: every line is complete in the file as soon as it
  // is written, however the program ends.
  std::setvbuf(f, nullptr, _IOLBF, BUFSIZ);
  W().trace = f;
  W().tracePath = path;
  return true;
}

void TraceClose() {
  std::FILE *&f = W().trace;
  if (f != nullptr) std::fclose(f);  // every line was flushed as it was written
  f = nullptr;
}

void TracePortWrite(int card, PortWrite write) {
  Line(kTracePortWrite, card, static_cast<unsigned>(write.reg), static_cast<unsigned>(write.value));
}

void TraceRelease(int card, const BoardState &state) {
  Line(kTraceReleased, card);
  Words(card, kTraceFrequencies, state.frequencies);
  Words(card, kTracePhaseBank1, state.phases[0]);
  Words(card, kTracePhaseBank2, state.phases[1]);
  Line(kTraceProgram, card, state.program.size());
  for (size_t i = 0; i < state.program.size(); ++i) {
    const Instruction &in = state.program[i];
    Line(kTraceInstruction, card, i, in.selA, in.selB, in.flagB, in.selC, in.flagC,
         static_cast<unsigned>(in.flags), in.opcode, in.operand, static_cast<unsigned>(in.count));
  }
  Line(kTraceIgnoredWrites, card, state.ignoredWrites);
  Line(kTraceRunState, card, state.running ? kTraceRunning : kTraceHalted);
}

}  // namespace qvsim::detail
