/*
 * QVX17HW: access to the timing board's PCI card.
 *
 * The library finds the card through the kernel driver (asking on the console
 * which card to use when several match), holds it for the whole process, and
 * writes single bytes to the board's numbered registers through a two-phase
 * handshake on the card's first address space.
 *
 * Calling order: Init once; any number of port writes; Close once. Calls must
 * not overlap (the library locks nothing). Only ints cross this boundary.
 *
 * Result codes (the names are defined below):
 *   QVX17HW_OK                      0  success
 *   QVX17HW_NO_CARD                -1  no card is held (for Init: none could
 *                                      be taken)
 *   QVX17HW_NOT_ACKNOWLEDGED       -2  a port write the board did not surely
 *                                      take: a handshake phase was not
 *                                      acknowledged within 10 polls, or the
 *                                      driver failed one of the write's
 *                                      transfers
 *   QVX17HW_RELEASE_NOT_CONFIRMED  -2  Close: the driver confirmed neither the
 *                                      unregistration nor the closing of the
 *                                      card's handle
 */
#ifndef QVX17HW_H
#define QVX17HW_H

/* The result codes listed above. Close's failure has the value of an
 * unacknowledged port write; the two names say which call it came from. */
#define QVX17HW_OK 0
#define QVX17HW_NO_CARD (-1)
#define QVX17HW_NOT_ACKNOWLEDGED (-2)
#define QVX17HW_RELEASE_NOT_CONFIRMED (-2)

#if defined(_WIN32)
#if defined(QVX17HW_BUILDING)
#define QVX17HW_API __declspec(dllexport)
#elif defined(QVX17HW_STATIC) /* the entry points linked in directly (the tests) */
#define QVX17HW_API
#else
#define QVX17HW_API __declspec(dllimport)
#endif
#else
#define QVX17HW_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Takes hold of the board: checks that the kernel driver opens and is
 * version 5.05 or later, counts the matching cards, asks on the console which
 * one to use when there are several, registers it and ties its ranges to its
 * address spaces. A card held from an earlier Init is released first, once
 * the driver check has passed. Prints the reason of a failure on standard
 * output. QVX17HW_OK when a card is held afterwards, QVX17HW_NO_CARD
 * otherwise. */
QVX17HW_API int QVX17HW_Init(void);

/* Lets the board go: unregisters the held card and closes its driver handle
 * (which by itself releases what the handle registered). QVX17HW_OK after
 * releasing it, QVX17HW_NO_CARD when no card was held,
 * QVX17HW_RELEASE_NOT_CONFIRMED when the driver confirmed neither step, so
 * that the card may still be locked. No card is held afterwards in any case. */
QVX17HW_API int QVX17HW_Close(void);

/* The port write: sends the low 4 bits of `port` (the board register) and
 * then the low 8 bits of `value` to the board, each acknowledged by the
 * board. QVX17HW_OK when both phases were acknowledged,
 * QVX17HW_NOT_ACKNOWLEDGED when at least one was not or when the driver
 * failed any of the write's transfers (both phases are sent all the same),
 * QVX17HW_NO_CARD when no card is held (the card is not touched). After
 * QVX17HW_NOT_ACKNOWLEDGED the board may have missed one word and paired the
 * phases out of step: load it again from the start. */
QVX17HW_API int QVX17HW_outp(unsigned short port, int value);

/* The entry points that programs built against the board programming
 * library bind to. */

/* Same as QVX17HW_Init. */
QVX17HW_API int InitTavrin(void);

/* Same as QVX17HW_Close. */
QVX17HW_API int CloseTavrin(void);

/* Same as QVX17HW_outp. */
QVX17HW_API int qv_outp(unsigned short port, int value);

/* The board's status as the library sees it (the argument is not used; the
 * board has no status register to read): QVX17HW_NO_CARD when no card is
 * held; with a card held, QVX17HW_OK while every port write since the card
 * was taken has been acknowledged, and QVX17HW_NOT_ACKNOWLEDGED once one has
 * not (until the next Init takes a card). */
QVX17HW_API int qv_inp(int port);

#ifdef __cplusplus
}
#endif

#endif /* QVX17HW_H */
