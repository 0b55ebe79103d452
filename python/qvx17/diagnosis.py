"""What the device-access library would find, asked without taking hold of
the board: the platform that QVX17_PLATFORM chooses, how many matching cards
there are, and whether a card could be taken now, each with the library's
own words (and the backend's) for what stands in the way.

The answers come from the diagnosis library qvx17diag, which holds the
device-access library's own card count and opening steps and the same
platform backends, in state of its own: it prints nothing, and it never
holds a card after a question. A card that this process's QVX17HW holds is,
for it, one that another registration holds. On the simulated platform it
makes a world of its own from the same QVSIM_* settings (the cards, the
driver), so it sees nothing of what QVX17HW's simulated world holds, and it
never opens the trace file (QVSIM_TRACE) nor injects QVSIM_FAIL's faults.

Every question reads the environment as it is when asked. Each is made
under LOCK, like every call into the libraries.
"""

import ctypes

from .library import LOCK, library
from .results import OK

# Room for the longest answer: the library's words and the backend's notes,
# paths included; a longer one is cut short.
_MESSAGE_SIZE = 4096


def _text(buffer: ctypes.Array[ctypes.c_char]) -> str:
    return buffer.value.decode("utf-8", "replace")


def platform() -> str | None:
    """The name of the backend that QVX17_PLATFORM chooses in the loaded
    libraries' build ("sim", "pci", "driver"), or None when it names none
    of it."""
    buffer = ctypes.create_string_buffer(_MESSAGE_SIZE)
    with LOCK:
        result = library().diagnosis().QVX17Diag_GetPlatform(buffer, len(buffer))
    return _text(buffer) if result == OK else None


def count_cards() -> tuple[int, str]:
    """How many matching cards the library's count finds, and with none,
    its words for why (with the backend's notes), else ""; with no
    platform, 0 and the platform choice's own line."""
    buffer = ctypes.create_string_buffer(_MESSAGE_SIZE)
    with LOCK:
        count = library().diagnosis().QVX17Diag_CountCards(buffer, len(buffer))
    return max(count, 0), _text(buffer)


def check_card(card: int) -> str | None:
    """None when card ``card`` (from 1) could be taken now; else the
    library's words for why not, followed by what the backend says of it."""
    buffer = ctypes.create_string_buffer(_MESSAGE_SIZE)
    with LOCK:
        result = library().diagnosis().QVX17Diag_CheckCard(card, buffer, len(buffer))
    return None if result == OK else _text(buffer)

