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

An array is also read from a CSV table, one row per instruction
(``InstructionArray.from_csv``, qvx17.table), and written as one
(``to_csv``); one read from a table keeps its labels (``labels``).
"""

import ctypes
import numbers
import os
from collections.abc import Iterable, Mapping, Sequence, Set
from types import MappingProxyType
from typing import Any, Final, cast, overload

from . import table
from .arguments import at_entry, type_name
from .columns import RECORD_SIZE as RECORD_SIZE
from .columns import build_records
from .errors import ArgumentError, ArgumentTypeError
from .instruction import RECORD, Fields, Instruction
from .words import INT_MAX

# No labels: what an array built from columns holds.
_NO_LABELS: Final[Mapping[int, str]] = MappingProxyType({})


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

    __slots__ = ("_records", "_base", "_labels")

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

        try:
            records = build_records(given, columns, count)
        except ArgumentError as error:
            if error.position is None:
                raise
            raise at_entry(error, error.position, None) from None
        # Kept as built, and never changed: a load hands the library these
        # very bytes.
        self._records = records
        self._base: int | None = None
        self._labels = _NO_LABELS

    @classmethod
    def _of_records(cls, records: bytearray,
                    labels: Mapping[int, str] | None = None) -> "InstructionArray":
        """An array of records already checked (by the columns or a table)."""
        program = cls.__new__(cls)
        program._records = records
        program._base = None
        program._labels = MappingProxyType(dict(labels)) if labels else _NO_LABELS
        return program

    # -- the CSV table form --------------------------------------------------

    @classmethod
    def from_csv(cls, path: str | os.PathLike[str], *, clock_mhz: float | None = None,
                 max_bytes: int = table.MAX_TABLE_BYTES) -> "InstructionArray":
        """The instructions of the CSV table at ``path`` (qvx17.table): a
        header row of instruction keys, then one row per instruction. With
        ``clock_mhz``, every length is checked at that clock as well. Raises
        ProgramError naming the file, the line and the key."""
        records, labels = table.read(path, max_bytes, clock_mhz)
        return cls._of_records(records, labels)

    def to_csv(self, path: str | os.PathLike[str]) -> None:
        """Writes the instructions as a CSV table that from_csv reads back
        to the same records: every key, flags in hex, the lengths as repr
        writes them, and the labels when there are any."""
        table.write(path, self._records, self._labels)

    @property
    def labels(self) -> Mapping[int, str]:
        """The labels, read-only: position (from 0) -> label; empty for an
        array built from columns."""
        return self._labels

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
        record = bytes(self._records[start:start + RECORD_SIZE])
        label = self._labels.get(position)
        if label is None:
            item._fields = None
            item._record = record
        else:
            # As an Instruction built with a label: its fields kept, its
            # record packed where a list that holds it is loaded.
            item._fields = cast(Fields, RECORD.unpack(record))
            item._record = None
        item._label = label
        item._index = None if self._base is None else min(self._base + position, INT_MAX)
        return item

    def __repr__(self) -> str:
        where = "" if self._base is None else f", loaded from index {self._base}"
        return f"<InstructionArray of {len(self)} instructions{where}>"
