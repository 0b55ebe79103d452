"""What the board was last loaded with, as the device's attributes show it.

A Recorder stands between a Program and the Board: each load is noted once
the Board has made it whole, so after a failure the attributes show what
the board holds up to the call that failed. A load made a value at a time
(open_load, then put_frequency or put_phase) is noted value by value.

Every load begins with a write of 0 to register 0, which halts the board: a
load notes the board halted as soon as it is tried, whether or not it then
succeeds (a failed one puts the device in FAULT, which shows no running
state)."""

from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING

from ..board import Board
from ..instruction import Instruction
from ..operations import BoardOperations, Entries
from ..words import INITIAL_CYCLES_PER_NS

# The targets of open_load.
_PROGRAM, _FREQUENCIES = 0, 1
_PHASE_BANKS = {2: 1, 3: 2}  # target: bank


class Recorder:
    """The board's operations (qvx17.BoardOperations) over a Board."""

    def __init__(self) -> None:
        self.board: Board | None = None
        self.clock_mhz = INITIAL_CYCLES_PER_NS * 1000.0  # the library's at first
        self.frequencies_mhz: list[float] = []
        self.phase_banks_deg: dict[int, list[float]] = {1: [], 2: []}
        self.instructions = 0
        self.running = False
        # The text of the last Run, as it crossed Tango (see wire).
        self.program = ""
        # The target of the load open, while one is; None otherwise.
        self._open: int | None = None

    def _board(self) -> Board:
        assert self.board is not None, "a Recorder is used only while its device holds a Board"
        return self.board

    def use_port_base(self, base: int) -> None:
        self._board().use_port_base(base)

    def define_clock(self, clock_mhz: float) -> None:
        self._board().define_clock(clock_mhz)
        self.clock_mhz = clock_mhz

    def open_load(self, target: int) -> None:
        self.running = False
        self._board().open_load(target)
        self._open = target
        if target == _PROGRAM:
            self.instructions = 0
        elif target == _FREQUENCIES:
            self.frequencies_mhz = []
        elif target in _PHASE_BANKS:
            self.phase_banks_deg[_PHASE_BANKS[target]] = []
        else:
            self._open = None  # opens nothing

    def put_frequency(self, frequency_mhz: float) -> None:
        self._board().put_frequency(frequency_mhz)
        if self._open == _FREQUENCIES:
            self.frequencies_mhz.append(frequency_mhz)

    def put_phase(self, degrees: float) -> None:
        self._board().put_phase(degrees)
        if self._open in _PHASE_BANKS:
            self.phase_banks_deg[_PHASE_BANKS[self._open]].append(degrees)

    def load_frequencies(self, frequencies_mhz: Iterable[float]) -> None:
        values = list(frequencies_mhz)
        self.running = False
        self._board().load_frequencies(values)
        self.frequencies_mhz = values
        self._open = _FREQUENCIES

    def load_phases(self, bank: int, degrees: Iterable[float]) -> None:
        values = list(degrees)
        self.running = False
        self._board().load_phases(bank, values)
        self.phase_banks_deg[bank] = values
        self._open = bank + 1

    def load_program(self, instructions: Entries) -> Sequence[Instruction]:
        self.running = False
        loaded = self._board().load_program(instructions)
        self.instructions = len(loaded)
        self._open = _PROGRAM
        return loaded

    def close_load(self) -> None:
        self._board().close_load()
        self._open = None

    def run(self) -> None:
        self._board().run()
        self.running = True
        self._open = None  # a start ends the data as close_load does

    def halt(self) -> None:
        self._board().halt()
        self.running = False

    def status(self) -> int:
        return self._board().status()


if TYPE_CHECKING:
    # mypy holds the Recorder to the operations a program runs on.
    _recorder: BoardOperations = Recorder()
