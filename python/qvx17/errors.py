"""The exceptions of the package.

Every failure of a board call becomes an exception that carries the library's
result code (``.code``) and a sentence saying what it means for the board.
"""

from typing import Final, NoReturn

from .results import ARGUMENT_OUT_OF_RANGE, NO_CARD, NOT_ACKNOWLEDGED, RELEASE_NOT_CONFIRMED

# The names this module gave the result codes before qvx17.results held them;
# kept for scripts that import them from here.
NO_BOARD: Final[int] = NO_CARD
OUT_OF_RANGE: Final[int] = ARGUMENT_OUT_OF_RANGE


class Error(Exception):
    """A board call failed. ``code`` is the library's result (None when the
    failure was found in Python before any call, or has no code)."""

    def __init__(self, message: str, code: int | None = None) -> None:
        super().__init__(message)
        self.code = code


class NoBoardError(Error):
    """-1: the library holds no card. ``operation`` names the call that
    found none (None for Init itself, which has printed why)."""

    def __init__(self, operation: str | None = None) -> None:
        where = f"{operation}: " if operation else ""
        super().__init__(
            f"{where}no board is held (code {NO_CARD}): Init found none, or the board was let go",
            NO_CARD,
        )
        self.operation = operation


class NotAcknowledgedError(Error):
    """-2: a port write went unacknowledged.

    The board may have missed a byte and paired the later ones out of step,
    so what it holds is not what was sent: load it again from the start.
    ``operation`` names the call that failed; after load_program,
    ``stopped_at`` is the position of the instruction whose write failed (the
    ones before it were sent whole)."""

    def __init__(self, operation: str, stopped_at: int | None = None) -> None:
        where = operation
        if stopped_at is not None:
            where = f"{operation}, instruction {stopped_at + 1} of the list"
        super().__init__(
            f"{where}: the board did not acknowledge a port write (code {NOT_ACKNOWLEDGED}): "
            "it may have missed a byte, so load it again from the start",
            NOT_ACKNOWLEDGED,
        )
        self.operation = operation
        self.stopped_at = stopped_at


class ArgumentError(Error, ValueError):
    """-99: an argument is out of range; nothing was written.

    ``argument`` names it; for an entry of load_program's list, ``position``
    is the entry's place in the list (from 0)."""

    def __init__(self, message: str, argument: str | None = None,
                 position: int | None = None) -> None:
        super().__init__(message, ARGUMENT_OUT_OF_RANGE)
        self.argument = argument
        self.position = position


class ArgumentTypeError(ArgumentError, TypeError):
    """An argument of the wrong type; nothing was written."""


class ReleaseError(Error):
    """QVX17HW_Close returned -2: the driver confirmed no release of the
    card, so it may still be locked. No card is held afterwards."""

    def __init__(self) -> None:
        super().__init__(
            f"letting the board go failed (code {RELEASE_NOT_CONFIRMED}): the driver did not "
            "confirm the release, so the card may still be locked",
            RELEASE_NOT_CONFIRMED,
        )


class BoardInUseError(Error):
    """A second Board while one is held: the library holds one card for the
    whole process, and a second Init would release the first one's card."""

    def __init__(self) -> None:
        super().__init__(
            "a Board is already held in this process: the card is process-wide, "
            "so let the first one go before taking another"
        )


class LibraryNotFoundError(Error):
    """The shared libraries were not found; the message says every place
    that was looked in."""


class ProgramError(Error):
    """A program file that cannot be used: the message names the file and
    the entry and key at fault (or the line and column of a syntax error).
    Found before any board call, so ``code`` is None."""


class RemoteError(Error):
    """A call on a Tango device that Tango itself refused or failed (not
    authorised, no reply in time, the device not exported, the connection
    lost, PyTango missing), or that the device put off because a load was
    under way (``QVX17_Busy``). Nothing says what the board did: its status
    (``status()``) tells. ``device`` names the device and ``reason`` is
    Tango's reason (None when there was no call)."""

    def __init__(self, message: str, device: str | None = None,
                 reason: str | None = None) -> None:
        super().__init__(message)
        self.device = device
        self.reason = reason


def raise_for(code: int, operation: str) -> NoReturn:
    """Turns a negative result of a board call into its exception."""
    if code == NO_CARD:
        raise NoBoardError(operation)
    if code == NOT_ACKNOWLEDGED:
        raise NotAcknowledgedError(operation)
    if code == ARGUMENT_OUT_OF_RANGE:
        raise ArgumentError(f"{operation}: the library refused an argument as out of range "
                            f"(code {ARGUMENT_OUT_OF_RANGE})")
    raise Error(f"{operation}: the board call failed with code {code}", code)
