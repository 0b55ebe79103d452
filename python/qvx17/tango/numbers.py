"""Programs as numbers (see wire): made from the board's operations on the
client, read back and checked whole on the server.

``NumbersForm`` is a board (qvx17.BoardOperations) that writes nothing: each
operation is checked as Board checks it and appended to ``values``, so
``program.execute(NumbersForm())`` turns a program file into what
RunOperations takes. ``read`` turns those values back into operations,
refusing anything malformed with one ProgramError line, and ``check`` holds
them to the checks that Board makes before its first write, at the clock in
effect at each one; ``execute`` then makes them on a board.

Instructions go through InstructionArray, whose columns are checked with
loops that run in C: a million instructions take a fraction of a second.
Where NumPy is (beside PyTango, as a rule), the instructions' values are
turned into records and back, and checked, a column at a time by NumPy; a
program that any check refuses is read again the plain way, which names
the value at fault.
"""

import array
import importlib
import math
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

from ..arguments import check_int, check_real, check_real_list
from ..errors import ArgumentError, ProgramError
from ..instruction import Instruction
from ..instruction_array import RECORD_SIZE, InstructionArray
from ..operations import BoardOperations, Entries
from ..plan import Plan
from ..words import (
    INITIAL_CYCLES_PER_NS,
    INT_MAX,
    INT_MIN,
    MAX_FLAGS,
    MAX_OPCODE,
    MAX_OPERAND_FIELD,
    MAX_SELECTOR,
    OPERAND_BIAS,
    cycles_per_ns,
)
from . import wire

try:
    _numpy: Any = importlib.import_module("numpy")
    # qv_put_instructions' record: eight C ints, then the length, a double.
    _RECORD: Any = _numpy.dtype([("ints", "=i4", (8,)), ("length", "=f8")])
    if _RECORD.itemsize != RECORD_SIZE:
        _numpy = None
except ImportError:
    _numpy = None

# The highest value of each int field of an instruction, in order; the
# operand's depends on the opcode, and any from the highest bias to
# MAX_OPERAND_FIELD suits every opcode.
_HIGHEST = (MAX_SELECTOR, MAX_SELECTOR, 1, MAX_SELECTOR, 1, MAX_FLAGS, MAX_OPCODE)
_ANY_OPCODE_LOW = max(OPERAND_BIAS.values())

_FIELDS = ("sel_a", "sel_b", "flag_b", "sel_c", "flag_c", "flags", "opcode", "operand")
_PHASE_OPS = {1: wire.OP_PHASES_1, 2: wire.OP_PHASES_2}
_LIST_OPS = {wire.OP_FREQUENCIES, wire.OP_PHASES_1, wire.OP_PHASES_2}
_NO_VALUES = {wire.OP_CLOSE_LOAD, wire.OP_RUN, wire.OP_HALT}


@dataclass
class Operation:
    """One operation read from the numbers: its code, and its argument (an
    int, a float, a list of floats, an InstructionArray or None)."""

    code: int
    argument: Any
    position: int  # where its code stands among the values, from 0


class NumbersForm:
    """The board's operations, checked and written down as numbers."""

    def __init__(self) -> None:
        self.values = array.array("d")
        self._clock_mhz = INITIAL_CYCLES_PER_NS * 1000.0
        self._cycles_per_ns = INITIAL_CYCLES_PER_NS
        # Where the count of an open value-at-a-time load stands, if any.
        self._open_count: int | None = None

    def _append(self, code: int, values: Iterable[float]) -> None:
        self._open_count = None
        start = len(self.values)
        self.values.extend((float(code), 0.0))
        self.values.extend(values)
        self.values[start + 1] = float(len(self.values) - start - 2)

    def use_port_base(self, base: int) -> None:
        self._append(wire.OP_PORT_BASE, (check_int("base", base),))

    def define_clock(self, clock_mhz: float) -> None:
        clock_mhz = check_real("clock_mhz", clock_mhz)
        self._append(wire.OP_CLOCK, (clock_mhz,))
        self._clock_mhz = clock_mhz
        self._cycles_per_ns = cycles_per_ns(clock_mhz)

    def open_load(self, target: int) -> None:
        target = check_int("target", target)
        codes = {1: wire.OP_FREQUENCIES, 2: wire.OP_PHASES_1, 3: wire.OP_PHASES_2}
        if target not in codes:
            raise ArgumentError(
                f"target is {target}: a program as numbers opens 1 (the frequencies), 2 or 3 "
                "(the phase banks) a value at a time; load_program loads instructions", "target")
        self._append(codes[target], ())
        self._open_count = len(self.values) - 1

    def _put(self, name: str, value: float) -> None:
        if self._open_count is None:
            raise ArgumentError(f"{name}: no frequency or phase load is open", name)
        value = check_real(name, value)
        self.values.append(value)
        self.values[self._open_count] += 1.0

    def put_frequency(self, frequency_mhz: float) -> None:
        self._put("frequency_mhz", frequency_mhz)

    def put_phase(self, degrees: float) -> None:
        self._put("degrees", degrees)

    def load_frequencies(self, frequencies_mhz: Iterable[float]) -> None:
        self._append(wire.OP_FREQUENCIES, check_real_list("frequencies_mhz", frequencies_mhz))

    def load_phases(self, bank: int, degrees: Iterable[float]) -> None:
        bank = check_int("bank", bank, 1, 2, allowed="1 or 2")
        self._append(_PHASE_OPS[bank], check_real_list("degrees", degrees))

    def load_program(self, instructions: Entries) -> Sequence[Instruction]:
        plan = Plan(instructions, self._cycles_per_ns, self._clock_mhz)
        plan.check_operands(0)  # a load starts at index 0
        count = len(plan.instructions)
        if _numpy is not None and count:
            records = _numpy.frombuffer(plan.packed(0), dtype=_RECORD, count=count)
            table = _numpy.empty((count, wire.VALUES_PER_INSTRUCTION))
            table[:, :8] = records["ints"]
            table[:, 8] = records["length"]
            self._append(wire.OP_PROGRAM, ())
            self.values.frombytes(memoryview(table).cast("B"))
            self.values[-9 * count - 1] = float(9 * count)
            return plan.assign_indexes(0)
        records_view = memoryview(bytes(plan.packed(0)))
        ints, doubles = records_view.cast("i"), records_view.cast("d")
        rows = array.array("d", bytes(8 * wire.VALUES_PER_INSTRUCTION * count))
        for field in range(8):
            rows[field::wire.VALUES_PER_INSTRUCTION] = array.array("d", ints[field::10])
        rows[8::wire.VALUES_PER_INSTRUCTION] = array.array("d", doubles[4::5])
        self._append(wire.OP_PROGRAM, rows)
        return plan.assign_indexes(0)

    def close_load(self) -> None:
        self._append(wire.OP_CLOSE_LOAD, ())

    def run(self) -> None:
        self._append(wire.OP_RUN, ())

    def halt(self) -> None:
        self._append(wire.OP_HALT, ())

    def status(self) -> int:
        return 0  # nothing is written, so nothing went unacknowledged


def _refuse(position: int, what: str) -> ProgramError:
    return ProgramError(f"{wire.NUMBERS_NAME}, value {position + 1}: {what}")


def _integer(values: "array.array[float]", position: int, what: str) -> int:
    value = values[position]
    if not value.is_integer():
        raise _refuse(position, f"{what} is {value!r}: expected an integer")
    return int(value)


def _finite(values: "array.array[float]", start: int, end: int, what: str) -> list[float]:
    part = values[start:end]
    if not all(map(math.isfinite, part)):
        bad = next(i for i, v in enumerate(part) if not math.isfinite(v))
        raise _refuse(start + bad, f"{what} item {bad + 1} is {part[bad]!r}: allowed a finite "
                                   "number")
    return part.tolist()


def _instructions_at_once(values: "array.array[float]", start: int,
                          count: int) -> InstructionArray | None:
    """The ``count`` instructions from ``start``, checked and packed by
    NumPy a column at a time; None when NumPy is not there or a value is
    refused (the plain way then names it)."""
    if _numpy is None or count == 0:
        return None
    np = _numpy
    table = np.frombuffer(values, dtype=np.float64, count=count * wire.VALUES_PER_INSTRUCTION,
                          offset=8 * start).reshape(count, wire.VALUES_PER_INSTRUCTION)
    fields, lengths = table[:, :8], table[:, 8]
    if not np.isfinite(lengths).all():
        return None
    # The records are written in place, in the buffer that the array keeps.
    buffer = bytearray(RECORD_SIZE * count)
    records = np.frombuffer(buffer, dtype=_RECORD)
    ints = records["ints"]
    with np.errstate(invalid="ignore"):
        # Cast to C ints: a value that is no integer, or none a C int holds
        # (NaN, an infinity, 1e12), does not come back equal.
        ints[...] = fields
        if not (ints == fields).all():
            return None
    low, high = ints.min(axis=0), ints.max(axis=0)
    if low[:7].min() < 0 or any(h > most for h, most in zip(high[:7], _HIGHEST)):
        return None
    if low[7] < _ANY_OPCODE_LOW or high[7] > MAX_OPERAND_FIELD:
        return None  # some operand lies where its opcode decides
    records["length"] = lengths
    return InstructionArray._of_records(buffer)


def _instructions(values: "array.array[float]", start: int, count: int) -> InstructionArray:
    at_once = _instructions_at_once(values, start, count // wire.VALUES_PER_INSTRUCTION)
    if at_once is not None:
        return at_once
    rows = values[start:start + count]
    if not all(map(float.is_integer, (v for f in range(8) for v in rows[f::9]))):
        for position, value in enumerate(rows):
            if position % 9 != 8 and not value.is_integer():
                raise _refuse(start + position,
                              f"instruction {position // 9 + 1}: {_FIELDS[position % 9]} is "
                              f"{value!r}: expected an integer")
    lengths = rows[8::9]
    if not all(map(math.isfinite, lengths)):
        bad = next(i for i, v in enumerate(lengths) if not math.isfinite(v))
        raise _refuse(start + 9 * bad + 8,
                      f"instruction {bad + 1}: length is {lengths[bad]!r}: allowed a finite number")
    columns = {name: list(map(int, rows[field::9])) for field, name in enumerate(_FIELDS)}
    try:
        return InstructionArray(length=lengths.tolist(), **columns)
    except ArgumentError as error:
        # Named by the load's code among the values, when there is one.
        where = f", value {start - 1}: load_program," if start >= 2 else ":"
        raise ProgramError(f"{wire.NUMBERS_NAME}{where} {error}") from None


def _doubles(data: Any) -> "array.array[float]":
    """The numbers ``data`` as an array of doubles: a buffer of doubles (the
    numpy array that PyTango gives) copied whole, anything else value by
    value. None, which PyTango gives for an empty array, is no value."""
    if data is None:
        return array.array("d")
    try:
        view = memoryview(data)
    except TypeError:
        view = None
    if view is not None:
        with view:
            if view.format in ("d", "<d", "=d", "@d") and view.ndim == 1 and view.c_contiguous:
                values = array.array("d")
                values.frombytes(view.cast("B"))
                return values
    try:
        return array.array("d", data)
    except (TypeError, ValueError, OverflowError) as error:
        raise ProgramError(f"{wire.NUMBERS_NAME}: not a list of numbers ({error})") from None


def read_rows(data: Any) -> InstructionArray:
    """The instructions that the numbers ``data`` hold as rows of nine
    values (what LoadProgram takes); raises ProgramError."""
    values = _doubles(data)
    if len(values) % wire.VALUES_PER_INSTRUCTION != 0:
        raise ProgramError(f"{wire.NUMBERS_NAME}: {len(values)} values: expected "
                           f"{wire.VALUES_PER_INSTRUCTION} per instruction")
    return _instructions(values, 0, len(values))


def read(data: Any) -> list[Operation]:
    """The operations that the numbers ``data`` (any sequence of floats, a
    numpy array as PyTango gives it) hold; raises ProgramError."""
    values = _doubles(data)
    operations = []
    position = 0
    while position < len(values):
        if position + 2 > len(values):
            raise _refuse(position, "an operation's code without the count of its values")
        code = values[position]
        if not code.is_integer() or int(code) not in wire.OPERATION_NAMES:
            raise _refuse(position, f"{code!r} is no operation: expected a code from 1 to "
                                    f"{len(wire.OPERATION_NAMES)}")
        code_int = int(code)
        name = wire.OPERATION_NAMES[code_int]
        count = _integer(values, position + 1, f"the count of {name}'s values")
        start = position + 2
        if not 0 <= count <= len(values) - start:
            raise _refuse(position + 1, f"{name} has {count} values, but {len(values) - start} "
                                        "follow")
        argument: Any = None
        if code_int in _NO_VALUES or code_int in (wire.OP_PORT_BASE, wire.OP_CLOCK):
            expected = 0 if code_int in _NO_VALUES else 1
            if count != expected:
                raise _refuse(position + 1, f"{name} takes {expected} values, not {count}")
            if code_int == wire.OP_PORT_BASE:
                argument = _integer(values, start, "the port base")
                if not INT_MIN <= argument <= INT_MAX:
                    raise _refuse(start, f"the port base is {argument}: allowed {INT_MIN} to "
                                         f"{INT_MAX} (a C int)")
            elif code_int == wire.OP_CLOCK:
                argument = values[start]
                if not (math.isfinite(argument) and argument > 0):
                    raise _refuse(start, f"the clock is {argument!r} MHz: allowed a number "
                                         "above 0")
        elif code_int in _LIST_OPS:
            argument = _finite(values, start, start + count, name)
        else:
            if count % wire.VALUES_PER_INSTRUCTION != 0:
                raise _refuse(position + 1, f"load_program has {count} values: expected "
                                            f"{wire.VALUES_PER_INSTRUCTION} per instruction")
            argument = _instructions(values, start, count)
        operations.append(Operation(code_int, argument, position))
        position = start + count
    return operations


def check(operations: Sequence[Operation],
          clock_mhz: float | None = INITIAL_CYCLES_PER_NS * 1000.0) -> None:
    """Every operation held to what Board checks before its first write, at
    the clock in effect where it stands: ``clock_mhz`` before the first
    define_clock. With None (no clock known to the board's user), a load of
    frequencies or instructions before a define_clock is refused: their
    words and cycle counts are worked out from the clock. Raises
    ProgramError."""
    clock = clock_mhz
    for operation in operations:
        if operation.code == wire.OP_CLOCK:
            clock = operation.argument
        elif operation.code in (wire.OP_FREQUENCIES, wire.OP_PROGRAM) and clock is None:
            name = wire.OPERATION_NAMES[operation.code]
            raise _refuse(operation.position,
                          f"{name} before any define_clock, and no board clock was defined "
                          "since the server started: its words are worked out from the clock")
        elif operation.code == wire.OP_PROGRAM:
            assert clock is not None
            try:
                Plan(operation.argument, cycles_per_ns(clock), clock)
            except ArgumentError as error:
                raise _refuse(operation.position, f"load_program, {error}") from None


def execute(operations: Sequence[Operation], board: BoardOperations) -> None:
    """Makes the operations on ``board``, in order."""
    for operation in operations:
        code, argument = operation.code, operation.argument
        if code == wire.OP_PORT_BASE:
            board.use_port_base(argument)
        elif code == wire.OP_CLOCK:
            board.define_clock(argument)
        elif code == wire.OP_FREQUENCIES:
            board.load_frequencies(argument)
        elif code in (wire.OP_PHASES_1, wire.OP_PHASES_2):
            board.load_phases(1 if code == wire.OP_PHASES_1 else 2, argument)
        elif code == wire.OP_PROGRAM:
            board.load_program(argument)
        elif code == wire.OP_CLOSE_LOAD:
            board.close_load()
        elif code == wire.OP_RUN:
            board.run()
        else:
            board.halt()


if TYPE_CHECKING:
    _form: BoardOperations = NumbersForm()
