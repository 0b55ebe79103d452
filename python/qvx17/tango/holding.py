"""Taking hold of the card for the device server, with no console.

The library chooses among several matching cards by a prompt on standard
input, unless QVX17_CARD names one: the server always sets it, to the
device's Card property, or to 0 when the property is not set, which the
library takes as no choice at all. With one matching card the library takes
it whatever the setting; with several and Card not set it takes none, and
the count it prints says how many there were.

What the library prints while it looks (on standard output, and the
backends' notes on standard error) is caught around Init and still written
to the server's own output after, so that the device's Status can say why
no card was taken: "No cards found.", "Failed locking device." with the
backend's "in use" note, and so on. Catching works on the process's file
descriptors 1 and 2: on Windows, where the libraries may print through
another C runtime, the lines stay in the server's console and the Status
gives the package's sentence alone.
"""

import os
import re
import sys
import tempfile
from collections.abc import Iterator
from contextlib import ExitStack, contextmanager
from dataclasses import dataclass, field

from ..arguments import printable
from ..board import Board
from ..errors import BoardInUseError, Error, LibraryNotFoundError, NoBoardError
from ..library import library
from . import wire

_FOUND = re.compile(r"Found ([0-9]+) matching PCI cards")


@dataclass
class Fault:
    """Why the device cannot do what it was asked: a reason (wire.*) and
    the sentence for Status and the DevFailed's description."""

    reason: str
    sentence: str


@dataclass
class Hold:
    """The outcome of taking hold: the Board and which card it holds, or
    the fault."""

    board: Board | None = None
    card: int = 0  # from 1 among the matching cards; 0 with none held
    count: int = 0  # how many cards matched, when that is known
    fault: Fault | None = None


@dataclass
class _Output:
    stdout: str = ""  # the library's own lines
    # Those and the backends', a line each, stripped and escaped
    # (arguments.printable), the blank ones left out.
    lines: list[str] = field(default_factory=list)


def _flush_python() -> None:
    for stream in (sys.stdout, sys.stderr):
        try:
            if stream is not None:
                stream.flush()
        except (OSError, ValueError):
            pass


def _write_all(descriptor: int, data: bytes) -> None:
    try:
        while data:
            data = data[os.write(descriptor, data):]
    except OSError:
        pass  # the server's own output is gone; the Status still says it


@contextmanager
def _caught() -> Iterator[_Output]:
    """What is printed on descriptors 1 and 2 within the block, written to
    them again after it. With no temporary file, or an output descriptor
    closed, nothing is caught and the block runs all the same."""
    output = _Output()
    flush_c = library().c_flush
    with ExitStack() as cleanup:
        try:
            files = [cleanup.enter_context(tempfile.TemporaryFile()) for _ in (1, 2)]
            saved = []
            for descriptor in (1, 2):
                saved.append(os.dup(descriptor))
                cleanup.callback(os.close, saved[-1])
        except OSError:
            files = []
        if not files:
            yield output
            return
        _flush_python()
        flush_c()
        os.dup2(files[0].fileno(), 1)
        os.dup2(files[1].fileno(), 2)
        try:
            yield output
        finally:
            flush_c()
            _flush_python()
            os.dup2(saved[0], 1)
            os.dup2(saved[1], 2)
        texts = []
        for file, descriptor in zip(files, (1, 2)):
            file.seek(0)
            data = file.read()
            _write_all(descriptor, data)
            texts.append(data.decode("utf-8", "replace"))
        output.stdout = texts[0]
        output.lines = [printable(line.strip()) for text in texts
                        for line in text.splitlines() if line.strip()]


def _no_card(card: int, count: int, said: list[str]) -> Fault:
    if count > 1 and card == 0:
        sentence = (f"{count} matching cards were found: set the device property Card to the "
                    f"number of the one to take (1 to {count})")
    elif count > 1 and card > count:
        sentence = (f"the device property Card is {card}, but {count} matching cards were "
                    f"found (1 to {count})")
    else:
        sentence = str(NoBoardError())
        if said:
            sentence += "; the library said: " + " ".join(said)
    return Fault(wire.NO_BOARD, f"QVX17HW_Init: {sentence}")


def take_hold(card: int) -> Hold:
    """The card that the Card property ``card`` names (0: the only one),
    taken without a prompt."""
    if card < 0:
        return Hold(fault=Fault(
            wire.BAD_ARGUMENT,
            f"the device property Card is {card}: allowed 0 (the only matching card) or a "
            "card number from 1"))
    os.environ["QVX17_CARD"] = str(card)
    try:
        board = Board()
    except LibraryNotFoundError as error:
        return Hold(fault=Fault(wire.NO_BOARD, str(error)))
    failure: Fault | None = None
    with _caught() as output:
        try:
            board.open()
        except NoBoardError:
            failure = Fault(wire.NO_BOARD, "")
        except BoardInUseError as error:
            failure = Fault(wire.BOARD_IN_USE, str(error))
        except Error as error:
            failure = Fault(wire.CALL_FAILED, f"QVX17HW_Init: {error}")
    found = _FOUND.search(output.stdout)
    count = int(found[1]) if found else 1
    if failure is not None:
        if failure.reason == wire.NO_BOARD:
            failure = _no_card(card, count if found else 0, output.lines)
        return Hold(fault=failure)
    return Hold(board=board, card=card if found else 1, count=count)
