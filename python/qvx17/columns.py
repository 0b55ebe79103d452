"""Columns of instructions checked whole and written into the packed
records of qv_put_instructions, with loops that run in C.

InstructionArray builds its records here from the columns it is given, and
the instruction tables (qvx17.table) from the columns of each chunk of rows
they read. A refusal is an ArgumentError whose message names the argument
alone; its ``position`` (from 0 in the columns given, None for a value
given for every instruction) is where it stands, which the caller names as
it names its entries.
"""

import array
from collections.abc import Mapping
from itertools import repeat
from typing import Any, Final

from .arguments import check_int, check_operand, check_real, type_name
from .errors import ArgumentError, ArgumentTypeError
from .instruction import RECORD
from .words import MAX_FLAGS, MAX_OPCODE, MAX_OPERAND_FIELD, MAX_SELECTOR, OPERAND_BIAS

RECORD_SIZE: Final[int] = RECORD.size
# The record as the C compiler lays it out: eight 4-byte ints, then the
# double. The columns are written through views of these two item types.
INTS_PER_RECORD: Final[int] = RECORD_SIZE // 4
DOUBLES_PER_RECORD: Final[int] = RECORD_SIZE // 8
if array.array("i").itemsize != 4 or array.array("d").itemsize != 8 or RECORD_SIZE != 40:
    raise ImportError("qvx17.columns needs 4-byte C ints and 8-byte doubles")

# The int columns in record order, each with its range and what a message
# says it allows (as check_int says it for one Instruction).
INT_COLUMNS: Final = (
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
ANY_OPCODE_LOW: Final[int] = max(OPERAND_BIAS.values())
ANY_OPCODE_HIGH: Final[int] = MAX_OPERAND_FIELD


def first(values: list[Any], test: Any) -> int:
    """The position of the first value that test refuses."""
    for position, value in enumerate(values):
        if not test(value):
            return position
    raise AssertionError("no value refused")


def _at(error: ArgumentError, position: int | None) -> ArgumentError:
    """The same error, standing at ``position``."""
    return type(error)(str(error), error.argument, position)


def _refuse(name: str, values: list[Any], position: int, low: int, high: int,
            allowed: str | None) -> None:
    """Raises check_int's refusal of one value, at its position."""
    try:
        check_int(name, values[position], low, high, allowed)
    except ArgumentError as error:
        raise _at(error, position) from None
    raise AssertionError("a refused value passed check_int")


def int_types(name: str, values: list[Any]) -> None:
    # One pass in C; only a refusal walks the list to find the value.
    if set(map(type, values)) - {int}:
        _refuse(name, values, first(values, lambda v: type(v) is int), 0, 0, None)


def int_column(name: str, values: list[Any], low: int, high: int, allowed: str | None,
               ints: bool = False) -> "array.array[int]":
    """The column's values as C ints, after their types (unless ``ints``
    says they are plain ints already) and their range."""
    if not ints:
        int_types(name, values)
    if values and not (low <= min(values) and max(values) <= high):
        _refuse(name, values, first(values, lambda v: low <= v <= high), low, high, allowed)
    return array.array("i", values)


def length_column(values: list[Any]) -> "array.array[float]":
    if set(map(type, values)) - {int, float}:
        position = first(values, lambda v: type(v) in (int, float))
        raise ArgumentTypeError(
            f"length must be a real number, not {type_name(values[position])}",
            "length",
            position,
        )
    try:
        return array.array("d", values)
    except OverflowError:
        position = first(values, lambda v: type(v) is float or abs(v) < 2**1024)
        raise ArgumentError("length is an integer too large for a double", "length",
                            position) from None


def check_operands(opcodes: list[int] | int, operands: list[int] | int) -> None:
    """Every operand against its opcode (both already checked as ints)."""
    if isinstance(opcodes, int) and isinstance(operands, int):
        check_operand(opcodes, operands)
        return
    if isinstance(operands, list):
        if not operands or (ANY_OPCODE_LOW <= min(operands) and max(operands) <= ANY_OPCODE_HIGH):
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
            raise _at(error, position) from None


def build_records(given: Mapping[str, Any], columns: Mapping[str, list[Any] | None],
                  count: int, parsed: bool = False) -> bytearray:
    """The records of ``count`` instructions: for each of the nine
    arguments, its column (a list of one value per instruction) or, where
    the column is None, the value ``given`` for every instruction. Each
    column is checked whole: its values' types, then their range, then every
    operand against its opcode; the lengths only as real numbers (the clock
    judges them at the load). ``parsed``: the columns hold plain ints and
    floats (parsed from text), whose types need no check."""
    records = bytearray(RECORD_SIZE * count)
    with memoryview(records) as raw, raw.cast("i") as ints, raw.cast("d") as doubles:
        for field, (name, low, high, allowed) in enumerate(INT_COLUMNS):
            values = columns[name]
            if values is None:
                ints[field::INTS_PER_RECORD] = (
                    array.array("i", [check_int(name, given[name], low, high, allowed)]) * count
                )
            else:
                ints[field::INTS_PER_RECORD] = int_column(name, values, low, high, allowed,
                                                          parsed)
        # The operands: ints, then each against its opcode, which also keeps
        # them within a C int.
        operands = columns["operand"]
        operand_value = 0
        if operands is None:
            operand_value = check_int("operand", given["operand"])
        elif not parsed:
            int_types("operand", operands)
        opcodes = columns["opcode"]
        check_operands(
            given["opcode"] if opcodes is None else opcodes,
            operand_value if operands is None else operands,
        )
        ints[7::INTS_PER_RECORD] = (
            array.array("i", [operand_value]) * count if operands is None
            else array.array("i", operands)
        )
        lengths = columns["length"]
        if lengths is None:
            length_array = array.array("d", [check_real("length", given["length"])]) * count
        else:
            length_array = length_column(lengths)
        doubles[4::DOUBLES_PER_RECORD] = length_array
    return records
