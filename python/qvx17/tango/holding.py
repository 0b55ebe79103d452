"""Taking hold of the card for the device server, with no console.

The library chooses among several matching cards by a prompt on standard
input, unless QVX17_CARD names one: the server always sets it, to the
device's Card property, or to 0 when the property is not set, which the
library takes as no choice at all. With one matching card the library takes
it whatever the setting; with several and Card not set it takes none.

What the library prints while it looks (on standard output, and the
backends' notes on standard error) goes to the server's output, its log, as
it is. The device's Status says why no card was taken from the diagnosis
library instead (qvx17.diagnosis), asked after Init: the platform, how many
cards matched, and the library's and the backend's words for why the card
could not be taken ("No cards found.", "Failed locking device." with the
backend's "in use" note, and so on). Its simulated platform is a world of
its own: a card that this process's simulated world still holds is free
there, and the Status then says no more than that Init took none.
"""

import os
from dataclasses import dataclass

from .. import diagnosis
from ..arguments import printable
from ..board import Board
from ..errors import BoardInUseError, Error, LibraryNotFoundError, NoBoardError
from . import wire


@dataclass
class Fault:
    """Why the device cannot do what it was asked: a reason (wire.*) and
    the sentence for Status and the DevFailed's description."""

    reason: str
    sentence: str


@dataclass
class Hold:
    """The outcome of taking hold: the Board and which card it holds, or
    the fault; and the platform, when it is known."""

    board: Board | None = None
    card: int = 0  # from 1 among the matching cards; 0 with none held
    count: int = 0  # how many cards matched, when that is known
    fault: Fault | None = None
    platform: str | None = None  # the backend QVX17_PLATFORM chooses, known without a card


def known_platform() -> str | None:
    """The platform backend that QVX17_PLATFORM chooses, or None when it
    names none of the build, or the libraries cannot be loaded."""
    try:
        return diagnosis.platform()
    except LibraryNotFoundError:
        return None


def _no_card(card: int) -> Fault:
    """Why Init took no card, as the diagnosis finds it now."""
    count, why = diagnosis.count_cards()
    if count > 1 and card == 0:
        sentence = (f"{count} matching cards were found: set the device property Card to the "
                    f"number of the one to take (1 to {count})")
    elif count > 1 and card > count:
        sentence = (f"the device property Card is {card}, but {count} matching cards were "
                    f"found (1 to {count})")
    else:
        # With one card the library takes it whatever Card says.
        said = why if count == 0 else diagnosis.check_card(card if count > 1 else 1)
        sentence = str(NoBoardError())
        if said:
            sentence += "; the library said: " + printable(said)
    return Fault(wire.NO_BOARD, f"QVX17HW_Init: {sentence}")


def take_hold(card: int) -> Hold:
    """The card that the Card property ``card`` names (0: the only one),
    taken without a prompt."""
    platform = known_platform()
    if card < 0:
        return Hold(platform=platform, fault=Fault(
            wire.BAD_ARGUMENT,
            f"the device property Card is {card}: allowed 0 (the only matching card) or a "
            "card number from 1"))
    os.environ["QVX17_CARD"] = str(card)
    try:
        board = Board()
        # Loaded before the card is taken: Status must be able to say why.
        diagnosis.platform()
    except LibraryNotFoundError as error:
        return Hold(platform=platform, fault=Fault(wire.NO_BOARD, str(error)))
    try:
        board.open()
    except NoBoardError:
        return Hold(platform=platform, fault=_no_card(card))
    except BoardInUseError as error:
        return Hold(platform=platform, fault=Fault(wire.BOARD_IN_USE, str(error)))
    except Error as error:
        return Hold(platform=platform, fault=Fault(wire.CALL_FAILED, f"QVX17HW_Init: {error}"))
    count, _ = diagnosis.count_cards()
    # The library asks for a choice only among several cards.
    if count > 1 and 1 <= card <= count:
        return Hold(board=board, card=card, count=count, platform=platform)
    return Hold(board=board, card=1, count=max(count, 1), platform=platform)
