/* A C translation unit that includes qv_board.h and calls every function it
 * declares: building it proves the header is valid C, and running it checks
 * that calls made from C reach the library with their arguments intact. */
#ifndef QV_TESTS_BOARD_HEADER_C_H
#define QV_TESTS_BOARD_HEADER_C_H

#ifdef __cplusplus
extern "C" {
#endif

enum { BOARD_HEADER_C_RESULT_COUNT = 15 };

/* Makes a fixed series of calls and stores their results in order. */
void board_header_c_call_all(int results[BOARD_HEADER_C_RESULT_COUNT]);

#ifdef __cplusplus
}
#endif

#endif /* QV_TESTS_BOARD_HEADER_C_H */
