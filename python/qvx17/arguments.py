"""Checks of the arguments of the board calls, made in Python before any call.

ctypes would wrap an int outside the C int range without a word and turn a
bool into 0 or 1, so every argument is checked here first: its type, and its
range where the board library has one. A failure raises ArgumentTypeError or
ArgumentError with a sentence naming the argument and what it allows; in a
list of instructions, the sentence starts with the entry (describe).
"""

import math
import numbers
from collections.abc import Mapping, Set

from .errors import ArgumentError, ArgumentTypeError
from .words import (
    FETCH_CYCLES,
    INT_MAX,
    INT_MIN,
    MAX_CYCLE_COUNT,
    MAX_OPERAND_FIELD,
    MIN_CYCLE_COUNT,
    OPERAND_BIAS,
)

_TYPE_NAMES = {
    bool: "a boolean",
    int: "an integer",
    float: "a float",
    str: "a string",
    list: "an array",
    tuple: "a tuple",
    dict: "a table",
    type(None): "None",
}


def printable(text: str) -> str:
    """``text`` as a message may echo it: every character that Python does
    not count as printable is written as an escape, so that a key, a label or
    a file name read from a program file (or given to the API) keeps its
    message on one line and sends no control sequence to the terminal. C0
    controls (a tab and a line break too), DEL and C1 controls become
    ``\\xNN``; the other characters that str.isprintable() rejects (line and
    paragraph separators, bidirectional controls, spaces other than U+0020)
    become ``\\uNNNN``, or ``\\UNNNNNNNN`` above U+FFFF, in repr()'s form.
    Text with none of them is returned as it is."""
    if text.isprintable():
        return text
    return "".join(c if c.isprintable() else _escape(c) for c in text)


def _escape(character: str) -> str:
    code = ord(character)
    if code < 0x100:
        return f"\\x{code:02x}"
    if code < 0x10000:
        return f"\\u{code:04x}"
    return f"\\U{code:08x}"


def type_name(value: object) -> str:
    """The kind of a value, in words that fit Python and TOML alike."""
    for kind, name in _TYPE_NAMES.items():
        if type(value) is kind:
            return name
    return f"a {printable(type(value).__name__)}"


def show(value: object) -> str:
    """A number as a person writes it: 100 rather than 100.0, 49.99 as typed."""
    if isinstance(value, float) and value.is_integer() and abs(value) < 2.0**53:
        return str(int(value))
    return repr(value) if isinstance(value, float) else printable(str(value))


def check_int(name: str, value: object, low: int = INT_MIN, high: int = INT_MAX,
              allowed: str | None = None) -> int:
    """An int (not a bool) in low..high; returns it as a plain int."""
    if not isinstance(value, int) or isinstance(value, bool):
        raise ArgumentTypeError(f"{name} must be an integer, not {type_name(value)}", name)
    if not low <= value <= high:
        if allowed is None:
            allowed = f"{low} to {high}"
            if (low, high) == (INT_MIN, INT_MAX):
                allowed += " (a C int)"
        raise ArgumentError(f"{name} is {int(value)}: allowed {allowed}", name)
    return int(value)


def check_real(name: str, value: object) -> float:
    """A real number (not a bool) that a double can hold; returns the float."""
    if type(value) is float:
        return value
    if not isinstance(value, numbers.Real) or isinstance(value, bool):
        raise ArgumentTypeError(f"{name} must be a real number, not {type_name(value)}", name)
    try:
        return float(value)
    except OverflowError:
        raise ArgumentError(f"{name} is an integer too large for a double", name) from None


def check_finite(name: str, value: object) -> float:
    """A real number that is neither an infinity nor a NaN."""
    value = check_real(name, value)
    if not math.isfinite(value):
        raise ArgumentError(f"{name} is {show(value)}: allowed a finite number", name)
    return value


def check_real_list(name: str, values: object) -> list[float]:
    """A list (any iterable but a string, a mapping or a set) of real
    numbers, all checked before any of them is used; items are named from 1.
    The values go to the board's memory in order, so a set, which has none,
    is refused like a mapping, whose keys would be taken."""
    if isinstance(values, (str, bytes, Mapping, Set)) or not hasattr(values, "__iter__"):
        raise ArgumentTypeError(
            f"{name} must be a list of numbers, not {type_name(values)}", name
        )
    return [check_real(f"{name} item {i}", v) for i, v in enumerate(values, 1)]


# -- an instruction's operand and length -----------------------------------


def operand_range(opcode: int) -> str:
    """The operands that opcode accepts, in words, for a message."""
    bias = OPERAND_BIAS.get(opcode, 0)
    high = MAX_OPERAND_FIELD + bias
    text = f"{bias} to {high} (0x{high:X})"
    if bias:
        text += f" with opcode {opcode}, which sends operand - {bias}"
    return text


def check_operand(opcode: int, operand: int, what: str = "operand") -> int:
    """An int operand against the opcode's range (the opcode already checked)."""
    bias = OPERAND_BIAS.get(opcode, 0)
    if not bias <= operand <= MAX_OPERAND_FIELD + bias:
        raise ArgumentError(f"{what} is {operand}: allowed {operand_range(opcode)}", "operand")
    return operand


def length_error(length: float, clock_mhz: float) -> ArgumentError:
    return ArgumentError(
        f"length is {show(length)}: the cycle count length * clock - 3 must lie in "
        f"2 to 4294967295 at the current clock {show(clock_mhz)} MHz",
        "length",
    )


def length_fits(length: float, cycles_per_ns: float) -> bool:
    """The library's test of a length: two rounded double operations, and a
    NaN fails both comparisons."""
    return MIN_CYCLE_COUNT <= length * cycles_per_ns - FETCH_CYCLES <= MAX_CYCLE_COUNT


def check_length(length: float, cycles_per_ns: float, clock_mhz: float) -> None:
    if not length_fits(length, cycles_per_ns):
        raise length_error(length, clock_mhz)


# -- an entry of a list of instructions -------------------------------------


def describe(position: int, label: str | None) -> str:
    """How a message names an entry of a list: from 1, with its label."""
    text = f"instruction {position + 1}"
    if label is not None:
        text += f' (label "{printable(label)}")'
    return text


def at_entry(error: ArgumentError, position: int, label: str | None) -> ArgumentError:
    """The same error, with the entry it came from in front."""
    return type(error)(f"{describe(position, label)}: {error}", error.argument, position)
