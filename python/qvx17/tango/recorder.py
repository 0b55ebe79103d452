"""What the board was last loaded with, as the device's attributes show it.

A Recorder stands between a Program and the Board: each load is noted once
the Board has made it whole, so after a failure the attributes show what
the board holds up to the call that failed."""

from collections.abc import Iterable, Sequence

from ..board import Board
from ..instruction import Entries, Instruction
from ..words import INITIAL_CYCLES_PER_NS


class Recorder:
    """A program's target (qvx17.program.Target) over a Board."""

    def __init__(self) -> None:
        self.board: Board | None = None
        self.clock_mhz = INITIAL_CYCLES_PER_NS * 1000.0  # the library's at first
        self.frequencies_mhz: list[float] = []
        self.phase_banks_deg: dict[int, list[float]] = {1: [], 2: []}
        self.instructions = 0
        self.running = False
        # The text of the last Run, as it crossed Tango (see wire).
        self.program = ""

    def _board(self) -> Board:
        assert self.board is not None, "a Recorder is used only while its device holds a Board"
        return self.board

    def use_port_base(self, base: int) -> None:
        self._board().use_port_base(base)

    def define_clock(self, clock_mhz: float) -> None:
        self._board().define_clock(clock_mhz)
        self.clock_mhz = clock_mhz

    def load_frequencies(self, frequencies_mhz: Iterable[float]) -> None:
        values = list(frequencies_mhz)
        self._board().load_frequencies(values)
        self.frequencies_mhz = values

    def load_phases(self, bank: int, degrees: Iterable[float]) -> None:
        values = list(degrees)
        self._board().load_phases(bank, values)
        self.phase_banks_deg[bank] = values

    def load_program(self, instructions: Entries) -> Sequence[Instruction]:
        loaded = self._board().load_program(instructions)
        self.instructions = len(loaded)
        return loaded

    def close_load(self) -> None:
        self._board().close_load()

    def run(self) -> None:
        self._board().run()
        self.running = True

    def halt(self) -> None:
        self._board().halt()
        self.running = False
