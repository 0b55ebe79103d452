"""Instructions of the board's program.

An Instruction holds the nine arguments of qv_put_instruction, checked when
it is built, and the 40-byte record that qv_put_instructions takes for it,
packed once when it is built: a program of many instructions is then loaded
by joining the records (qvx17.plan). An operand that refers to another
instruction (an Instruction, or the label of an earlier entry of the same
list) is resolved when the list is loaded, since only then is the index
known; the record of such an entry is packed then.
"""

import struct
from collections.abc import Callable, Mapping
from typing import Any, Final, Union, cast

from .arguments import (
    at_entry,
    check_int,
    check_operand,
    check_real,
    describe,
    printable,
    type_name,
)
from .errors import ArgumentError, ArgumentTypeError
from .words import MAX_FLAGS, MAX_OPCODE, MAX_OPERAND_FIELD, MAX_SELECTOR, OPERAND_BIAS

# struct qv_instruction: eight ints, then the double at offset 32; 40 bytes
# on every target, in the machine's byte order.
RECORD: Final = struct.Struct("=8id")
_pack = RECORD.pack
_unpack = RECORD.unpack

# The operands each opcode accepts: the field's 0 to 0xFFFFF, shifted up by
# the bias of opcodes 2 and 7.
_OPERAND_LOW = tuple(OPERAND_BIAS.get(opcode, 0) for opcode in range(MAX_OPCODE + 1))
_OPERAND_HIGH = tuple(low + MAX_OPERAND_FIELD for low in _OPERAND_LOW)

FIELDS: Final = (
    "sel_a", "sel_b", "flag_b", "sel_c", "flag_c", "flags", "opcode", "operand", "length"
)
KEYS: Final = frozenset(FIELDS + ("label",))

# What an operand may be: an int, an Instruction (its index) or, in a list
# given to load_program, the label of an earlier entry.
Operand = Union[int, "Instruction", str]
# The nine arguments of qv_put_instruction, the operand as given.
Fields = tuple[int, int, int, int, int, int, int, Operand, float]
# The same with the operand resolved to the index it stands for.
ResolvedFields = tuple[int, int, int, int, int, int, int, int, float]


def _checked(sel_a: object, sel_b: object, flag_b: object, sel_c: object, flag_c: object,
             flags: object, opcode: object, operand: object, length: object,
             label: object) -> tuple[Fields, bool]:
    """Every argument checked in the library's order; the first one that
    fails raises. Returns the nine fields as plain ints and a float, and
    whether the entry has to be resolved at its load (a referring operand or
    a label)."""
    sel_a_ = check_int("sel_a", sel_a, 0, MAX_SELECTOR)
    sel_b_ = check_int("sel_b", sel_b, 0, MAX_SELECTOR)
    flag_b_ = check_int("flag_b", flag_b, 0, 1, allowed="0 or 1")
    sel_c_ = check_int("sel_c", sel_c, 0, MAX_SELECTOR)
    flag_c_ = check_int("flag_c", flag_c, 0, 1, allowed="0 or 1")
    flags_ = check_int("flags", flags, 0, MAX_FLAGS, allowed=f"0 to {MAX_FLAGS} (0x3FF)")
    opcode_ = check_int("opcode", opcode, 0, MAX_OPCODE)
    resolve = False
    operand_: Operand
    if isinstance(operand, (Instruction, str)):
        if isinstance(operand, str) and not operand:
            raise ArgumentError("operand is an empty label", "operand")
        operand_ = operand
        resolve = True
    elif isinstance(operand, int) and not isinstance(operand, bool):
        operand_ = check_operand(opcode_, int(operand))
    else:
        raise ArgumentTypeError(
            f"operand must be an integer, an Instruction or a label, not {type_name(operand)}",
            "operand",
        )
    length_ = check_real("length", length)
    if label is not None:
        if not isinstance(label, str):
            raise ArgumentTypeError(f"label must be a string, not {type_name(label)}", "label")
        if not label:
            raise ArgumentError("label is empty", "label")
        resolve = True
    return (sel_a_, sel_b_, flag_b_, sel_c_, flag_c_, flags_, opcode_, operand_, length_), resolve


class Instruction:
    """One instruction of the board's program.

    The keyword arguments are those of qv_put_instruction; the defaults are
    the values that qv_put_timing fixes (so most instructions need only
    flags, opcode, operand and length), and length, in ns, is required.
    ``operand`` is an int, an Instruction (standing for its index), or, in a
    list given to load_program, the label of an earlier entry. ``label``
    names this instruction for the entries after it. ``index`` is None until
    the instruction is put or loaded, then the index the board gave it.

    Everything is checked here except the length, which is checked against
    the clock when the instruction is put or loaded, and a referring operand,
    checked when it is resolved. The fields are read-only.
    """

    # _record: the packed record, or None for an entry resolved at its load
    # (a referring operand or a label), whose _fields hold the arguments.
    __slots__ = ("_fields", "_record", "_label", "_index")

    _fields: Fields | None
    _record: bytes | None
    _label: str | None
    _index: int | None

    def __init__(self, *, sel_a: int = 0, sel_b: int = 0, flag_b: int = 1, sel_c: int = 0,
                 flag_c: int = 1, flags: int = 0, opcode: int = 0, operand: Operand = 0,
                 length: float, label: str | None = None) -> None:
        # The usual case, plain ints in range and a float length, is told by
        # one test (x & -16 is 0 exactly for 0 to 15); anything else goes
        # through every check in order.
        if (
            type(sel_a) is not int or sel_a & -16
            or type(sel_b) is not int or sel_b & -16
            or type(flag_b) is not int or flag_b & -2
            or type(sel_c) is not int or sel_c & -16
            or type(flag_c) is not int or flag_c & -2
            or type(flags) is not int or flags & -1024
            or type(opcode) is not int or not 0 <= opcode <= MAX_OPCODE
            or type(operand) is not int
            or not _OPERAND_LOW[opcode] <= operand <= _OPERAND_HIGH[opcode]
            or type(length) is not float
            or label is not None
        ):
            fields, resolve = _checked(sel_a, sel_b, flag_b, sel_c, flag_c, flags, opcode, operand,
                                       length, label)
            self._fields = fields
            # An entry to resolve gets its record at its load.
            self._record = None if resolve else _pack(*fields)
        else:
            # The fields are read back from the record when asked for.
            self._fields = None
            self._record = _pack(
                sel_a, sel_b, flag_b, sel_c, flag_c, flags, opcode, operand, length
            )
        self._label = label
        self._index = None

    @property
    def sel_a(self) -> int:
        """selector A, 0 to 15"""
        return self.fields()[0]

    @property
    def sel_b(self) -> int:
        """selector B, 0 to 15"""
        return self.fields()[1]

    @property
    def flag_b(self) -> int:
        """flag B, 0 or 1"""
        return self.fields()[2]

    @property
    def sel_c(self) -> int:
        """selector C, 0 to 15"""
        return self.fields()[3]

    @property
    def flag_c(self) -> int:
        """flag C, 0 or 1"""
        return self.fields()[4]

    @property
    def flags(self) -> int:
        """the ten flag bits, 0 to 0x3FF"""
        return self.fields()[5]

    @property
    def opcode(self) -> int:
        """the opcode, 0 to 8"""
        return self.fields()[6]

    @property
    def operand(self) -> Operand:
        """the operand as given: an int, an Instruction or a label"""
        return self.fields()[7]

    @property
    def length(self) -> float:
        """the length in ns"""
        return self.fields()[8]

    @property
    def label(self) -> str | None:
        """the label, or None"""
        return self._label

    @property
    def index(self) -> int | None:
        """the index the board gave it, or None"""
        return self._index

    def fields(self, operand: int | None = None) -> Fields:
        """The nine arguments of qv_put_instruction, in order, with a resolved
        operand in place of a referring one."""
        fields = self._fields
        if fields is None:
            fields = cast(Fields, _unpack(cast(bytes, self._record)))
        if operand is None:
            return fields
        return fields[:7] + (operand, fields[8])

    def _copy(self) -> "Instruction":
        other = object.__new__(Instruction)
        other._fields = self._fields
        other._record = self._record
        other._label = self._label
        other._index = None
        return other

    def __repr__(self) -> str:
        parts = [f"{name}={value!r}" for name, value in zip(FIELDS, self.fields())]
        operand = self.operand
        if isinstance(operand, Instruction):
            parts[7] = f"operand=<Instruction index={operand.index}>"
        if self.label is not None:
            parts.append(f"label={self.label!r}")
        if self.index is not None:
            parts.append(f"index={self.index}")
        return f"Instruction({', '.join(parts)})"


# The slot's own accessor: a TypeError for anything but an Instruction.
record_of: Callable[[object], bytes] = Instruction.__dict__["_record"].__get__


def from_mapping(entry: Mapping[str, Any], position: int) -> "Instruction":
    """An entry of load_program's list given as a mapping of the keyword
    arguments (label included); unknown and missing keys are errors."""
    label = entry.get("label")
    label = label if isinstance(label, str) and label else None
    unknown = [key for key in entry if key not in KEYS]
    if unknown:
        raise ArgumentError(
            f'{describe(position, label)}: unknown key "{printable(str(unknown[0]))}"',
            unknown[0],
            position,
        )
    if "length" not in entry:
        raise ArgumentError(f"{describe(position, label)}: length is missing", "length", position)
    try:
        return Instruction(**entry)
    except ArgumentError as error:
        raise at_entry(error, position, label) from None
