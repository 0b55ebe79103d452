/*
 * Board programming library: the host side of the timing board's register
 * protocol.
 *
 * Every board operation becomes a fixed sequence of single-byte writes to the
 * eight board registers at port_base + 0 .. port_base + 7, each made through
 * qv_outp(). An operation stops at the first write whose result is non-zero
 * and returns that result unchanged; the writes made before it have reached
 * the board and are not undone. Nothing is retried.
 *
 * The library keeps three process-wide settings: the port base (initially
 * 0x340), the clock (initially 127 MHz) and the index of the next instruction
 * (initially 0). It holds no other state: it does not remember which load is
 * open or whether the board runs, so every operation may be called at any time.
 *
 * Units: clock and frequencies in MHz, phases in degrees, instruction lengths
 * in nanoseconds. Single-threaded; nothing is locked.
 *
 * Result codes of the operations (the names are defined below):
 *   QV_OK                      0  success
 *   QV_ARGUMENT_OUT_OF_RANGE -99  an instruction argument (or the list given
 *                                 to qv_put_instructions) is out of range;
 *                                 nothing was written
 *   otherwise                     the failed port write's result, as qv_outp
 *                                 returned it (QVX17HW.h names those)
 * The instruction calls return an index (0 or more) for success instead.
 *
 * This header is valid C and C++.
 */
#ifndef QV_BOARD_H
#define QV_BOARD_H

#define QV_OK 0
#define QV_ARGUMENT_OUT_OF_RANGE (-99)

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Settings (no board access, no validation) ------------------------- */

/* Stores `base` as the port of board register 0. Register n is then the port
 * formed by the low 16 bits of base + n. */
void qv_use_port_base(int base);

/* Stores the board clock, given in MHz. Frequency words and instruction cycle
 * counts are computed from it. A clock of 0 (or NaN, infinity) makes every
 * frequency word 0 and every instruction length out of range. */
void qv_define_clock(double clock_mhz);

/* ---- Loads --------------------------------------------------------------- */

/* Opens a load of one of the board's memories:
 *   0 instruction memory (also sets the next instruction index to 0),
 *   1 frequency registers, 2 first phase bank, 3 second phase bank.
 * Any other target only writes register 0 and returns QV_OK.
 * Returns QV_OK, or the first failed port-write result. With target 0 the
 * index is reset only once the write to register 0 has succeeded. */
int qv_open_load(int target);

/* Sends the frequency word for `frequency_mhz` at the current clock
 * (2^32 * frequency / clock, truncated, low 32 bits; a frequency equal to the
 * clock wraps to 0) to register 6, most significant byte first.
 * Returns QV_OK, or the first failed port-write result. */
int qv_put_frequency(double frequency_mhz);

/* Sends the phase word for `degrees` (2^32 * degrees / 360, truncated, low 32
 * bits; a full turn wraps to 0) to register 6, most significant byte first.
 * Returns QV_OK, or the first failed port-write result. */
int qv_put_phase(double degrees);

/* Ends the data of the loads: one write to register 7.
 * Returns QV_OK, or the failed port-write result. */
int qv_close_load(void);

/* ---- Instructions (while the instruction memory load is open) ------------ */

/* Appends one ten-byte instruction to register 6.
 * Accepted: sel_a, sel_b, sel_c 0..15; flag_b, flag_c exactly 0 or 1;
 * flags 0..0x3FF; opcode 0..8; operand 0..0xFFFFF after the board's
 * adjustment (opcode 2 sends operand - 1, opcode 7 sends operand - 2);
 * length in ns such that length * clock_in_cycles_per_ns - 3 lies in
 * 2..4294967295 (the cycle count sent).
 * Returns the index (0 or more) of the instruction appended;
 * QV_ARGUMENT_OUT_OF_RANGE when an argument is out of range (nothing written,
 * index unchanged); otherwise the first failed port-write result (index
 * unchanged). The index saturates at INT_MAX, so a result of 0 or more always
 * means success. */
int qv_put_instruction(int sel_a, int sel_b, int flag_b, int sel_c, int flag_c, int flags,
                       int opcode, int operand, double length);

/* qv_put_instruction with sel_c 0 and flag_c 1; same results. */
int qv_put_instruction_ab(int sel_a, int sel_b, int flag_b, int flags, int opcode, int operand,
                          double length);

/* qv_put_instruction with sel_a 0, sel_b 0, flag_b 1, sel_c 0, flag_c 1, so the
 * control word is `flags` alone; same results. */
int qv_put_timing(int flags, int opcode, int operand, double length);

/* One instruction's arguments, in qv_put_instruction's order. The record is
 * 40 bytes on every target: the eight ints, then the length at offset 32
 * (other languages lay it out by hand, e.g. Python's struct "=8id"). */
typedef struct qv_instruction {
  int sel_a;
  int sel_b;
  int flag_b;
  int sel_c;
  int flag_c;
  int flags;
  int opcode;
  int operand;
  double length;
} qv_instruction;

/* Appends `count` instructions from `list`: the same port writes as `count`
 * calls of qv_put_instruction, with one call across a language boundary
 * instead of one per instruction (for callers such as Python, for which a
 * call costs about as much as the ten port writes it makes).
 * Every entry is checked first, by qv_put_instruction's rules at the current
 * clock, so a program with a bad entry writes nothing at all.
 * Returns:
 *   0 or more  every entry was sent; the index of the first one (entry k got
 *              that index + k, saturating at INT_MAX); *stopped_at = count.
 *              With count 0 nothing is written and the result is the index
 *              the next instruction will get.
 *   QV_ARGUMENT_OUT_OF_RANGE
 *              entry *stopped_at is out of range (nothing written, index
 *              unchanged); also a negative count or a null list with count > 0
 *              (*stopped_at = 0).
 *   otherwise  the first failed port-write result; entry *stopped_at was being
 *              sent, the entries before it were sent whole and counted.
 * `stopped_at` may be null. */
int qv_put_instructions(const qv_instruction *list, int count, int *stopped_at);

/* ---- Running --------------------------------------------------------------- */

/* Starts the board: six writes, to registers 0, 2, 3, 4, 7 and 1.
 * Returns QV_OK, or the first failed port-write result. */
int qv_run(void);

/* Stops the board: one write to register 0.
 * Returns QV_OK, or the failed port-write result. */
int qv_halt(void);

/* Returns the board status: the result of qv_inp(0), uninterpreted. The
 * argument is always 0, whatever the port base. Writes nothing. */
int qv_read_status(void);

/* ---- Entry points imported from the device-access library ----------------- */

/* QVX17HW.h declares them too, with the DLL import attribute on Windows; a
 * plain declaration after that one would drop the attribute (and warn). */
#ifndef QVX17HW_H

/* Takes hold of the board; called once before any port write. */
int InitTavrin(void);

/* Lets the board go; called once after the last port write. */
int CloseTavrin(void);

/* Writes the low 8 bits of `value` to the board register selected by `port`.
 * Returns 0 when the byte reached the board, a negative value on failure. */
int qv_outp(unsigned short port, int value);

/* Reads the board status; this library always passes 0. */
int qv_inp(int port);

#endif /* QVX17HW_H */

#ifdef __cplusplus
}
#endif

#endif /* QV_BOARD_H */
