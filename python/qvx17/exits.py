"""The exit statuses of the command line, shared by a local run (qvx17.cli)
and a run on a Tango device (qvx17.tango.client)."""

from typing import Final

from .results import NO_CARD, OK

EXIT_OK: Final[int] = 0
EXIT_BOARD_FAILED: Final[int] = 1
EXIT_UNUSABLE: Final[int] = 2
EXIT_RELEASE_FAILED: Final[int] = 3
EXIT_OUTPUT_FAILED: Final[int] = 4
# Stopped by Ctrl-C (SIGINT): 128 + the signal's number, as a shell reports it.
EXIT_INTERRUPTED: Final[int] = 130


def exit_for_status(status: int) -> int:
    """The exit status of a run whose calls all succeeded, from the board's
    status: 0 for 0, 2 with no card (-1), 1 otherwise."""
    if status == OK:
        return EXIT_OK
    return EXIT_UNUSABLE if status == NO_CARD else EXIT_BOARD_FAILED
