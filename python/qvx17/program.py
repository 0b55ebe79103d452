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

An empty (or absent) list skips its load: its target is not opened. The data
of the loads made is ended by one close_load, after the last of them.

A program file is taken as untrusted input: one larger than MAX_FILE_BYTES
is refused before it is read whole, and every key, label, value and file
name that a message echoes is escaped (arguments.printable).
"""

import io
import math
import os
import stat
import tomllib
from typing import Any

from .arguments import describe, printable, show, type_name
from .errors import ArgumentError
# Defined with the package's other errors, and named here too, where scripts
# have always found it.
from .errors import ProgramError as ProgramError
from .instruction import FIELDS, KEYS, Instruction, from_mapping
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


# What a program is executed on (qvx17.operations), under the name this
# module gave it first.
Target = BoardOperations


class Program:
    """A checked program file."""

    def __init__(self, clock_mhz: float, port_base: int | None, frequencies: list[float],
                 bank_1: list[float], bank_2: list[float], instructions: list[Instruction],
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


def parse(document: dict[str, Any]) -> Program:
    """A Program from a parsed TOML document; raises ArgumentError."""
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
    instructions = [_instruction_table(table, p) for p, table in enumerate(tables)]
    # The lengths at the file's clock, the labels and what refers to them.
    Plan(instructions, cycles_per_ns(clock_mhz), clock_mhz)
    run = document.get("run", True)
    if not isinstance(run, bool):
        raise ArgumentError(f"run must be true or false, not {type_name(run)}", "run")
    return Program(clock_mhz, port_base, frequencies, bank_1, bank_2, instructions, run)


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
    return from_bytes(read(path), str(path))


def read(path: str | os.PathLike[str]) -> bytes:
    """The bytes of the program file at ``path``, at most MAX_FILE_BYTES of
    them; raises ProgramError."""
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
    return bytes(data)


def from_bytes(data: bytes, name: str) -> Program:
    """The Program in ``data``, a program file's bytes received from
    elsewhere (over the network, say); ``name`` stands for the file's name in
    the messages. Raises ProgramError."""
    name = printable(name)
    limit = MAX_FILE_BYTES
    if len(data) > limit:
        raise ProgramError(
            f"{name}: the text is larger than {limit} bytes, the limit for a program file")
    try:
        document = tomllib.loads(data.decode("utf-8"))
    except UnicodeDecodeError as error:
        line = data.count(b"\n", 0, error.start) + 1
        column = error.start - (data.rfind(b"\n", 0, error.start) + 1) + 1
        raise ProgramError(f"{name}: not UTF-8 text (at line {line}, column {column})") from None
    except tomllib.TOMLDecodeError as error:
        raise ProgramError(f"{name}: {printable(str(error))}") from None
    try:
        return parse(document)
    except ArgumentError as error:
        raise ProgramError(f"{name}: {error}") from None
