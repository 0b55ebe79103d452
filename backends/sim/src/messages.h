// Every text the simulator prints, byte for byte: the one line on standard
// error for a QVSIM_* setting it cannot take, and the lines of the trace
// file (QVSIM_TRACE).
#ifndef QV_SIM_MESSAGES_H
#define QV_SIM_MESSAGES_H

namespace qvsim::detail {

// A bad setting: its name, its value (shown on one line) and what it takes.
inline constexpr char kMsgBadSetting[] = "qvsim: %s=%s: expected %s\n";
inline constexpr char kAcceptsDriver[] = "absent or a version number from 0 to 4294967295";
inline constexpr char kAcceptsCards[] = "a number from 0 to 30";
inline constexpr char kAcceptsSpace0[] = "memory or io";
inline constexpr char kAcceptsAck[] = "never or a poll from 1 to 20";
// QVSIM_FAIL's, with the list of the names it takes.
inline constexpr char kAcceptsFailures[] =
    "<op>:<n>[,<op>:<n>...] with <op> one of %s, and <n> from 1 to 2147483647";

// The trace file: its path (shown on one line), and why.
inline constexpr char kMsgTraceNotCreated[] =
    "qvsim: QVSIM_TRACE=%s: expected a file that can be created (%s)\n";
inline constexpr char kMsgTraceWriteFailed[] = "qvsim: QVSIM_TRACE=%s: write failed (%s)\n";
// The reason for a FIFO that no one reads, which the system's words put
// less plainly.
inline constexpr char kReasonFifoWithoutReader[] = "a FIFO with no reader";

// The trace's lines: a port write (card, register, value), and the board
// state at the card's release.
inline constexpr char kTracePortWrite[] = "%d %u <- 0x%02x\n";
inline constexpr char kTraceReleased[] = "# card %d released\n";
inline constexpr char kTraceWords[] = "# card %d %s:%s\n";  // card, what, the words
inline constexpr char kTraceNoWords[] = " none";
inline constexpr char kTraceWord[] = " 0x%08x";
inline constexpr char kTraceFrequencies[] = "frequencies";
inline constexpr char kTracePhaseBank1[] = "phase bank 1";
inline constexpr char kTracePhaseBank2[] = "phase bank 2";
inline constexpr char kTraceProgram[] = "# card %d program: %zu instructions\n";
inline constexpr char kTraceInstruction[] =
    "# card %d instruction %zu: sel_a %d sel_b %d flag_b %d sel_c %d flag_c %d "
    "flags 0x%03x opcode %d operand %d count %u\n";
inline constexpr char kTraceIgnoredWrites[] = "# card %d ignored writes: %d\n";
inline constexpr char kTraceRunState[] = "# card %d %s\n";  // card, running or halted
inline constexpr char kTraceRunning[] = "running";
inline constexpr char kTraceHalted[] = "halted";

}  // namespace qvsim::detail

#endif  // QV_SIM_MESSAGES_H
