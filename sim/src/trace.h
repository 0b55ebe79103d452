// The trace file (QVSIM_TRACE): one line per port write that a board
// received, and the decoded board state when its card is released.
#ifndef QV_SIM_TRACE_H
#define QV_SIM_TRACE_H

#include "sim/sim.h"

namespace qvsim::detail {

// Creates or replaces the file; false (errno set) when it cannot be created.
bool TraceOpen(const char *path);
void TraceClose();

// Both do nothing while no trace file is open.
void TracePortWrite(int card, PortWrite write);
void TraceRelease(int card, const BoardState &state);

}  // namespace qvsim::detail

#endif  // QV_SIM_TRACE_H
