/*
 * The console test program's one fixed run: take hold of the board, program
 * a 100 MHz clock, two frequencies, two phase banks and a three-instruction
 * program, start the board, print its status and let it go.
 */
#ifndef QV_KQ5_TEST_KQ5_PROGRAM_H
#define QV_KQ5_TEST_KQ5_PROGRAM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the whole sequence whatever fails on the way, prints one line
 * "status: <n>\n" on standard output (flushed before the board is let go)
 * and returns the result of CloseTavrin. */
int kq5_run(void);

#ifdef __cplusplus
}
#endif

#endif /* QV_KQ5_TEST_KQ5_PROGRAM_H */
