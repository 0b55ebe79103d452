"""Instruction tables: a program's instructions as a CSV file, one row per
instruction under a header row of instruction keys, in any order:

    label,flags,opcode,operand,length
    start,0x1FF,0,0,1e9
    ,0x000,6,start,2000.0

A column left out gives every row its key's default (as a key left out of
an ``[[instruction]]`` table; ``length`` has none), and so does an empty
cell; an empty label is no label. Integers are written as TOML writes them
(decimal with an optional sign, 0x hex, 0o, 0b, with single underscores
between digits), lengths as TOML's numbers (1e9, 2000, 0.5, inf, nan);
spaces and tabs around a value are ignored; blank lines are skipped; a
UTF-8 byte order mark is taken. An operand is an integer or the label of an
earlier row, which stands for that row's index (a program load starts at
index 0); a label that would read as a number or a boolean is refused, as
TOML would not read it as a string either.

The file is untrusted input, as a program file is (qvx17.table_file opens
it and reads its bytes); it is read in chunks of CHUNK_ROWS rows, each
checked as columns (loops in C) and written into the packed records at
once, so that a table is held only as its records. A refusal names the
file, the line (csv's line_num) and the key, in the words a program file's
``[[instruction]]`` table gets.
"""

import csv
import gc
import math
import os
import re
from collections.abc import Mapping, Sequence
from itertools import islice, repeat
from typing import Any, Final

from .arguments import check_operand, length_error, length_fits, printable
from .columns import (
    ANY_OPCODE_LOW,
    DOUBLES_PER_RECORD,
    INTS_PER_RECORD,
    RECORD_SIZE,
    build_records,
    first,
)
from .errors import ArgumentError, ProgramError
from .instruction import FIELDS
from .table_file import Stop, coordinates, later_label, line_of, open_table, rows, utf8_error
from .words import INT_MAX, cycles_per_ns

KEYS: Final = FIELDS + ("label",)
# What a row takes for a key left out or a cell left empty.
DEFAULTS: Final[Mapping[str, int]] = dict(
    sel_a=0, sel_b=0, flag_b=1, sel_c=0, flag_c=1, flags=0, opcode=0, operand=0)
# The program file's limit in bytes (qvx17.program.MAX_FILE_BYTES), which a
# table read for a program file is held to as well.
MAX_TABLE_BYTES: Final[int] = 256 * 1024 * 1024
# Rows read and checked at a time: a chunk's cells (some 2 MB of strings)
# stay in the processor's cache from one column's pass to the next, which
# makes 4096 rows faster than larger chunks.
CHUNK_ROWS = 4096
MAX_ROWS = INT_MAX  # the instructions of one load: a C int
# A number longer than this is refused, as TOML's unquoted values are
# bounded in a program file (qvx17.program.MAX_BARE_CHARS).
MAX_NUMBER_CHARS: Final[int] = 64

# TOML's integers and floats, which a cell is held to.
_INT = (r"0x[0-9A-Fa-f](?:_?[0-9A-Fa-f])*|0o[0-7](?:_?[0-7])*|0b[01](?:_?[01])*"
        r"|[+-]?(?:0|[1-9](?:_?[0-9])*)")
_FLOAT = (r"[+-]?(?:(?:0|[1-9](?:_?[0-9])*)(?:\.[0-9](?:_?[0-9])*)?"
          r"(?:[eE][+-]?[0-9](?:_?[0-9])*)?|inf|nan)")
_INT_CELL = re.compile(f"(?:{_INT})")
_FLOAT_CELL = re.compile(f"(?:{_FLOAT})")
# The usual column, checked whole at once: its different cells joined with
# line breaks (which no cell then holds), each of 1 to MAX_NUMBER_CHARS of
# the characters of unsigned decimal and hex integers (of decimal numbers);
# what int(cell, 0) (float) then takes of them is what TOML takes, once
# decimals with leading zeros (and a point without a digit on each side)
# are ruled out. Anything else takes a cell at a time, which finds the cell
# at fault or a form the usual one leaves out (signs, spaces, underscores,
# empty cells, inf).
_USUAL_INTS = re.compile(r"(?:[0-9A-Fa-fx]{1,64}\n)*+[0-9A-Fa-fx]{1,64}")
_USUAL_NUMBERS = re.compile(r"(?:[0-9.eE+-]{1,64}\n)*+[0-9.eE+-]{1,64}")
_LEADING_ZERO = re.compile(r"\n[+-]?0[0-9B]")  # and 0B, which int() takes
_BARE_POINT = re.compile(r"\.(?:[^0-9]|\Z)|(?:[^0-9]|\A)\.")
if MAX_NUMBER_CHARS != 64:
    raise ImportError("the usual columns' patterns hold MAX_NUMBER_CHARS")
_LINE = "\0line\0"  # stands for the line of another row in a message


class _RowError(Exception):
    """The row at ``position`` (from 0, after the header) is refused; the
    message may name the line of the row at ``other``."""

    def __init__(self, position: int, message: str, other: int | None = None) -> None:
        super().__init__(message)
        self.position = position
        self.message = message
        self.other = other


def _kind(text: str) -> str:
    """What TOML would read a cell as, in the words of its messages."""
    if _INT_CELL.fullmatch(text):
        return "an integer"
    if _FLOAT_CELL.fullmatch(text):
        return "a float"
    if text in ("true", "false"):
        return "a boolean"
    return "a string"


def _usual(column: Sequence[str], numbers: bool) -> list[Any] | None:
    """The values of a column of the usual forms (see _USUAL_INTS), or None
    for one to take a cell at a time. A column holds few different values
    as a rule (flags, selectors, opcodes): those alone are checked, and
    parsed once each."""
    distinct = set(column)
    text = "\n".join(distinct)
    if (text.count("\n") != len(distinct) - 1
            or not (_USUAL_NUMBERS if numbers else _USUAL_INTS).fullmatch(text)
            or _LEADING_ZERO.search("\n" + text)
            or (numbers and _BARE_POINT.search(text))):
        return None
    try:
        if 4 * len(distinct) < len(column):
            parsed = {cell: float(cell) if numbers else int(cell, 0) for cell in distinct}
            return list(map(parsed.__getitem__, column))
        if numbers:
            return list(map(float, column))
        return list(map(int, column, repeat(0, len(column))))
    except ValueError:
        return None


def read(path: str | os.PathLike[str], limit: int = MAX_TABLE_BYTES,
         clock_mhz: float | None = None) -> tuple[bytearray, dict[int, str]]:
    """The records and the labels (position -> label) of the table at
    ``path``; with ``clock_mhz``, every length is checked at that clock too.
    Raises ProgramError."""
    name = printable(str(path))
    descriptor = open_table(path, name, limit)
    collecting = gc.isenabled()
    # The reader makes a list per row: the collector would walk them all.
    gc.disable()
    try:
        return _read(descriptor, name, limit, clock_mhz)
    finally:
        if collecting:
            gc.enable()
        os.close(descriptor)


def _read(descriptor: int, name: str, limit: int,
          clock_mhz: float | None) -> tuple[bytearray, dict[int, str]]:
    reader = rows(descriptor, limit)
    try:
        try:
            return _Reading(reader, clock_mhz).run()
        except csv.Error as error:
            raise ProgramError(
                f"{name}: line {reader.line_num}: {printable(str(error))}"
            ) from None
        except UnicodeDecodeError:
            where = coordinates(descriptor, utf8_error(descriptor))
            raise ProgramError(f"{name}: not UTF-8 text (at {where})") from None
        except _RowError as error:
            message = error.message
            if error.other is not None:
                message = message.replace(_LINE, str(line_of(descriptor, limit, error.other)))
            line = line_of(descriptor, limit, error.position)
            raise ProgramError(f"{name}: line {line}: {message}") from None
        except _Later as later:
            column = later.column
            target = None if column is None else later_label(descriptor, limit, column,
                                                               later.label)
            if target is not None and target >= later.position:
                why = (f"it is the label of line {line_of(descriptor, limit, target)}, and an "
                       "operand may name only an earlier instruction")
            else:
                why = "no earlier instruction has that label"
            line = line_of(descriptor, limit, later.position)
            raise ProgramError(
                f'{name}: line {line}: operand "{printable(later.label)}": {why}') from None
    except Stop as stop:
        where = "" if stop.offset is None else f" (at {coordinates(descriptor, stop.offset)})"
        raise ProgramError(f"{name}: {stop.message}{where}") from None
    except OSError as error:
        reason = printable(str(error.strerror or error))
        raise ProgramError(f"{name}: cannot read the table: {reason}") from None


class _Later(Exception):
    """An operand names a label that no earlier row has."""

    def __init__(self, position: int, column: int | None, label: str) -> None:
        super().__init__(label)
        self.position = position
        self.column = column
        self.label = label


class _Reading:
    """One table read: the header, then the rows a chunk at a time."""

    def __init__(self, reader: Any, clock_mhz: float | None) -> None:
        self.reader = reader
        self.cycles_per_ns = None if clock_mhz is None else cycles_per_ns(clock_mhz)
        self.clock_mhz = clock_mhz
        self.labels: dict[str, int] = {}  # label -> position
        self.positions: dict[int, str] = {}  # position -> label
        self.columns: dict[str, int] = {}

    def header(self) -> None:
        for row in self.reader:
            if row:
                break
        else:
            raise Stop("the table is empty: it needs a header row of instruction keys")
        line = self.reader.line_num
        for column, cell in enumerate(row, 1):
            key = cell.strip(" \t")
            if not key:
                raise Stop(f"line {line}: column {column} of the header has no key")
            if key not in KEYS:
                raise Stop(f'line {line}: unknown key "{printable(key)}"')
            if key in self.columns:
                raise Stop(f'line {line}: key "{key}" is repeated (columns '
                           f"{self.columns[key] + 1} and {column})")
            self.columns[key] = column - 1
        if "length" not in self.columns:
            raise Stop(f"line {line}: length is missing: the header names no length column")

    def run(self) -> tuple[bytearray, dict[int, str]]:
        self.header()
        width = len(self.columns)
        records = bytearray()
        start = 0
        while True:
            chunk = list(islice(self.reader, CHUNK_ROWS))
            if not chunk:
                break
            if not all(chunk):
                chunk = [row for row in chunk if row]  # blank lines
                if not chunk:
                    continue
            if len(set(map(len, chunk))) != 1 or len(chunk[0]) != width:
                bad = first(chunk, lambda row: len(row) == width)
                fields = len(chunk[bad])
                raise _RowError(start + bad, f"{fields} field{'' if fields == 1 else 's'}, where "
                                f"the header has {width} key{'' if width == 1 else 's'}")
            if start + len(chunk) > MAX_ROWS:
                raise Stop(f"more than {MAX_ROWS} rows: at most {MAX_ROWS} instructions (a C "
                           "int) in one load")
            records += self.chunk(chunk, start)
            start += len(chunk)
        return records, self.positions

    def chunk(self, chunk: list[list[str]], start: int) -> bytearray:
        count = len(chunk)
        # zip makes the columns in C (faster here than a list per column).
        transposed = list(zip(*chunk))
        cells = {key: transposed[column] for key, column in self.columns.items()}
        values: dict[str, list[Any] | None] = {key: None for key in FIELDS}
        for key in FIELDS[:7]:
            if key in cells:
                values[key] = self.ints(key, cells[key], start)
        if "label" in cells:
            self.take_labels(cells["label"], start)
        # Operands that name a label: checked against their opcode once the
        # opcodes are, in the words of a program file's; a placeholder that
        # suits every opcode stands in for them until then.
        named: list[tuple[int, str, int]] = []
        if "operand" in cells:
            values["operand"] = self.operands(cells["operand"], start, named)
        values["length"] = self.lengths(cells["length"], start)
        try:
            records = build_records(dict(DEFAULTS, length=0.0), values, count, parsed=True)
        except ArgumentError as error:
            assert error.position is not None  # every scalar is a default
            raise _RowError(start + error.position, str(error)) from None
        opcodes = values["opcode"]
        with memoryview(records) as raw, raw.cast("i") as ints:
            for position, label, target in named:
                opcode = DEFAULTS["opcode"] if opcodes is None else opcodes[position]
                what = f'operand "{printable(label)}" (the index of that instruction)'
                try:
                    check_operand(opcode, target, what)
                except ArgumentError as error:
                    raise _RowError(start + position, str(error)) from None
                ints[position * INTS_PER_RECORD + 7] = target
        self.check_lengths(records, start)
        return records

    def ints(self, key: str, column: Sequence[str], start: int) -> list[int]:
        usual = _usual(column, False)
        if usual is not None:
            return usual
        # Empty cells, or a refusal to find: a cell at a time.
        values = []
        default = DEFAULTS[key]
        for position, cell in enumerate(column):
            text = cell.strip(" \t")
            if not text:
                values.append(default)
                continue
            self.bounded(key, text, start + position)
            if not _INT_CELL.fullmatch(text):
                raise _RowError(start + position, f"{key} must be an integer, not {_kind(text)}")
            values.append(int(text, 0))
        return values

    @staticmethod
    def bounded(key: str, text: str, position: int) -> None:
        if len(text) > MAX_NUMBER_CHARS:
            raise _RowError(position, f"{key}: a number of more than {MAX_NUMBER_CHARS} "
                            "characters")

    def take_labels(self, column: Sequence[str], start: int) -> None:
        if not any(column):
            return
        labels, positions = self.labels, self.positions
        for position, cell in enumerate(column, start):
            if not cell:
                continue
            label = cell.strip(" \t")
            if not label:
                continue
            kind = _kind(label)
            if kind != "a string":
                raise _RowError(position, f"label must be a string, not {kind}")
            if label in labels:
                raise _RowError(position, f'label "{printable(label)}" is already used by line '
                                f"{_LINE}", labels[label])
            labels[label] = position
            positions[position] = label

    def operands(self, column: Sequence[str], start: int,
                 named: list[tuple[int, str, int]]) -> list[int]:
        usual = _usual(column, False)
        if usual is not None:
            return usual
        values = []
        labels = self.labels
        for position, cell in enumerate(column):
            text = cell.strip(" \t")
            if not text:
                values.append(DEFAULTS["operand"])
                continue
            kind = _kind(text)
            if kind == "an integer":
                self.bounded("operand", text, start + position)
                values.append(int(text, 0))
                continue
            if kind != "a string":
                raise _RowError(start + position, "operand must be an integer or the label of "
                                f"an earlier instruction, not {kind}")
            target = labels.get(text)
            if target is None or target >= start + position:
                raise _Later(start + position, self.columns.get("label"), text)
            named.append((position, text, target))
            values.append(ANY_OPCODE_LOW)
        return values

    def lengths(self, column: Sequence[str], start: int) -> list[float]:
        usual = _usual(column, True)
        if usual is not None:
            return usual
        values = []
        for position, cell in enumerate(column):
            text = cell.strip(" \t")
            if not text:
                raise _RowError(start + position, "length is missing")
            self.bounded("length", text, start + position)
            if _FLOAT_CELL.fullmatch(text):
                values.append(float(text))
            elif _INT_CELL.fullmatch(text):
                values.append(float(int(text, 0)))
            else:
                raise _RowError(start + position,
                                f"length must be a number, not {_kind(text)}")
        return values

    def check_lengths(self, records: bytearray, start: int) -> None:
        """Every length at the clock, as Plan checks them at the load."""
        per_ns, clock_mhz = self.cycles_per_ns, self.clock_mhz
        if per_ns is None or clock_mhz is None:
            return
        with memoryview(records) as raw, raw.cast("d") as doubles:
            lengths = doubles[4::DOUBLES_PER_RECORD].tolist()
        if (math.isfinite(sum(lengths)) and length_fits(min(lengths), per_ns)
                and length_fits(max(lengths), per_ns)):
            return
        position = first(lengths, lambda value: length_fits(value, per_ns))
        raise _RowError(start + position, str(length_error(lengths[position], clock_mhz)))


def write(path: str | os.PathLike[str], records: bytearray, labels: Mapping[int, str]) -> None:
    """Writes the records (and labels) as a table that read() reads back to
    the same records: flags in hex, each length as repr writes it."""
    count = len(records) // RECORD_SIZE
    keys = KEYS if labels else FIELDS
    with open(path, "w", encoding="utf-8", newline="") as file:
        writer = csv.writer(file, lineterminator="\n")
        writer.writerow(keys)
        with memoryview(records) as raw, raw.cast("i") as ints, raw.cast("d") as doubles:
            for start in range(0, count, CHUNK_ROWS):
                end = min(start + CHUNK_ROWS, count)
                columns: list[Any] = [
                    ints[start * INTS_PER_RECORD + field:end * INTS_PER_RECORD:INTS_PER_RECORD]
                    .tolist() for field in range(8)
                ]
                columns[5] = [f"0x{flags:03X}" for flags in columns[5]]
                columns.append(list(map(repr, doubles[start * DOUBLES_PER_RECORD + 4:
                                                      end * DOUBLES_PER_RECORD:
                                                      DOUBLES_PER_RECORD].tolist())))
                if labels:
                    columns.append([labels.get(p, "") for p in range(start, end)])
                writer.writerows(zip(*columns))

