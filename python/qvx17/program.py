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
is refused before it is read whole; its text is held to the bounds below
(MAX_KEY_CHARS and the others) before the TOML parser reads it; and every
key, label, value and file name that a message echoes is escaped
(arguments.printable).
"""

import array
import io
import math
import os
import re
import stat
import tomllib
from collections.abc import Sequence
from typing import Any, AnyStr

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

# What the text of a program file may hold, checked before the TOML parser
# reads it. No program needs more: its keys are single words of at most 16
# characters, its values numbers and strings in arrays of one level (two for
# an array of inline tables), and no value takes an integer of more than 64
# binary digits. Python's parser, though, takes time and memory that grow
# with the square of a dotted key's parts, recurses once per level of
# nesting (Python's stack ends at some hundreds), and its number pattern
# keeps some 120 bytes per digit of a number while it matches it; and an
# integer of thousands of digits cannot be printed in a message. Within
# these bounds the parser's cost grows with the text alone. A program names
# one table in its headers, [[instruction]]; each other name costs the
# parser several hundred bytes, whatever few bytes the header takes.
MAX_KEY_CHARS = 64  # a key as written: all its parts, dots and quotes
MAX_KEY_PARTS = 4  # the parts of a dotted key (a.b.c)
MAX_NESTING = 4  # arrays and inline tables inside one another
MAX_BARE_CHARS = 64  # a value not quoted: a number, true, false, a date
MAX_TABLE_NAMES = 16  # the different keys of [table] and [[table]] headers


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


class _Unbounded(Exception):
    """The text holds what the bounds refuse, at ``position``."""

    def __init__(self, message: str, position: int) -> None:
        super().__init__(message)
        self.message = message
        self.position = position


# The pieces of TOML that the bounds are checked on. Each pattern repeats
# possessively, so that matching it takes no memory beyond the match, and
# none can match across the end of a string or a comment: the scan sees the
# text as the parser does.
_SPACE = re.compile(r"[ \t]*+")
# Between the statements, and between the values of an array.
_BLANK = re.compile(r"(?:[ \t\r\n]++|#[^\n]*+)*+")
_LINE_END = re.compile(r"[ \t]*+(?:#[^\n]*+)?(?:\r?\n|\Z)")
_KEY_PART = re.compile(r"""[A-Za-z0-9_-]++|"(?:[^"\\\n]++|\\.)*+"|'[^'\n]*+'""")
_BARE = re.compile(r"[A-Za-z0-9_+.:-]++")
_BASIC_STRING = re.compile(r'"(?:[^"\\\n]++|\\.)*+"')
_LITERAL_STRING = re.compile(r"'[^'\n]*+'")
# An atomic group rather than a possessive repeat: Python 3.11.2's possessive
# repeat of a group with a lookahead in it never matches.
_MULTILINE_BASIC_STRING = re.compile(r'"""(?>(?:[^"\\]++|\\.|"(?!""))*)"""', re.S)


def _key_end(text: str, position: int) -> int | None:
    """Where the key at ``position`` ends (after the space that follows it),
    or None when no key starts there (the parser refuses the text there)."""
    start = position
    parts = 0
    while True:
        part = _KEY_PART.match(text, position)
        if part is None:
            return None
        parts += 1
        if part.end() - start > MAX_KEY_CHARS:
            raise _Unbounded(f"a key of more than {MAX_KEY_CHARS} characters", start)
        if parts > MAX_KEY_PARTS:
            raise _Unbounded(f"a key of more than {MAX_KEY_PARTS} dotted parts", start)
        position = _end(_SPACE, text, part.end())
        if not text.startswith(".", position):
            return position
        position = _end(_SPACE, text, position + 1)


def _end(pattern: re.Pattern[str], text: str, position: int) -> int:
    """Where a pattern that matches the empty text too ends its match."""
    found = pattern.match(text, position)
    assert found is not None
    return found.end()


def _string_end(text: str, position: int) -> int | None:
    """Where the string at ``position`` ends, or None when it is not closed
    as TOML closes it."""
    quote = text[position]
    if text.startswith(quote * 3, position):
        if quote == '"':
            found = _MULTILINE_BASIC_STRING.match(text, position)
            if found is None:
                return None
            end = found.end()
        else:
            end = text.find("'''", position + 3)
            if end < 0:
                return None
            end += 3
        # Up to two quotes right before the closing three are the string's.
        for _ in range(2):
            if text.startswith(quote, end):
                end += 1
        return end
    found = (_BASIC_STRING if quote == '"' else _LITERAL_STRING).match(text, position)
    return None if found is None else found.end()


def _bare_end(text: str, position: int, key: str) -> int | None:
    """Where the unquoted value at ``position`` ends."""
    bare = _BARE.match(text, position)
    if bare is None:
        return None
    if bare.end() - position > MAX_BARE_CHARS:
        raise _Unbounded(f"{key}: an unquoted value of more than {MAX_BARE_CHARS} characters",
                         position)
    return bare.end()


def _value_end(text: str, position: int, key: str) -> int | None:
    """Where the value at ``position`` ends, its arrays and inline tables
    included, or None where the parser refuses the text. ``key`` is the
    statement's, for the messages."""
    around: list[str] = []  # the arrays and inline tables open at position
    # What comes next: "value", "key" (in an inline table), "first key" (the
    # same, or the end of an empty one) or "next" (after a value).
    want = "value"
    while True:
        in_array = bool(around) and around[-1] == "["
        position = _end(_BLANK if in_array else _SPACE, text, position)
        if position >= len(text):
            return position if want == "next" and not around else None
        char = text[position]
        end: int | None
        if want in ("key", "first key"):
            if char == "}" and want == "first key":  # an empty inline table
                around.pop()
                position += 1
                want = "next"
                continue
            end = _key_end(text, position)
            if end is None or not text.startswith("=", end):
                return None
            position = end + 1
            want = "value"
        elif want == "value":
            if char in "[{":
                if len(around) == MAX_NESTING:
                    raise _Unbounded(
                        f"{key}: arrays and inline tables nested more than {MAX_NESTING} deep",
                        position)
                around.append(char)
                position += 1
                want = "first key" if char == "{" else "value"
                continue
            if char == "]" and in_array:  # an empty array, or a comma before its end
                around.pop()
                position += 1
                want = "next"
                continue
            end = _string_end(text, position) if char in "\"'" else _bare_end(text, position, key)
            if end is None:
                return None
            position = end
            want = "next"
        elif around and char == ("]" if in_array else "}"):
            around.pop()
            position += 1
        elif around and char == ",":
            position += 1
            want = "value" if in_array else "key"
        else:
            # After a value, only the time of a date written after a space.
            end = _bare_end(text, position, key)
            if end is None:
                return None if around else position
            position = end


class _Headers:
    """Where the text's [[instruction]] tables start, as _check_bounds found
    them: the start of every ``every``-th one (the first, then one in
    ``every``), in an array, which takes 8 bytes for each; their count;
    whether every header of the text is exactly ``[[instruction]]`` (spaces
    inside the brackets aside); and whether the scan reached the end of the
    text (it stops where the parser will refuse the text)."""

    def __init__(self, every: int) -> None:
        self.every = every
        self.starts = array.array("q")
        self.count = 0
        self.plain = True
        self.whole = False


def _check_bounds(text: str, headers: _Headers | None = None) -> None:
    """Raises _Unbounded where the text holds what the bounds refuse. The
    text is read as TOML reads it, statement by statement, up to where the
    parser would refuse it (the parser then says why): what follows that
    point is never parsed. ``headers`` is told where the tables start."""
    position = 0
    tables: set[str] = set()  # the keys of the headers, as written
    while True:
        position = _end(_BLANK, text, position)
        if position >= len(text):
            if headers is not None:
                headers.whole = True
            return
        if text.startswith("[", position):
            # A table's header: [key] or [[key]].
            close = "]]" if text.startswith("[[", position) else "]"
            start = _end(_SPACE, text, position + len(close))
            end = _key_end(text, start)
            if end is None or not text.startswith(close, end):
                return
            key = text[start:end].rstrip(" \t")
            tables.add(key)
            if headers is not None:
                if close == "]]" and key == "instruction":
                    if headers.count % headers.every == 0:
                        headers.starts.append(position)
                    headers.count += 1
                else:
                    headers.plain = False
            if len(tables) > MAX_TABLE_NAMES:
                raise _Unbounded(f"more than {MAX_TABLE_NAMES} different tables named in headers",
                                 position)
            end += len(close)
        else:
            key_end = _key_end(text, position)
            if key_end is None or not text.startswith("=", key_end):
                return
            key = printable(text[position:key_end].rstrip(" \t"))
            value_end = _value_end(text, key_end + 1, key)
            if value_end is None:
                return
            end = value_end
        line_end = _LINE_END.match(text, end)
        if line_end is None:
            return
        position = line_end.end()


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
    headers = _Headers(_TABLES_AT_ONCE)
    try:
        _check_bounds(text, headers)
    except _Unbounded as error:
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


def _read_in_parts(text: str, headers: _Headers) -> dict[str, Any] | None:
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
