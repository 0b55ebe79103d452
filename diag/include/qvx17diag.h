/*
 * qvx17diag: what the device-access library QVX17HW would find, asked
 * without taking hold of the board: the platform backend that QVX17_PLATFORM
 * chooses, how many matching cards there are and, when there are none, the
 * library's words for why; and whether one card could be taken now, with
 * the library's and the backend's words when it could not.
 *
 * It answers with the library's own code (its card count and its opening
 * steps) and the same platform backends, built into it, but in state of its
 * own: it never shares a driver handle, a registration or a simulated world
 * with a QVX17HW loaded in the same process. So a card that QVX17HW holds is
 * one that another registration holds, as it is for another process: the pci
 * backend's lock refuses it. The simulated platform (QVX17_PLATFORM=sim)
 * lives inside each library: the diagnosis makes a world of its own from the
 * same QVSIM_* settings before each question (the cards, the driver and its
 * version), never sees the registrations of QVX17HW's world, never opens the
 * trace file (QVSIM_TRACE) and injects none of QVSIM_FAIL's faults, whose
 * counts belong to QVX17HW's world and are left as they were.
 *
 * Nothing is printed: whatever the backend would say on standard error is
 * handed back in the message instead, on one line. Each question chooses
 * the backend afresh from the environment as it is then.
 *
 * Calling: from one thread at a time, like QVX17HW (the library locks
 * nothing). Only ints and char buffers cross this boundary. A message
 * buffer of `size` bytes receives at most size - 1 bytes and a terminating
 * NUL, cut short when longer; with a null buffer or a size of 0 or less
 * nothing is written there and the result is the same.
 *
 * Result codes (the names are defined below):
 *   QVX17DIAG_OK              0  the answer is in the buffer / the card
 *                                could be taken
 *   QVX17DIAG_NO_PLATFORM    -1  QVX17_PLATFORM names no backend of this
 *                                build
 *   QVX17DIAG_REFUSED        -2  CheckCard: the card could not be taken;
 *                                the message says why
 *   QVX17DIAG_NAME_TOO_LONG  -3  GetPlatform: the name does not fit the
 *                                buffer (it holds as much as fits)
 */
#ifndef QVX17DIAG_H
#define QVX17DIAG_H

#define QVX17DIAG_OK 0
#define QVX17DIAG_NO_PLATFORM (-1)
#define QVX17DIAG_REFUSED (-2)
#define QVX17DIAG_NAME_TOO_LONG (-3)

#if defined(_WIN32)
#if defined(QVX17DIAG_BUILDING)
#define QVX17DIAG_API __declspec(dllexport)
#else
#define QVX17DIAG_API __declspec(dllimport)
#endif
#else
#define QVX17DIAG_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The name of the backend that QVX17_PLATFORM chooses in this build, as
 * the variable spells it ("sim", "pci", "driver"): the build's default when
 * it is not set. QVX17DIAG_OK with the name in `name`; QVX17DIAG_NO_PLATFORM
 * when the setting names no backend of this build (`name` is then the
 * empty string); QVX17DIAG_NAME_TOO_LONG when `size` bytes cannot hold it
 * and its NUL. */
QVX17DIAG_API int QVX17Diag_GetPlatform(char *name, int size);

/* The number of cards with the board's vendor and device IDs, counted as
 * QVX17HW_Init counts them (0 or more). With none, `message` holds the
 * library's words for why ("No cards found.", "Failed opening WinDriver
 * device.", "Incorrect WinDriver version.") and, after them, the backend's
 * notes; with some, it is the empty string. QVX17DIAG_NO_PLATFORM, with
 * the platform choice's own line in `message`, when QVX17_PLATFORM names
 * no backend of this build. */
QVX17DIAG_API int QVX17Diag_CountCards(char *message, int size);

/* Whether card `card` (from 1, in the order of the library's card prompt)
 * could be taken now: the library's opening steps (the driver and its
 * version, the scan, the card's information, the registration, the address
 * spaces) with a registration that only asks whether the card could be
 * locked, everything undone after. QVX17DIAG_OK, with the empty string in
 * `message`, when every step passed; QVX17DIAG_REFUSED when one did not,
 * with the library's words in `message` ("Failed locking device.", "Card
 * does not have all items expected for TAVRIN02_PCI", "Card out of range
 * of available cards", ...) followed by what the backend says of it: its
 * notes from the steps, or else what its diagnosis finds in the way of the
 * card. QVX17DIAG_NO_PLATFORM as for CountCards. */
QVX17DIAG_API int QVX17Diag_CheckCard(int card, char *message, int size);

#ifdef __cplusplus
}
#endif

#endif /* QVX17DIAG_H */
