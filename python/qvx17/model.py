"""A model of the board library in Python: the same operations as Board, but
each one only records the port writes that the library would make, with
every write taken as acknowledged. ``check`` prints a program file's writes
from it without loading any library or touching a board, and the tests hold
it against the library's own writes on the simulated board.
"""

from collections.abc import Callable, Iterable, Sequence
from typing import TYPE_CHECKING, cast

from .arguments import check_int, check_real
from .instruction import Instruction, ResolvedFields
from .operations import BoardOperations, Entries
from .plan import Plan, load_frequencies, load_phases, single_operand
from .results import OK
from .words import (
    INITIAL_CYCLES_PER_NS,
    INITIAL_PORT_BASE,
    INT_MAX,
    big_endian,
    control_word,
    cycle_count,
    cycles_per_ns,
    frequency_word,
    opcode_word,
    phase_word,
    sent_operand,
)

# The board registers, from the port base, under the C library's names.
REG_HALT = 0  # written 0 first in every load and run; alone it stops the board
REG_GO = 1  # the last write of a run
REG_MODE = 2  # 10 program load, 4 frequency or phase load, 0xFF run
REG_TARGET = 3  # the memory loaded; 0xFF run
REG_ARM = 4  # 0 for a load; 0xFF run
REG_DATA = 6  # data bytes, most significant first
REG_END = 7  # ends the loads' data; also written by a run

TARGET_PROGRAM = 0
# Values written to REG_MODE.
MODE_PROGRAM_LOAD = 10
MODE_WORD_LOAD = 4
MODE_RUN = 0xFF


class Model:
    """The library's three settings and the port writes, as (port, value)."""

    def __init__(self) -> None:
        self.port_base = INITIAL_PORT_BASE
        self.cycles_per_ns = INITIAL_CYCLES_PER_NS
        self.clock_mhz = INITIAL_CYCLES_PER_NS * 1000.0
        self.instruction_count = 0
        self.writes: list[tuple[int, int]] = []
        # The writes to each port, one tuple for each byte, made once: a
        # program of millions of writes holds a reference for each of them
        # rather than a tuple.
        self._pairs: dict[int, tuple[tuple[int, int], ...]] = {}

    # -- the writes --------------------------------------------------------

    def _write(self, register: int, value: int) -> None:
        # The port is the low 16 bits of base + register (the board sees only
        # its low 4 bits as the register number).
        port = (self.port_base + register) & 0xFFFF
        if 0 <= value <= 0xFF:
            pairs = self._pairs.get(port)
            if pairs is None:
                pairs = self._pairs[port] = tuple((port, byte) for byte in range(0x100))
            self.writes.append(pairs[value])
        else:
            self.writes.append((port, value))

    def _data(self, word: int, size: int) -> None:
        for byte in big_endian(word, size):
            self._write(REG_DATA, byte)

    # -- the operations ----------------------------------------------------

    def use_port_base(self, base: int) -> None:
        self.port_base = check_int("base", base)

    def define_clock(self, clock_mhz: float) -> None:
        clock_mhz = check_real("clock_mhz", clock_mhz)
        self.clock_mhz = clock_mhz
        self.cycles_per_ns = cycles_per_ns(clock_mhz)

    def open_load(self, target: int) -> None:
        target = check_int("target", target)
        self._write(REG_HALT, 0)
        if target == TARGET_PROGRAM:
            self.instruction_count = 0
            self._write(REG_MODE, MODE_PROGRAM_LOAD)
        elif 1 <= target <= 3:
            self._write(REG_MODE, MODE_WORD_LOAD)
        else:
            # Any other target opens nothing: the one write to register 0.
            return
        self._write(REG_TARGET, target)
        self._write(REG_ARM, 0)

    def put_frequency(self, frequency_mhz: float) -> None:
        frequency_mhz = check_real("frequency_mhz", frequency_mhz)
        self._data(frequency_word(frequency_mhz, self.cycles_per_ns), 4)

    def put_phase(self, degrees: float) -> None:
        degrees = check_real("degrees", degrees)
        self._data(phase_word(degrees), 4)

    def load_frequencies(self, frequencies_mhz: Iterable[float]) -> None:
        load_frequencies(self, frequencies_mhz)

    def load_phases(self, bank: int, degrees: Iterable[float]) -> None:
        load_phases(self, bank, degrees)

    def _put(self, sel_a: int, sel_b: int, flag_b: int, sel_c: int, flag_c: int, flags: int,
             opcode: int, operand: int, length: float) -> int:
        # The three words from the fields; the operand and length are checked
        # by the caller, so both fit.
        self._data(control_word(sel_a, sel_b, flag_b, sel_c, flag_c, flags), 3)
        adjusted = sent_operand(opcode, operand)
        count = cycle_count(length, self.cycles_per_ns)
        assert adjusted is not None and count is not None
        self._data(opcode_word(adjusted, opcode), 3)
        self._data(count, 4)
        index = self.instruction_count
        if index < INT_MAX:
            self.instruction_count += 1
        return index

    def put_instruction(self, *, sel_a: int = 0, sel_b: int = 0, flag_b: int = 1, sel_c: int = 0,
                        flag_c: int = 1, flags: int = 0, opcode: int = 0,
                        operand: "int | Instruction" = 0, length: float) -> Instruction:
        instruction = Instruction(sel_a=sel_a, sel_b=sel_b, flag_b=flag_b, sel_c=sel_c,
                                  flag_c=flag_c, flags=flags, opcode=opcode, operand=operand,
                                  length=length)
        operand = single_operand(instruction, self.cycles_per_ns, self.clock_mhz)
        instruction._index = self._put(*cast(ResolvedFields, instruction.fields(operand)))
        return instruction

    def next_index(self) -> int:
        return self.instruction_count

    def load_program(self, instructions: Entries) -> Sequence[Instruction]:
        plan, base = self._load_program(instructions)
        return plan.assign_indexes(base)

    def _load_program(self, instructions: Entries) -> tuple[Plan, int]:
        """The writes of load_program; returns its Plan and the index of its
        first instruction."""
        plan = Plan(instructions, self.cycles_per_ns, self.clock_mhz)
        self.open_load(TARGET_PROGRAM)
        base = self.next_index()
        plan.check_operands(base)
        operands = plan.operands(base)
        for position, instruction in enumerate(plan.instructions):
            self._put(*cast(ResolvedFields, instruction.fields(operands.get(position))))
        return plan, base

    def close_load(self) -> None:
        self._write(REG_END, 0)

    def run(self) -> None:
        for register, value in (
            (REG_HALT, 0),
            (REG_MODE, MODE_RUN),
            (REG_TARGET, MODE_RUN),
            (REG_ARM, MODE_RUN),
            (REG_END, 0),
            (REG_GO, 0),
        ):
            self._write(register, value)

    def halt(self) -> None:
        self._write(REG_HALT, 0)

    def status(self) -> int:
        # Every write of the model is acknowledged.
        return OK


class WriteCount(Model):
    """A Model that counts the port writes and keeps none: how many lines a
    program's ``check`` prints, found in constant memory before any of them
    is made."""

    def __init__(self) -> None:
        super().__init__()
        self.count = 0

    def _write(self, register: int, value: int) -> None:
        self.count += 1


class WriteLines(Model):
    """A Model that keeps no writes: it hands them to ``sink`` as ``check``
    prints them, ``lines`` at a time, joined into one text (the last ones
    when ``flush`` is called). A program of millions of writes takes the
    memory of one part of them, not of all."""

    def __init__(self, sink: Callable[[str], object], lines: int = 65536) -> None:
        super().__init__()
        self._sink = sink
        self._lines: list[str] = []
        self._limit = max(1, lines)
        # The line of each byte written to each port, made once.
        self._texts: dict[int, tuple[str, ...]] = {}

    def _write(self, register: int, value: int) -> None:
        port = (self.port_base + register) & 0xFFFF
        if 0 <= value <= 0xFF:
            texts = self._texts.get(port)
            if texts is None:
                texts = self._texts[port] = tuple(
                    format_write(port, byte) + "\n" for byte in range(0x100))
            line = texts[value]
        else:
            line = format_write(port, value) + "\n"
        lines = self._lines
        lines.append(line)
        if len(lines) >= self._limit:
            self.flush()

    def load_program(self, instructions: Entries) -> Sequence[Instruction]:
        # The writes alone: the instructions are returned without the
        # indexes they would get, which would take an int object and a place
        # in a set for each.
        plan, _ = self._load_program(instructions)
        return cast(Sequence[Instruction], plan.instructions)

    def flush(self) -> None:
        """Hands the writes not yet handed over to the sink."""
        if self._lines:
            text = "".join(self._lines)
            self._lines = []
            self._sink(text)


def format_write(port: int, value: int) -> str:
    """One port write as ``check`` prints it: the port in hex (its last digit
    is the board register), then the byte."""
    return f"0x{port:03x} <- 0x{value:02x}"


if TYPE_CHECKING:
    # mypy holds the model to the operations a program runs on.
    _model: BoardOperations = Model()
