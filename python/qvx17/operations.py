"""The board's operations, declared once: what a program is run on.

BoardOperations is implemented by Board (the card, through the libraries),
Model (the same writes, recorded in Python) and the Tango device's Recorder
(a Board that notes what it was loaded with), so a program runs the same on
each of them. They implement it by their methods alone, with no base class;
mypy holds each of them to it (see the end of board.py, model.py and
tango/recorder.py).
"""

from collections.abc import Iterable, Mapping, Sequence
from typing import Any, Protocol, Union

from .instruction import Instruction
from .instruction_array import InstructionArray

# What load_program takes: Instructions and mappings of their keyword
# arguments, or an InstructionArray.
Entries = Union[Iterable[Union[Instruction, Mapping[str, Any]]], InstructionArray]


class BoardOperations(Protocol):
    """The operations of the board library that a program is made of.

    Every argument is checked before the first write, and a failure raises
    a qvx17.Error (ArgumentError for a value refused, NoBoardError with no
    card held, NotAcknowledgedError for a port write the board did not
    take). None of the loads closes the load: close_load() ends the data
    once, after the last load."""

    # -- settings ----------------------------------------------------------

    def use_port_base(self, base: int) -> None:
        """Register n is then the low 16 bits of base + n (0x340 at first)."""

    def define_clock(self, clock_mhz: float) -> None:
        """The board clock in MHz (127 at first); words and cycle counts are
        worked out from it."""

    # -- loads, a value at a time ------------------------------------------

    def open_load(self, target: int) -> None:
        """Opens a memory for the values after it: 0 the program, 1 the
        frequencies, 2 and 3 the phase banks."""

    def put_frequency(self, frequency_mhz: float) -> None:
        """One frequency word into the memory open."""

    def put_phase(self, degrees: float) -> None:
        """One phase word into the memory open."""

    # -- loads, whole ------------------------------------------------------

    def load_frequencies(self, frequencies_mhz: Iterable[float]) -> None:
        """open_load(1), then put_frequency for each value."""

    def load_phases(self, bank: int, degrees: Iterable[float]) -> None:
        """Phase bank 1 (target 2) or 2 (target 3): open_load, then put_phase
        for each value."""

    def load_program(self, instructions: Entries) -> Sequence[Instruction]:
        """open_load(0), then every instruction, the whole list checked
        before the first write; returns the Instructions with the indexes
        the board gave them."""

    def close_load(self) -> None:
        """Ends the data: once, after the last load."""

    # -- running -----------------------------------------------------------

    def run(self) -> None:
        """Starts the board on its program."""

    def halt(self) -> None:
        """Stops the board."""

    def status(self) -> int:
        """0 while every port write since the card was taken was
        acknowledged, -2 once one was not, -1 with no card held."""
