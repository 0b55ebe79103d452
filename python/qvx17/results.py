"""The result codes of the libraries' calls, by name.

The one place the package takes them from. Each is the #define of the same
name in QVX17HW.h (prefix ``QVX17HW_``) or qv_board.h (prefix ``QV_``); OK is
both headers' success. python/tests/test_results.py holds the two sides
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
# QV_ARGUMENT_OUT_OF_RANGE: an instruction argument out of range, nothing
# written.
ARGUMENT_OUT_OF_RANGE: Final[int] = -99
