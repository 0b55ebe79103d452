"""Program files: a whole board setup in TOML, checked completely before any
library is loaded or any board is touched.

    clock_mhz = 100.0                     # required
    port_base = 0x340                     # optional
    frequencies_mhz = [6.25, 6.25]        # optional, each optional list may be empty
    phase_bank_1_deg = [0.0, 90.0]
    phase_bank_2_deg = [0.0, 180.0]
    run = true                            # optional, true by default

    [[instruction]]                       # one table per instruction, in order
    label = "start"                       # optional
    sel_b = 1
    flags = 0x1FF
    length = 1e9                          # ns, required
    ...
    operand = "start"                     # an integer, or the label of an earlier instruction

Instead of the [[instruction]] tables, ``instruction_table = "shot.csv"``
may name a CSV table of the instructions, a path from the program file's
folder (qvx17.table).

An empty (or absent) list skips its load: its target is not opened. The data
of the loads made is ended by one close_load, after the last of them.

A program file is taken as untrusted input: one larger than MAX_FILE_BYTES
is refused before it is read whole; its text is held to the bounds of
qvx17.toml_bounds (MAX_KEY_CHARS and the others) before the TOML parser
reads it; and every key, label, value and file name that a message echoes
is escaped (arguments.printable).
"""

import io
import math
import os
import stat
import tomllib
from collections.abc import Sequence
from typing import Any, AnyStr

from . import toml_bounds
from .arguments import describe, printable, show, type_name
from .errors import ArgumentError
# Defined with the package's other errors, and named here too, where scripts
# have always found it.
from .errors import ProgramError as ProgramError
from .instruction import FIELDS, KEYS, Instruction, from_mapping
from .instruction_array import InstructionArray
from .operations import BoardOperations
from .plan import Plan
from .words import INT_MAX, INT_MIN, cycles_per_ns

TOP_KEYS = (
    "clock_mhz",
    "port_base",
    "frequencies_mhz",
    "phase_bank_1_deg",
    "phase_bank_2_deg",
    "instruction",
    "instruction_table",
    "run",
)
INT_KEYS = frozenset(FIELDS) - {"operand", "length"}

# The largest program file read, in bytes: far above any real program (an
# [[instruction]] table takes some 40 to 100 bytes, so this is over two
# million of them), and low enough that /dev/zero or an endless pipe given
# as the file is refused instead of filling the memory. load() reads it at
# each call, so a test may lower it.
MAX_FILE_BYTES = 256 * 1024 * 1024
_CHUNK_BYTES = 1024 * 1024

# The bounds of the text (qvx17.toml_bounds, whose scan reads its own),
# named here too, where the manual names them.
MAX_KEY_CHARS = toml_bounds.MAX_KEY_CHARS
MAX_KEY_PARTS = toml_bounds.MAX_KEY_PARTS
MAX_NESTING = toml_bounds.MAX_NESTING
MAX_BARE_CHARS = toml_bounds.MAX_BARE_CHARS
MAX_TABLE_NAMES = toml_bounds.MAX_TABLE_NAMES


# What a program is executed on (qvx17.operations), under the name this
# module gave it first.
Target = BoardOperations


class Program:
    """A checked program file."""

    def __init__(self, clock_mhz: float, port_base: int | None, frequencies: list[float],
                 bank_1: list[float], bank_2: list[float], instructions: Sequence[Instruction],
                 run: bool) -> None:
        self.clock_mhz = clock_mhz
        self.port_base = port_base
        self.frequencies_mhz = frequencies
        self.phase_bank_1_deg = bank_1
        self.phase_bank_2_deg = bank_2
        self.instructions = instructions
        self.run = run

    def execute(self, board: BoardOperations) -> None:
        """Makes the calls on ``board`` (a Board, the model, the Tango
        device's Recorder) in the order the demonstration makes them."""
        if self.port_base is not None:
            board.use_port_base(self.port_base)
        board.define_clock(self.clock_mhz)
        loaded = False
        if self.frequencies_mhz:
            board.load_frequencies(self.frequencies_mhz)
            loaded = True
        for bank, values in ((1, self.phase_bank_1_deg), (2, self.phase_bank_2_deg)):
            if values:
                board.load_phases(bank, values)
                loaded = True
        if self.instructions:
            board.load_program(self.instructions)
            loaded = True
        if loaded:
            board.close_load()
        if self.run:
            board.run()


def _number(name: str, value: object, finite: bool = True) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ArgumentError(f"{name} must be a number, not {type_name(value)}", name)
    try:
        value = float(value)
    except OverflowError:
        raise ArgumentError(f"{name} is an integer too large for a double", name) from None
    if finite and not math.isfinite(value):
        raise ArgumentError(f"{name} is {show(value)}: allowed a finite number", name)
    return value


def _numbers(name: str, values: object) -> list[float]:
    if not isinstance(values, list):
        raise ArgumentError(f"{name} must be an array of numbers, not {type_name(values)}", name)
    return [_number(f"{name} item {i}", v) for i, v in enumerate(values, 1)]


def _instruction_table(table: object, position: int) -> Instruction:
    """A table's values against TOML's types (integers where the library
    takes an int), before the ranges are checked by Instruction."""
    # What _read_in_parts made of its table already, as the text was read.
    if type(table) is Instruction:
        return table
    if type(table) is _Refused:
        raise table.error
    if not isinstance(table, dict):
        raise ArgumentError(f"{describe(position, None)} must be a table, not {type_name(table)}")
    label = table.get("label")
    where = describe(position, label if isinstance(label, str) and label else None)
    for key, value in table.items():
        if key not in KEYS:
            continue  # named by from_mapping
        if key in INT_KEYS and (isinstance(value, bool) or not isinstance(value, int)):
            raise ArgumentError(f"{where}: {key} must be an integer, not {type_name(value)}", key)
        if key == "operand" and (isinstance(value, bool) or not isinstance(value, (int, str))):
            raise ArgumentError(
                f"{where}: operand must be an integer or the label of an earlier instruction, "
                f"not {type_name(value)}",
                key,
            )
        if key == "length" and (isinstance(value, bool) or not isinstance(value, (int, float))):
            raise ArgumentError(f"{where}: length must be a number, not {type_name(value)}", key)
        if key == "label" and not isinstance(value, str):
            raise ArgumentError(f"{where}: label must be a string, not {type_name(value)}", key)
    return from_mapping(table, position)


# What a program file's text received without its folder (by the Tango
# device, or from_bytes without a directory) cannot hold.
NO_DIRECTORY = (
    "instruction_table: a program received as text has no folder to read its table from: "
    'send it with "qvx17 run --device" or RemoteBoard, which read the table on the client'
)


def _table(value: object, directory: str | os.PathLike[str] | None,
           clock_mhz: float) -> InstructionArray:
    """The instructions of the CSV table that ``instruction_table`` names,
    a path from the program file's folder ``directory``."""
    if not isinstance(value, str):
        raise ArgumentError(
            f"instruction_table must be a string (a CSV file's path), not {type_name(value)}",
            "instruction_table",
        )
    if not value:
        raise ArgumentError("instruction_table is empty: it names a CSV file",
                            "instruction_table")
    if directory is None:
        raise ArgumentError(NO_DIRECTORY, "instruction_table")
    try:
        return InstructionArray.from_csv(os.path.join(directory, value), clock_mhz=clock_mhz,
                                         max_bytes=MAX_FILE_BYTES)
    except ProgramError as error:
        raise ArgumentError(str(error), "instruction_table") from None


def parse(document: dict[str, Any],
          directory: str | os.PathLike[str] | None = None) -> Program:
    """A Program from a parsed TOML document; raises ArgumentError. An
    ``instruction_table`` is read from ``directory``, the program file's
    folder; None (a text received from elsewhere) refuses one."""
    for key in document:
        if key not in TOP_KEYS:
            raise ArgumentError(f'unknown key "{printable(key)}"', key)
    if "clock_mhz" not in document:
        raise ArgumentError("clock_mhz is missing: the board clock in MHz is required", "clock_mhz")
    clock_mhz = _number("clock_mhz", document["clock_mhz"])
    if not clock_mhz > 0:
        raise ArgumentError(
            f"clock_mhz is {show(clock_mhz)}: allowed a number above 0", "clock_mhz"
        )
    port_base = document.get("port_base")
    if port_base is not None:
        if isinstance(port_base, bool) or not isinstance(port_base, int):
            raise ArgumentError(
                f"port_base must be an integer, not {type_name(port_base)}", "port_base"
            )
        if not INT_MIN <= port_base <= INT_MAX:
            raise ArgumentError(
                f"port_base is {port_base}: allowed {INT_MIN} to {INT_MAX} (a C int)", "port_base"
            )
    frequencies = _numbers("frequencies_mhz", document.get("frequencies_mhz", []))
    bank_1 = _numbers("phase_bank_1_deg", document.get("phase_bank_1_deg", []))
    bank_2 = _numbers("phase_bank_2_deg", document.get("phase_bank_2_deg", []))
    tables = document.get("instruction", [])
    if not isinstance(tables, list):
        raise ArgumentError(
            "instruction must be an array of tables ([[instruction]]), "
            f"not {type_name(tables)}",
            "instruction",
        )
    instructions: Sequence[Instruction]
    if "instruction_table" in document:
        if "instruction" in document:
            raise ArgumentError(
                "instruction and instruction_table are both given: a program's instructions "
                "are either [[instruction]] tables or a CSV table", "instruction_table")
        instructions = _table(document["instruction_table"], directory, clock_mhz)
    else:
        instructions = [_instruction_table(table, p) for p, table in enumerate(tables)]
    # The lengths at the file's clock, the labels and what refers to them.
    Plan(instructions, cycles_per_ns(clock_mhz), clock_mhz)
    run = document.get("run", True)
    if not isinstance(run, bool):
        raise ArgumentError(f"run must be true or false, not {type_name(run)}", "run")
    return Program(clock_mhz, port_base, frequencies, bank_1, bank_2, instructions, run)


def _coordinates(text: AnyStr, position: int, newline: AnyStr) -> str:
    """``position`` in a text or its bytes, as the parser's messages give one."""
    line = text.count(newline, 0, position) + 1
    column = position - (text.rfind(newline, 0, position) + 1) + 1
    return f"line {line}, column {column}"


class _TooLarge(Exception):
    """The file holds more than the limit."""


def _read(file: io.FileIO, limit: int) -> bytearray:
    """The whole file, or _TooLarge as soon as it is known to hold more than
    ``limit`` bytes: at once from the size of a regular file, otherwise (a
    pipe, a device such as /dev/zero) after reading limit + 1 bytes."""
    info = os.fstat(file.fileno())
    if stat.S_ISREG(info.st_mode) and info.st_size > limit:
        raise _TooLarge
    # Read in pieces also when the size is known: the file may grow meanwhile.
    data = bytearray()
    while len(data) <= limit:
        chunk = file.read(min(_CHUNK_BYTES, limit + 1 - len(data)))
        if not chunk:
            return data
        data += chunk
    raise _TooLarge


def load(path: str | os.PathLike[str]) -> Program:
    """The Program in the file at ``path``; raises ProgramError."""
    # The bytes are handed over as they were read (no copy), in a list that
    # _from_held empties, so that they are let go once decoded, before the
    # text is parsed.
    return _from_held([_read_path(path)], str(path), os.path.dirname(path))


def read(path: str | os.PathLike[str]) -> bytes:
    """The bytes of the program file at ``path``, at most MAX_FILE_BYTES of
    them; raises ProgramError."""
    return bytes(_read_path(path))


def _read_path(path: str | os.PathLike[str]) -> bytearray:
    name = printable(str(path))
    limit = MAX_FILE_BYTES
    try:
        with open(path, "rb", buffering=0) as file:
            data = _read(file, limit)
    except OSError as error:
        reason = printable(str(error.strerror or error))
        raise ProgramError(f"{name}: cannot read the file: {reason}") from None
    except _TooLarge:
        raise ProgramError(
            f"{name}: the file is larger than {limit} bytes, the limit for a program file"
        ) from None
    return data


def from_bytes(data: bytes, name: str,
               directory: str | os.PathLike[str] | None = None) -> Program:
    """The Program in ``data``, a program file's bytes received from
    elsewhere (over the network, say); ``name`` stands for the file's name in
    the messages, and ``directory`` for its folder, where an
    ``instruction_table`` is read from (None: no folder, and a text that
    names a table is refused). Raises ProgramError."""
    return _from_held([data], name, directory)


def _from_held(held: list[bytes] | list[bytearray], name: str,
               directory: str | os.PathLike[str] | None) -> Program:
    """The Program in the bytes that ``held`` holds (it is emptied: the
    bytes are no longer needed once decoded)."""
    name = printable(name)
    limit = MAX_FILE_BYTES
    data = held.pop()
    if len(data) > limit:
        raise ProgramError(
            f"{name}: the text is larger than {limit} bytes, the limit for a program file")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        where = _coordinates(data, error.start, b"\n")
        raise ProgramError(f"{name}: not UTF-8 text (at {where})") from None
    del data
    headers = toml_bounds.Headers(_TABLES_AT_ONCE)
    try:
        toml_bounds.check_bounds(text, headers)
    except toml_bounds.Unbounded as error:
        where = _coordinates(text, error.position, "\n")
        raise ProgramError(f"{name}: {error.message} (at {where})") from None
    try:
        document = _read_in_parts(text, headers)
        if document is None:
            document = tomllib.loads(text)
        del text  # the values are all that parse() needs
        return parse(document, directory)
    except tomllib.TOMLDecodeError as error:
        raise ProgramError(f"{name}: {printable(str(error))}") from None
    except ArgumentError as error:
        raise ProgramError(f"{name}: {error}") from None
    except MemoryError:
        raise  # the machine's memory, not the text's: within the bounds it stays in step
    except Exception as error:
        # Nothing the bounds let through should end here, in the parser or
        # the checks; should something still, it is a bad file all the same,
        # in one line. The cause stays chained, which the fuzz target looks for.
        raise ProgramError(f"{name}: {_unforeseen(error)}") from error


# The [[instruction]] tables that the TOML parser reads at a time when a file
# is read in parts: its document holds some 1 KB for each table, so the
# whole file's would take a dozen times the text.
_TABLES_AT_ONCE = 256


class _Refused:
    """In the list of tables that _read_in_parts makes, the one a check
    refused: its error is raised when parse() comes to it, after the checks
    of the values before the tables (the clock, the port base, the lists)."""

    __slots__ = ("error",)

    def __init__(self, error: Exception) -> None:
        self.error = error


def _read_in_parts(text: str, headers: toml_bounds.Headers) -> dict[str, Any] | None:
    """The document of a program file of the usual shape, the values before
    the first [[instruction]] header, then only [[instruction]] tables,
    read a few hundred tables at a time, each table made an Instruction at
    once (the first one refused stands as a _Refused, the tables after it
    are only parsed). None for a text of any other shape, or one in which
    any part is not read as it would be in the whole text (a part that the
    parser refuses, a part that holds what the other parts might touch):
    the caller then parses the whole text, which finds what the matter is
    as it always has. No TOML error is said from here: one anywhere in the
    text comes before whatever a check finds in a table."""
    if not headers.plain or not headers.whole or not headers.count:
        return None
    starts = headers.starts
    document = _parsed(text[:starts[0]])
    if document is None or "instruction" in document:
        return None
    tables: list[object] = []
    refused = False
    for part, start in enumerate(starts):
        end = starts[part + 1] if part + 1 < len(starts) else len(text)
        read = _parsed(text[start:end])
        if read is None:
            return None
        found = read.get("instruction")
        expected = min(headers.every, headers.count - part * headers.every)
        if len(read) != 1 or type(found) is not list or len(found) != expected:
            return None
        if refused:
            continue
        for table in found:
            try:
                tables.append(_instruction_table(table, len(tables)))
            except MemoryError:
                raise
            except Exception as error:
                tables.append(_Refused(error))
                refused = True
                break
    document["instruction"] = tables
    return document


def _parsed(text: str) -> dict[str, Any] | None:
    """A part of the text parsed, or None when the parser fails on it."""
    try:
        return tomllib.loads(text)
    except MemoryError:
        raise
    except Exception:
        return None


def _unforeseen(error: Exception) -> str:
    """What a message says of an exception that no check foresaw."""
    lines = str(error).splitlines()
    reason = lines[0] if lines else type(error).__name__
    return f"cannot be read as a program file: {printable(reason)}"
