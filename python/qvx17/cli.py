"""The command line: ``python3 -m qvx17 run FILE`` and ``check FILE``, and
``--version``, which prints ``qvx17`` and the package's version.

Exit status of ``run``: 0 when the board's status is 0; 1 when a port write
went unacknowledged (status -2) or a call failed otherwise; 2 for a bad
program file, missing libraries or no board; 3 when the board was loaded
and started but letting it go was not confirmed by the driver; 4 when all
went well on the board but standard output could not be written (closed, a
full disk, a pipe whose reader has gone). A failure of the board's (1, 2 or
3) is the exit status also when standard output failed as well: what the
board did matters more than a lost status line, which standard error
replaces with its own.
``check`` exits 0 for a good file, 2 for a bad one and 4 for a good one whose
writes could not be printed. ``plot FILE [-o OUT] [--instructions A:B]``
draws the program as written (qvx17.plot) into OUT (FILE's name with .svg,
in the current folder, by default), SVG, PNG or PDF by OUT's extension, and
prints ``wrote OUT``; it exits 0 when the picture is written, 2 for a bad
file, a bad OUT or range, no matplotlib or an OUT that cannot be written,
and 4 when the picture is written but that line could not be. Each command
stopped by Ctrl-C says so in one line and exits 130; a run lets the board go
first.

``run --device NAME FILE`` runs the file on a QVX17Board Tango device
instead of this PC's board (qvx17.tango.client), with the same exit
statuses for what happened on the board; a device that cannot be reached,
is in FAULT or is busy with another client's load, and a call that Tango
itself refused or failed (not authorised, no reply in time, the device not
exported, the connection lost), give 2.
"""

import argparse
import os
import re
import sys
from pathlib import Path

from . import program as program_files
from ._version import __version__
from .arguments import printable
from .board import Board
from .errors import Error, LibraryNotFoundError, NoBoardError, ProgramError, ReleaseError
from .exits import (
    EXIT_BOARD_FAILED,
    EXIT_INTERRUPTED,
    EXIT_OK,
    EXIT_OUTPUT_FAILED,
    EXIT_RELEASE_FAILED,
    EXIT_UNUSABLE,
    exit_for_status,
)
from .model import WriteLines


def _fail(message: object) -> None:
    # One line, whatever the message echoes (a file name, the environment).
    # With standard error closed it is lost: print() would take standard
    # output instead.
    if sys.stderr is None:
        return
    try:
        print(f"qvx17: {printable(str(message))}", file=sys.stderr, flush=True)
    except (OSError, ValueError):
        pass


def _descriptor_open(descriptor: int) -> bool:
    try:
        os.fstat(descriptor)
    except OSError:
        return False
    return True


def _fill_if_closed(descriptor: int) -> None:
    """Gives a standard descriptor the program was started without the null
    device, so that no file opened later (the program file, the driver's
    device) takes it and receives what C's stdio in the library prints."""
    if not _descriptor_open(descriptor):
        _null_onto(descriptor)


def _null_onto(descriptor: int) -> None:
    """Points ``descriptor`` at the null device."""
    null = os.open(os.devnull, os.O_WRONLY)
    if null != descriptor:
        os.dup2(null, descriptor)
        os.close(null)


class _Output:
    """Standard output, for the lines of the commands.

    The first write that fails (standard output closed, a full disk, a pipe
    whose reader has gone) is reported on standard error, once, and what
    follows can no longer fail on it: standard output's descriptor is
    pointed at the null device, which takes what is still buffered. That
    keeps the Board's flushes around Init and Close, C's stdio in the
    library and the flush at the interpreter's exit (which would print
    "Exception ignored ...") from failing in turn."""

    def __init__(self) -> None:
        self.failed = False
        self._closed = sys.stdout is None
        if self._closed:
            # Started with standard output closed: its descriptor is kept
            # from other files, and Python gets a standard output to flush.
            _fill_if_closed(1)
            sys.stdout = open(os.devnull, "w")

    def write(self, text: str) -> None:
        if self.failed or not text:
            return
        if self._closed:
            self._fail("it is closed")
            return
        try:
            sys.stdout.write(text)
            sys.stdout.flush()
        except (OSError, ValueError) as error:
            self._fail(getattr(error, "strerror", None) or str(error))
            try:
                _null_onto(sys.stdout.fileno())
                sys.stdout.flush()
            except (OSError, ValueError):
                sys.stdout = open(os.devnull, "w")

    def _fail(self, reason: str) -> None:
        self.failed = True
        _fail(f"standard output could not be written: {reason}")


def _card(value: str) -> str:
    # The library reads the card number from QVX17_CARD and judges it; only
    # digits are handed on.
    if not re.fullmatch(r"[0-9]+", value):
        raise argparse.ArgumentTypeError(f"expected a card number (digits), not {value!r}")
    return value


# The commands: what each does, in one line and in full.
COMMANDS = {
    "run": (
        "load the file's program onto the board and start it",
        "Check FILE completely, take hold of the board, make the file's loads, start the board "
        "(unless run = false) and print its status. Exit status: 0 status 0; 1 a port write "
        "not acknowledged; 2 a bad file, missing libraries or no board; 3 the board's release "
        "not confirmed; 4 all went well but standard output could not be written (1 to 3 come "
        "first); 130 stopped by Ctrl-C (the board let go). With --device, FILE is checked "
        "here and run by that Tango device, with the same exit statuses.",
    ),
    "check": (
        "check the file and print the port writes it would make",
        "Check FILE completely and print, one line each, the port writes that run would make "
        "when every write is acknowledged: '0x346 <- 0x10' is the byte 0x10 written to port "
        "0x346 (board register 6). Loads no library and touches no board. Exit status: 0 a "
        "good file, 2 a bad one, 4 a good one whose writes could not be printed, 130 stopped by "
        "Ctrl-C.",
    ),
    "plot": (
        "draw the file's program as written into a picture (SVG, PNG or PDF)",
        "Check FILE completely and draw its instructions in order as written (loops and "
        "branches not unrolled): time along the x axis, each instruction as long as the board "
        "runs it at the file's clock (its cycle count + 3 cycles), a lane for each flag bit, "
        "flag_b and flag_c, high or low, and for each selector as a stepped value, and at each "
        "instruction's start its index, label and opcode with its operand (when at most 200 "
        "are drawn). Writes OUT, by default FILE's name with .svg in the current folder, and "
        "prints 'wrote OUT'. Exit status: 0 the picture written; 2 a bad file, OUT or range, "
        "no matplotlib, or OUT not written; 4 the picture written but standard output could "
        "not be; 130 stopped by Ctrl-C. Needs matplotlib (Debian: python3-matplotlib); loads "
        "no library and touches no board.",
    ),
}


def _program_name() -> str:
    """How the user called the command line, for its usage lines: the
    ``qvx17`` command that pip installs, or ``python3 -m qvx17``."""
    return "qvx17" if Path(sys.argv[0]).stem == "qvx17" else "python3 -m qvx17"


# What the exit statuses of the commands mean, all together, for --help.
EXIT_STATUSES = (
    f"Exit status: {EXIT_OK} all went well; {EXIT_BOARD_FAILED} a port write not acknowledged, "
    f"or a call on the board failed; {EXIT_UNUSABLE} a bad command line, a bad file, missing "
    f"libraries or no board; {EXIT_RELEASE_FAILED} the board's release not confirmed; "
    f"{EXIT_OUTPUT_FAILED} all went well but standard output could not be written; "
    f"{EXIT_INTERRUPTED} stopped by Ctrl-C. Each command's --help says which of them it gives."
)


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=_program_name(),
        description="Load and start the timing board from a program file.",
        epilog=EXIT_STATUSES,
    )
    parser.add_argument("--version", action="version", version=f"qvx17 {__version__}",
                        help="show the version (the project's) and exit")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for name, (summary, description) in COMMANDS.items():
        command = commands.add_parser(name, help=summary, description=description)
        command.add_argument("file", metavar="FILE", help="the program file (TOML)")
        if name == "run":
            where = command.add_mutually_exclusive_group()
            where.add_argument(
                "--card",
                metavar="N",
                type=_card,
                help="with several cards, take card N (from 1) without asking (sets QVX17_CARD)",
            )
            where.add_argument(
                "--device",
                metavar="NAME",
                help="run FILE on the QVX17Board Tango device NAME (lab/timing/1, or "
                "tango://HOST:PORT/lab/timing/1#dbase=no) instead of this PC's board; a "
                "device that cannot be reached, is in FAULT or is busy, and a call that Tango "
                "refused or failed (not authorised, no reply in time, the connection lost), "
                "give exit status 2",
            )
        if name == "plot":
            command.add_argument(
                "-o", "--output", metavar="OUT",
                help="the picture to write, SVG, PNG or PDF by its extension (.svg, .png, "
                ".pdf); by default FILE's name with .svg, in the current folder",
            )
            command.add_argument(
                "--instructions", metavar="A:B",
                help="draw only the instructions at positions A to B - 1 (from 0, as the "
                "picture numbers them), at their times in the whole program; A or B left out "
                "for the first or the end",
            )
    return parser


# The writes that check prints at a time: a program of millions of them is
# not made into one text first.
_CHECK_LINES = 65536


def _check(program: program_files.Program, output: _Output) -> int:
    # The writes are printed as the model makes them, never all held.
    model = WriteLines(output.write, _CHECK_LINES)
    program.execute(model)
    model.flush()
    return EXIT_OK


def _run(program: program_files.Program, card: str | None, output: _Output) -> int:
    """Runs the program on the board; returns the board's part of the exit
    status (an output failure is the caller's)."""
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
            output.write(f"status: {status}\n")
            if exit_status == EXIT_OK:
                exit_status = exit_for_status(status)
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


# What a command stopped by Ctrl-C says, on its own line.
INTERRUPTED = "interrupted"


def main(argv: list[str] | None = None) -> int:
    try:
        return _main(argv)
    except KeyboardInterrupt:
        # A run has let the board go on its way out (Board's with block);
        # a run on a Tango device stops its own way and returns the status.
        _fail(INTERRUPTED)
        return EXIT_INTERRUPTED


def _main(argv: list[str] | None) -> int:
    if sys.stderr is None:
        _fill_if_closed(2)  # started with standard error closed
    arguments = _parser().parse_args(argv)
    output = _Output()
    if arguments.command == "plot":
        from .plot import plot_file

        exit_status = plot_file(arguments.file, arguments.output, arguments.instructions,
                                output.write, _fail)
        return EXIT_OUTPUT_FAILED if exit_status == EXIT_OK and output.failed else exit_status
    try:
        # load() lets the file's bytes go before it parses the text, and
        # reads an instruction table from the file's folder.
        program = program_files.load(arguments.file)
    except ProgramError as error:
        _fail(error)
        return EXIT_UNUSABLE
    if arguments.command == "check":
        exit_status = _check(program, output)
    elif getattr(arguments, "device", None) is not None:
        from .tango.client import run_remote

        exit_status = run_remote(arguments.device, program, output.write, _fail)
    else:
        exit_status = _run(program, arguments.card, output)
    if exit_status == EXIT_OK and output.failed:
        return EXIT_OUTPUT_FAILED
    return exit_status
