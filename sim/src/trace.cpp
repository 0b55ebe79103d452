/*
 * Writes a text trace of the boards to one file, whose handle lives in shared state as W().trace.
 * TraceOpen sets that handle and TraceClose clears it; in between, a port write adds one line and
 * a card release adds a decoded dump of the board state. A null handle means that tracing is off,
 * and the writers then return at once. Dump lines start with "#", which sets them apart from the
 * port writes.
 */
#include "trace.h"

#include <cstdio>
#include <vector>

#include "world.h"

namespace qvsim::detail {

namespace {

void Words(std::FILE *f, int card, const char *name, const std::vector<uint32_t> &words) {
  std::fprintf(f, "# card %d %s:", card, name);
  if (words.empty()) std::fputs(" none", f);
  for (uint32_t word : words) std::fprintf(f, " 0x%08x", static_cast<unsigned>(word));
  std::fputc('\n', f);
}

}  // namespace

bool TraceOpen(const char *path) {
  // Closing first keeps an earlier handle from leaking. If the open below then fails, the handle
  // stays null and tracing is off.
  TraceClose();
  std::FILE *f = std::fopen(path, "wb");  // binary: lines end in \n on every system
  if (f == nullptr) return false;
  // Line buffered: every line is complete in the file as soon as it is
  // written, however the program ends.
  std::setvbuf(f, nullptr, _IOLBF, BUFSIZ);
  W().trace = f;
  return true;
}

void TraceClose() {
  std::FILE *&f = W().trace;
  if (f != nullptr) std::fclose(f);
  // Cleared so that a second close does nothing; fclose on a stream already closed is undefined.
  f = nullptr;
}

void TracePortWrite(int card, PortWrite write) {
  std::FILE *f = W().trace;
  if (f == nullptr) return;
  std::fprintf(f, "%d %u <- 0x%02x\n", card, static_cast<unsigned>(write.reg),
               static_cast<unsigned>(write.value));
}

void TraceRelease(int card, const BoardState &state) {
  std::FILE *f = W().trace;
  if (f == nullptr) return;
  std::fprintf(f, "# card %d released\n", card);
  Words(f, card, "frequencies", state.frequencies);
  Words(f, card, "phase bank 1", state.phases[0]);
  Words(f, card, "phase bank 2", state.phases[1]);
  std::fprintf(f, "# card %d program: %zu instructions\n", card, state.program.size());
  for (size_t i = 0; i < state.program.size(); ++i) {
    const Instruction &in = state.program[i];
    std::fprintf(f,
                 "# card %d instruction %zu: sel_a %d sel_b %d flag_b %d sel_c %d flag_c %d "
                 "flags 0x%03x opcode %d operand %d count %u\n",
                 card, i, in.selA, in.selB, in.flagB, in.selC, in.flagC,
                 static_cast<unsigned>(in.flags), in.opcode, in.operand,
                 static_cast<unsigned>(in.count));
  }
  std::fprintf(f, "# card %d ignored writes: %d\n", card, state.ignoredWrites);
  std::fprintf(f, "# card %d %s\n", card, state.running ? "running" : "halted");
}

}  // namespace qvsim::detail
