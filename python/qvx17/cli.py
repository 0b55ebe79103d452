"""The command line: ``python3 -m qvx17 run FILE`` and ``check FILE``.

Exit status of ``run``: 0 when the board's status is 0; 1 when a port write
went unacknowledged (status -2) or a call failed otherwise; 2 for a bad
program file, missing libraries or no board; 3 when the board was loaded
and started but letting it go was not confirmed by the driver.
``check`` exits 0 for a good file and 2 for a bad one.
"""

import argparse
import os
import re
import sys

from . import program as program_files
from .board import Board
from .errors import Error, LibraryNotFoundError, NoBoardError, ReleaseError
from .model import Model, format_write
from .results import NO_CARD, OK

EXIT_OK = 0
EXIT_BOARD_FAILED = 1
EXIT_UNUSABLE = 2
EXIT_RELEASE_FAILED = 3


def _fail(message):
    print(f"qvx17: {message}", file=sys.stderr)


def _card(value):
    # The library reads the card number from QVX17_CARD and judges it; only
    # digits are handed on.
    if not re.fullmatch(r"[0-9]+", value):
        raise argparse.ArgumentTypeError(f"expected a card number (digits), not {value!r}")
    return value


# The two commands: what each does, in one line and in full.
COMMANDS = {
    "run": (
        "load the file's program onto the board and start it",
        "Check FILE completely, take hold of the board, make the file's loads, start the board "
        "(unless run = false) and print its status. Exit status: 0 status 0; 1 a port write "
        "not acknowledged; 2 a bad file, missing libraries or no board; 3 the board's release "
        "not confirmed.",
    ),
    "check": (
        "check the file and print the port writes it would make",
        "Check FILE completely and print, one line each, the port writes that run would make "
        "when every write is acknowledged: '0x346 <- 0x10' is the byte 0x10 written to port "
        "0x346 (board register 6). Loads no library and touches no board. Exit status: 0 a "
        "good file, 2 a bad one.",
    ),
}


def _parser():
    parser = argparse.ArgumentParser(
        prog="python3 -m qvx17",
        description="Load and start the timing board from a program file.",
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for name, (summary, description) in COMMANDS.items():
        command = commands.add_parser(name, help=summary, description=description)
        command.add_argument("file", metavar="FILE", help="the program file (TOML)")
        if name == "run":
            command.add_argument(
                "--card",
                metavar="N",
                type=_card,
                help="with several cards, take card N (from 1) without asking (sets QVX17_CARD)",
            )
    return parser


def _check(program):
    model = Model()
    program.execute(model)
    sys.stdout.write("".join(format_write(port, value) + "\n" for port, value in model.writes))
    return EXIT_OK


def _run(program, card):
    if card is not None:
        os.environ["QVX17_CARD"] = card
    try:
        board = Board()
    except LibraryNotFoundError as error:
        _fail(error)
        return EXIT_UNUSABLE
    exit_status = EXIT_OK
    try:
        with board:
            try:
                program.execute(board)
            except NoBoardError as error:
                _fail(error)
                exit_status = EXIT_UNUSABLE
            except Error as error:
                # The board may hold part of the load: nothing more is sent,
                # and the status says what the library saw.
                _fail(error)
                exit_status = EXIT_BOARD_FAILED
            status = board.status()
            print(f"status: {status}")
            sys.stdout.flush()
            if exit_status == EXIT_OK and status != OK:
                exit_status = EXIT_UNUSABLE if status == NO_CARD else EXIT_BOARD_FAILED
    except NoBoardError as error:
        # Init took no card; the library has printed why.
        _fail(error)
        return EXIT_UNUSABLE
    except ReleaseError as error:
        _fail(error)
        return exit_status or EXIT_RELEASE_FAILED
    except Error as error:
        _fail(error)
        return exit_status or EXIT_BOARD_FAILED
    return exit_status


def main(argv=None):
    arguments = _parser().parse_args(argv)
    try:
        program = program_files.load(arguments.file)
    except program_files.ProgramError as error:
        _fail(error)
        return EXIT_UNUSABLE
    if arguments.command == "check":
        return _check(program)
    return _run(program, arguments.card)
