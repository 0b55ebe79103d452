"""What the board was last loaded with, as the device's attributes show it.

A Recorder stands between a Program and the Board: each load is noted once
the Board has made it whole. A value is None while it is not known: before
this server loaded it, and from the moment a load of it is tried until that
load is whole, so that after a failure the memory it was loading reads as
not known (the board holds part of it) and the others as they were. A load
made a value at a time (open_load, then put_frequency or put_phase) is noted
value by value.

Every load begins with a write of 0 to register 0, which halts the board: a
load notes the board halted as soon as it is tried, whether or not it then
succeeds (a failed one puts the device in FAULT, which shows no running
state). Whether the board runs is not known either until this server starts
or halts it, or loads it.

``on_progress``, when set, is told what the Recorder is writing while a load
is under way (a text such as "120000 of 200000 instructions written"), and
program loads then go in parts (Board.load_program_in_parts), so that the
status can be read between them."""

from collections.abc import Callable, Iterable, Sequence
from typing import TYPE_CHECKING

from ..board import Board
from ..instruction import Instruction
from ..operations import BoardOperations, Entries

# The targets of open_load.
_PROGRAM, _FREQUENCIES = 0, 1
_PHASE_BANKS = {2: 1, 3: 2}  # target: bank

# The instructions handed to the library at a time while progress is shown.
PART_INSTRUCTIONS = 16384


def _values(count: int) -> str:
    return "1 value" if count == 1 else f"{count} values"


class Recorder:
    """The board's operations (qvx17.BoardOperations) over a Board."""

    def __init__(self) -> None:
        self.board: Board | None = None
        self.clock_mhz: float | None = None
        self.frequencies_mhz: list[float] | None = None
        self.phase_banks_deg: dict[int, list[float] | None] = {1: None, 2: None}
        self.instructions: int | None = None
        self.running: bool | None = None
        # Whether this server has loaded any of the board's memories.
        self.loaded = False
        # The text of the last Run, as it crossed Tango (see wire), while
        # what the board holds came from it; None otherwise.
        self.program: str | None = None
        self.on_progress: Callable[[str], None] | None = None
        # The target of the load open, while one is; None otherwise.
        self._open: int | None = None

    def _board(self) -> Board:
        assert self.board is not None, "a Recorder is used only while its device holds a Board"
        return self.board

    def _tell(self, doing: str) -> None:
        if self.on_progress is not None:
            self.on_progress(doing)

    def _loading(self) -> None:
        """A load of one of the board's memories is tried."""
        self.running = False
        self.loaded = True
        self.program = None

    def use_port_base(self, base: int) -> None:
        self._board().use_port_base(base)

    def define_clock(self, clock_mhz: float) -> None:
        self._board().define_clock(clock_mhz)
        self.clock_mhz = clock_mhz

    def open_load(self, target: int) -> None:
        self._loading()
        self._open = None
        if target == _PROGRAM:
            self.instructions = None
        elif target == _FREQUENCIES:
            self.frequencies_mhz = None
        elif target in _PHASE_BANKS:
            self.phase_banks_deg[_PHASE_BANKS[target]] = None
        self._board().open_load(target)
        if target == _PROGRAM:
            self.instructions = 0
        elif target == _FREQUENCIES:
            self.frequencies_mhz = []
        elif target in _PHASE_BANKS:
            self.phase_banks_deg[_PHASE_BANKS[target]] = []
        else:
            return  # opens nothing
        self._open = target

    def put_frequency(self, frequency_mhz: float) -> None:
        if self._open == _FREQUENCIES:
            values, self.frequencies_mhz = self.frequencies_mhz, None
        self._board().put_frequency(frequency_mhz)
        if self._open == _FREQUENCIES:
            assert values is not None
            self.frequencies_mhz = [*values, frequency_mhz]  # a new list: a new value

    def put_phase(self, degrees: float) -> None:
        bank = _PHASE_BANKS.get(self._open or 0)
        if bank is not None:
            values, self.phase_banks_deg[bank] = self.phase_banks_deg[bank], None
        self._board().put_phase(degrees)
        if bank is not None:
            assert values is not None
            self.phase_banks_deg[bank] = [*values, degrees]

    def load_frequencies(self, frequencies_mhz: Iterable[float]) -> None:
        values = list(frequencies_mhz)
        self._loading()
        self.frequencies_mhz = None
        self._tell(f"writing the frequencies ({_values(len(values))})")
        self._board().load_frequencies(values)
        self.frequencies_mhz = values
        self._open = _FREQUENCIES

    def load_phases(self, bank: int, degrees: Iterable[float]) -> None:
        values = list(degrees)
        self._loading()
        if bank in self.phase_banks_deg:
            self.phase_banks_deg[bank] = None
        self._tell(f"writing phase bank {bank} ({_values(len(values))})")
        self._board().load_phases(bank, values)
        self.phase_banks_deg[bank] = values
        self._open = bank + 1

    def load_program(self, instructions: Entries) -> Sequence[Instruction]:
        self._loading()
        self.instructions = None
        if self.on_progress is None:
            loaded = self._board().load_program(instructions)
        else:
            def progress(written: int, count: int) -> None:
                self._tell(f"{written} of {count} instructions written")

            loaded = self._board().load_program_in_parts(instructions, PART_INSTRUCTIONS,
                                                         progress)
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
