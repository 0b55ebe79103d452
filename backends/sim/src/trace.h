// The trace file (QVSIM_TRACE): one line per port write that a board
// received, and the decoded board state when its card is released.
#ifndef QV_SIM_TRACE_H
#define QV_SIM_TRACE_H

#include <string>

#include "sim/sim.h"

namespace qvsim::detail {

// Creates or replaces the file. False, with the reason in `*reason`, when it
// cannot be created; it never waits (a FIFO that no one reads is refused at
// once) and never takes standard input, output or error's descriptor.
bool TraceOpen(const std::string &path, std::string *reason);
void TraceClose();

// Both do nothing while no trace file is open. Each line is written out
// whole as it is made; the first write that fails is reported in one line
// on standard error and ends the trace: the program goes on without it.
void TracePortWrite(int card, PortWrite write);
void TraceRelease(int card, const BoardState &state);

}  // namespace qvsim::detail

#endif  // QV_SIM_TRACE_H
