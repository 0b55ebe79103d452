"""Many instructions at once: a program held as its packed records, built
from columns.

A list of Instruction objects costs a Python object and a call per
instruction; a program of 10^5 or 10^6 instructions is better given as
columns, one list (or range, tuple, array) per argument, or one value for
every instruction:

    program = InstructionArray(
        flags=[n & 0x3FF for n in range(100_000)],
        opcode=6,
        length=[100.0 + 10.0 * (n & 63) for n in range(100_000)],
    )
    board.load_program(program)

Each column is checked whole when the array is built (its values' types,
then their range, then every operand against its opcode), with loops that
run in C, and written into the 40-byte records of qv_put_instructions in
place. The array then holds only the records: 40 bytes per instruction,
which a load hands to the library as they are.
"""

import array
import ctypes
import numbers
from collections.abc import Iterable, Mapping, Sequence, Set
from itertools import repeat
from typing import Any, Final, overload

from .arguments import at_entry, check_int, check_operand, check_real, describe, type_name
from .errors import ArgumentError, ArgumentTypeError
from .instruction import RECORD, Instruction
from .words import INT_MAX, MAX_FLAGS, MAX_OPCODE, MAX_OPERAND_FIELD, MAX_SELECTOR, OPERAND_BIAS

RECORD_SIZE: Final[int] = RECORD.size
# The record as the C compiler lays it out: eight 4-byte ints, then the
# double. The columns are written through views of these two item types.
_INTS_PER_RECORD: Final[int] = RECORD_SIZE // 4
_DOUBLES_PER_RECORD: Final[int] = RECORD_SIZE // 8
if array.array("i").itemsize != 4 or array.array("d").itemsize != 8 or RECORD_SIZE != 40:
    raise ImportError("qvx17.instruction_array needs 4-byte C ints and 8-byte doubles")

# The int columns in record order, each with its range and what a message
# says it allows (as check_int says it for one Instruction).
_INT_COLUMNS: Final = (
    ("sel_a", 0, MAX_SELECTOR, None),
    ("sel_b", 0, MAX_SELECTOR, None),
    ("flag_b", 0, 1, "0 or 1"),
    ("sel_c", 0, MAX_SELECTOR, None),
    ("flag_c", 0, 1, "0 or 1"),
    ("flags", 0, MAX_FLAGS, f"0 to {MAX_FLAGS} (0x3FF)"),
    ("opcode", 0, MAX_OPCODE, None),
)
# Every operand in this range suits every opcode; only outside it does the
# opcode of each row matter.
_ANY_OPCODE_LOW: Final[int] = max(OPERAND_BIAS.values())
_ANY_OPCODE_HIGH: Final[int] = MAX_OPERAND_FIELD


def _column(name: str, values: Any, kind: str, kinds: str) -> list[Any] | None:
    """The values of a column as a list, or None for one value for every
    instruction; refuses what has no order or is no sequence of values."""
    if isinstance(values, numbers.Number):
        return None
    if isinstance(values, (str, bytes, Mapping, Set)) or not isinstance(values, Iterable):
        raise ArgumentTypeError(
            f"{name} must be {kind} or a list of {kinds} (one per instruction), "
            f"not {type_name(values)}",
            name,
        )
    return values if type(values) is list else list(values)


def _values(count: int) -> str:
    return f"{count} value" if count == 1 else f"{count} values"


def _first(values: list[Any], test: Any) -> int:
    """The position of the first value that test refuses."""
    for position, value in enumerate(values):
        if not test(value):
            return position
    raise AssertionError("no value refused")


def _refuse(name: str, values: list[Any], position: int, low: int, high: int,
            allowed: str | None) -> None:
    """Raises check_int's refusal of one value, with its instruction."""
    try:
        check_int(name, values[position], low, high, allowed)
    except ArgumentError as error:
        raise at_entry(error, position, None) from None
    raise AssertionError("a refused value passed check_int")


def _int_types(name: str, values: list[Any]) -> None:
    # One pass in C; only a refusal walks the list to name the instruction.
    if set(map(type, values)) - {int}:
        _refuse(name, values, _first(values, lambda v: type(v) is int), 0, 0, None)


def _int_column(name: str, values: list[Any], low: int, high: int,
                allowed: str | None) -> "array.array[int]":
    """The column's values as C ints, after their types and their range."""
    _int_types(name, values)
    if values and not (low <= min(values) and max(values) <= high):
        _refuse(name, values, _first(values, lambda v: low <= v <= high), low, high, allowed)
    return array.array("i", values)


def _length_column(values: list[Any]) -> "array.array[float]":
    if set(map(type, values)) - {int, float}:
        position = _first(values, lambda v: type(v) in (int, float))
        raise ArgumentTypeError(
            f"{describe(position, None)}: length must be a real number, "
            f"not {type_name(values[position])}",
            "length",
            position,
        )
    try:
        return array.array("d", values)
    except OverflowError:
        position = _first(values, lambda v: type(v) is float or abs(v) < 2**1024)
        raise ArgumentError(
            f"{describe(position, None)}: length is an integer too large for a double",
            "length",
            position,
        ) from None


def _check_operands(opcodes: list[int] | int, operands: list[int] | int) -> None:
    """Every operand against its opcode (both already checked as ints)."""
    if isinstance(opcodes, int) and isinstance(operands, int):
        check_operand(opcodes, operands)
        return
    if isinstance(operands, list):
        if not operands or (_ANY_OPCODE_LOW <= min(operands) and max(operands) <= _ANY_OPCODE_HIGH):
            return
    # Some operand lies where its opcode decides: pair them up.
    count = len(opcodes) if isinstance(opcodes, list) else len(operands)  # type: ignore[arg-type]
    pairs = zip(
        opcodes if isinstance(opcodes, list) else repeat(opcodes, count),
        operands if isinstance(operands, list) else repeat(operands, count),
    )
    for position, (opcode, operand) in enumerate(pairs):
        try:
            check_operand(opcode, operand)
        except ArgumentError as error:
            raise at_entry(error, position, None) from None


class InstructionArray(Sequence[Instruction]):
    """A program of many instructions, built from columns and held as the
    packed records that qv_put_instructions takes.

    The keyword arguments are those of Instruction, without label: each is
    one value for every instruction, or a list (any ordered iterable) of one
    value per instruction, and every list has the same length, the number
    of instructions. Operands are ints (labels and Instruction operands need
    a list of Instructions). Everything is checked here, as Instruction
    checks it, except the lengths, which are checked against the clock when
    the array is loaded; a refusal names the instruction (from 1) and the
    argument.

    ``load_program`` loads it in one call and returns it; its items are then
    Instructions with the indexes the board gave them (made when asked for:
    the array keeps only the records).
    """

    __slots__ = ("_records", "_base")

    def __init__(self, *, sel_a: Any = 0, sel_b: Any = 0, flag_b: Any = 1, sel_c: Any = 0,
                 flag_c: Any = 1, flags: Any = 0, opcode: Any = 0, operand: Any = 0,
                 length: Any) -> None:
        given = dict(sel_a=sel_a, sel_b=sel_b, flag_b=flag_b, sel_c=sel_c, flag_c=flag_c,
                     flags=flags, opcode=opcode, operand=operand, length=length)
        columns = {
            name: _column(name, value, *(("a number", "numbers") if name == "length"
                                         else ("an integer", "integers")))
            for name, value in given.items()
        }
        counts = {name: len(values) for name, values in columns.items() if values is not None}
        if not counts:
            raise ArgumentError(
                "an InstructionArray needs at least one argument given as a list, "
                "one value per instruction"
            )
        count = next(iter(counts.values()))
        for name, other in counts.items():
            if other != count:
                first = next(iter(counts))
                raise ArgumentError(
                    f"the columns differ in length: {first} has {_values(count)}, "
                    f"{name} has {_values(other)}",
                    name,
                )
        if count > INT_MAX:
            raise ArgumentError(f"{count} instructions: at most {INT_MAX} (a C int) in one load")

        records = bytearray(RECORD_SIZE * count)
        with memoryview(records) as raw, raw.cast("i") as ints, raw.cast("d") as doubles:
            for field, (name, low, high, allowed) in enumerate(_INT_COLUMNS):
                values = columns[name]
                if values is None:
                    ints[field::_INTS_PER_RECORD] = (
                        array.array("i", [check_int(name, given[name], low, high, allowed)])
                        * count
                    )
                else:
                    ints[field::_INTS_PER_RECORD] = _int_column(name, values, low, high, allowed)
            # The operands: ints, then each against its opcode, which also
            # keeps them within a C int.
            operands = columns["operand"]
            if operands is None:
                operand_value = check_int("operand", operand)
            else:
                _int_types("operand", operands)
            opcodes = columns["opcode"]
            _check_operands(
                given["opcode"] if opcodes is None else opcodes,
                operand_value if operands is None else operands,
            )
            ints[7::_INTS_PER_RECORD] = (
                array.array("i", [operand_value]) * count if operands is None
                else array.array("i", operands)
            )
            lengths = columns["length"]
            if lengths is None:
                length_array = array.array("d", [check_real("length", length)]) * count
            else:
                length_array = _length_column(lengths)
            doubles[4::_DOUBLES_PER_RECORD] = length_array
        # Kept as built, and never changed: a load hands the library these
        # very bytes.
        self._records = records
        self._base: int | None = None

    # -- the records, for a load ---------------------------------------------

    def _c_records(self) -> Any:
        """The records for qv_put_instructions, without a copy."""
        if not self._records:
            return b""
        return (ctypes.c_char * len(self._records)).from_buffer(self._records)

    def _loaded_at(self, base: int) -> None:
        self._base = base

    # -- the sequence -------------------------------------------------------

    def __len__(self) -> int:
        return len(self._records) // RECORD_SIZE

    @overload
    def __getitem__(self, position: int) -> Instruction: ...

    @overload
    def __getitem__(self, position: slice) -> list[Instruction]: ...

    def __getitem__(self, position: int | slice) -> Instruction | list[Instruction]:
        """The instruction at a position, as an Instruction with the index
        the board gave it (None before a load); a slice gives a list."""
        if isinstance(position, slice):
            return [self._item(p) for p in range(*position.indices(len(self)))]
        position = position.__index__()
        count = len(self)
        if position < 0:
            position += count
        if not 0 <= position < count:
            raise IndexError("InstructionArray index out of range")
        return self._item(position)

    def _item(self, position: int) -> Instruction:
        start = position * RECORD_SIZE
        item = Instruction.__new__(Instruction)
        item._fields = None
        item._record = bytes(self._records[start:start + RECORD_SIZE])
        item._label = None
        item._index = None if self._base is None else min(self._base + position, INT_MAX)
        return item

    def __repr__(self) -> str:
        where = "" if self._base is None else f", loaded from index {self._base}"
        return f"<InstructionArray of {len(self)} instructions{where}>"
