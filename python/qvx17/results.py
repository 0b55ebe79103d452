"""The result codes of the libraries' calls, by name.

The one place the package takes them from. Each is the #define of the same
name in QVX17HW.h (prefix ``QVX17HW_``), qv_board.h (prefix ``QV_``) or
qvx17diag.h (prefix ``QVX17DIAG_``); OK is every header's success. python/tests/test_results.py holds the two sides
together.
"""

from typing import Final

# Success: QVX17HW_OK and QV_OK.
OK: Final[int] = 0
# QVX17HW_NO_CARD: no card is held (for Init: none could be taken).
NO_CARD: Final[int] = -1
# QVX17HW_NOT_ACKNOWLEDGED: a port write the board did not surely take.
NOT_ACKNOWLEDGED: Final[int] = -2
# QVX17HW_RELEASE_NOT_CONFIRMED: Close, when the driver confirmed neither the
# unregistration nor the closing of the card's handle.
RELEASE_NOT_CONFIRMED: Final[int] = -2
# QVX17DIAG_NO_PLATFORM: QVX17_PLATFORM names no backend of the build.
NO_PLATFORM: Final[int] = -1
# QVX17DIAG_REFUSED: the card could not be taken now.
REFUSED: Final[int] = -2
# QVX17DIAG_NAME_TOO_LONG: the platform's name does not fit the buffer.
NAME_TOO_LONG: Final[int] = -3
# QV_ARGUMENT_OUT_OF_RANGE: an instruction argument out of range, nothing
# written.
ARGUMENT_OUT_OF_RANGE: Final[int] = -99
