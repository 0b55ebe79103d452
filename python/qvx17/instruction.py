"""Instructions of the board's program, and how a list of them is loaded.

An Instruction holds the nine arguments of qv_put_instruction, checked when
it is built, and the 40-byte record that qv_put_instructions takes for it,
packed once when it is built: a program of many instructions is then loaded
by joining the records. An operand that refers to another instruction (an
Instruction, or the label of an earlier entry of the same list) is resolved
when the list is loaded, since only then is the index known; the record of
such an entry is packed then.
"""

import math
import struct
from collections.abc import Callable, Iterable, Mapping, Sequence, Set
from typing import TYPE_CHECKING, Any, Final, Union, cast

from .arguments import check_int, check_real, check_real_list, printable, show, type_name
from .errors import ArgumentError, ArgumentTypeError
from .words import (
    FETCH_CYCLES,
    INT_MAX,
    MAX_CYCLE_COUNT,
    MAX_FLAGS,
    MAX_OPCODE,
    MAX_OPERAND_FIELD,
    MAX_SELECTOR,
    MIN_CYCLE_COUNT,
    OPERAND_BIAS,
)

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

if TYPE_CHECKING:
    from .instruction_array import InstructionArray

# What an operand may be: an int, an Instruction (its index) or, in a list
# given to load_program, the label of an earlier entry.
Operand = Union[int, "Instruction", str]
# The nine arguments of qv_put_instruction, the operand as given.
Fields = tuple[int, int, int, int, int, int, int, Operand, float]
# The same with the operand resolved to the index it stands for.
ResolvedFields = tuple[int, int, int, int, int, int, int, int, float]
# What load_program takes: Instructions and mappings of their keyword
# arguments, or an InstructionArray.
Entries = Union[Iterable[Union["Instruction", Mapping[str, Any]]], "InstructionArray"]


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


def records_lengths_fit(records: Any, cycles_per_ns: float) -> bool:
    """Whether every length in joined 40-byte records (the double ends each)
    gives a cycle count the board takes at this clock: length * clock - 3
    only grows (or only falls) with the length, so the shortest and the
    longest stand for all; a NaN makes the sum a NaN, which min and max
    would pass over."""
    if not records:
        return True
    with memoryview(records) as raw, raw.cast("d") as doubles:
        lengths = doubles[4::5]
        return (math.isfinite(sum(lengths))
                and length_fits(min(lengths), cycles_per_ns)
                and length_fits(max(lengths), cycles_per_ns))


def check_length(length: float, cycles_per_ns: float, clock_mhz: float) -> None:
    if not length_fits(length, cycles_per_ns):
        raise length_error(length, clock_mhz)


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
_record_of: Callable[[object], bytes] = Instruction.__dict__["_record"].__get__


def describe(position: int, label: str | None) -> str:
    """How a message names an entry of a list: from 1, with its label."""
    text = f"instruction {position + 1}"
    if label is not None:
        text += f' (label "{printable(label)}")'
    return text


def _at(error: ArgumentError, position: int, label: str | None) -> ArgumentError:
    """The same error, with the entry it came from in front."""
    return type(error)(f"{describe(position, label)}: {error}", error.argument, position)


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
        raise _at(error, position, label) from None


class Plan:
    """A list of instructions checked for a load, before any write.

    Holds the Instructions (mappings turned into them), and for each entry
    whose operand refers to another instruction where that one is:
    ``("entry", position)`` in this list, or ``("index", n)`` for an
    Instruction put or loaded before.

    A list of plain Instructions (no labels, no referring operands) is
    checked without a Python loop: the records are joined as they are, and
    since length * clock - 3 only grows (or only falls) with the length, the
    shortest and the longest length stand for all of them. Any other list,
    or one in which something fails, takes the loop over every entry, which
    finds the entry at fault."""

    # The entries as given, then as Instructions; or an InstructionArray.
    instructions: Any
    data: Any
    referring: list[int]
    targets: dict[int, tuple[str, int]]

    def __init__(self, entries: Entries, cycles_per_ns: float, clock_mhz: float) -> None:
        # A set has no order, so it cannot be a program either.
        if isinstance(entries, (str, bytes, Mapping, Set)) or not hasattr(entries, "__iter__"):
            raise ArgumentTypeError(
                f"the program must be a list of instructions, not {type_name(entries)}"
            )
        from .instruction_array import InstructionArray

        if type(entries) is InstructionArray:
            # Checked when it was built, all but the lengths; its records are
            # loaded as they are.
            if not records_lengths_fit(entries._records, cycles_per_ns):
                self.instructions = list(entries)
                self._check_each(cycles_per_ns, clock_mhz)  # finds the one at fault
            self.instructions = entries
            self.data = entries._c_records()
            self.referring = []
            self.targets = {}
            return
        self.instructions = list(entries)
        self.data = self._plain(cycles_per_ns)
        if self.data is None:
            self._check_each(cycles_per_ns, clock_mhz)
        else:
            self.referring = []
            self.targets = {}

    def _plain(self, cycles_per_ns: float) -> bytes | None:
        """The joined records when every entry is a plain Instruction whose
        length fits, else None."""
        try:
            data = b"".join(map(_record_of, self.instructions))
        except TypeError:
            return None  # an entry that is no Instruction, or one to resolve
        return data if records_lengths_fit(data, cycles_per_ns) else None

    def _check_each(self, cycles_per_ns: float, clock_mhz: float) -> None:
        instructions = self.instructions
        referring = []
        for position, entry in enumerate(instructions):
            if type(entry) is not Instruction:
                if isinstance(entry, Mapping):
                    entry = instructions[position] = from_mapping(entry, position)
                else:
                    raise ArgumentTypeError(
                        f"{describe(position, None)} must be an Instruction or a mapping of its "
                        f"arguments, not {type_name(entry)}",
                        None,
                        position,
                    )
            if not length_fits(entry.length, cycles_per_ns):
                raise _at(length_error(entry.length, clock_mhz), position, entry.label)
            if entry._record is None:
                referring.append(position)
        self.referring = referring
        self.targets = self._find_targets()
        self.check_operands(0)

    def _find_targets(self) -> dict[int, tuple[str, int]]:
        instructions = self.instructions
        labels: dict[str, int] = {}
        first: dict[int, int] | None = None
        targets = {}
        for position in self.referring:
            entry = instructions[position]
            operand = entry.operand
            if isinstance(operand, str):
                if operand not in labels:
                    later = [
                        p
                        for p, e in enumerate(instructions)
                        if p >= position and e.label == operand
                    ]
                    if later:
                        why = (f"it is the label of {describe(later[0], None)}, and an operand "
                               "may name only an earlier instruction")
                    else:
                        why = "no earlier instruction has that label"
                    raise ArgumentError(
                        f'{describe(position, entry.label)}: operand "{printable(operand)}": '
                        f"{why}",
                        "operand",
                        position,
                    )
                targets[position] = ("entry", labels[operand])
            elif isinstance(operand, Instruction):
                if first is None:
                    # The first place of each Instruction in this list, made
                    # only when some operand is an Instruction.
                    first = {}
                    for p, e in enumerate(instructions):
                        first.setdefault(id(e), p)
                if id(operand) in first:
                    targets[position] = ("entry", first[id(operand)])
                elif operand.index is not None:
                    targets[position] = ("index", operand.index)
                else:
                    raise ArgumentError(
                        f"{describe(position, entry.label)}: operand is an Instruction that "
                        "is not in this list and was never put or loaded, so it has no index",
                        "operand",
                        position,
                    )
            if entry.label is not None:
                if entry.label in labels:
                    raise ArgumentError(
                        f'{describe(position, entry.label)}: label "{printable(entry.label)}" '
                        f"is already used by {describe(labels[entry.label], None)}",
                        "label",
                        position,
                    )
                labels[entry.label] = position
        return targets

    def operands(self, base: int) -> dict[int, int]:
        """The resolved operands, position -> int, when the first entry gets
        index ``base`` (indexes saturate at INT_MAX, as the library's do)."""
        resolved = {}
        for position, (kind, where) in self.targets.items():
            resolved[position] = min(base + where, INT_MAX) if kind == "entry" else where
        return resolved

    def check_operands(self, base: int) -> None:
        """Every resolved operand against its opcode's range."""
        instructions = self.instructions
        for position, operand in self.operands(base).items():
            entry = instructions[position]
            if isinstance(entry.operand, str):
                what = f'operand "{printable(entry.operand)}" (the index of that instruction)'
            else:
                what = "operand (the index of the Instruction given)"
            try:
                check_operand(entry.opcode, operand, what)
            except ArgumentError as error:
                raise _at(error, position, entry.label) from None

    def packed(self, base: int) -> Any:
        """The records of the whole list, joined, for qv_put_instructions."""
        if self.data is not None:
            return self.data
        instructions = self.instructions
        operands = self.operands(base)
        records: list[bytes] = [entry._record for entry in instructions]
        # Only the entries with a label or a referring operand lack a record.
        for position in self.referring:
            records[position] = _pack(*instructions[position].fields(operands.get(position)))
        return b"".join(records)

    def assign_indexes(self, base: int) -> "Sequence[Instruction]":
        """Sets each entry's index after a load whose first entry got
        ``base``; an Instruction that stands more than once in the list is
        copied for its later places. Returns the list of Instructions."""
        instructions = self.instructions
        if type(instructions) is not list:
            instructions._loaded_at(base)  # an InstructionArray
            return cast("InstructionArray", instructions)
        count = len(instructions)
        # Instructions hash by identity: the set is smaller exactly when one
        # stands more than once.
        if len(set(instructions)) == count and base + count - 1 <= INT_MAX:
            for index, entry in enumerate(instructions, base):
                entry._index = index
            return instructions
        seen = set()
        for position, entry in enumerate(instructions):
            if id(entry) in seen:
                entry = instructions[position] = entry._copy()
            seen.add(id(entry))
            entry._index = min(base + position, INT_MAX)
        return instructions


def single_operand(instruction: Instruction, cycles_per_ns: float, clock_mhz: float) -> int:
    """The operand to send for an instruction put on its own (an Instruction
    operand stands for its index), after the length is checked at the clock."""
    operand = instruction.operand
    if isinstance(operand, Instruction):
        if operand.index is None:
            raise ArgumentError(
                "operand is an Instruction that was never put or loaded, so it has no index",
                "operand",
            )
        operand = check_operand(instruction.opcode, operand.index,
                                "operand (the index of the Instruction given)")
    elif isinstance(operand, str):
        raise ArgumentError(
            f'operand "{printable(operand)}" is a label: only load_program resolves labels',
            "operand",
        )
    check_length(instruction.length, cycles_per_ns, clock_mhz)
    return operand


class Loads:
    """The loads made of the primitive operations, shared by Board and the
    model. Every value is checked before the first write. None of them
    closes the load: close_load() ends the data once, after the last load."""

    def open_load(self, target: int) -> None:
        raise NotImplementedError

    def put_frequency(self, frequency_mhz: float) -> None:
        raise NotImplementedError

    def put_phase(self, degrees: float) -> None:
        raise NotImplementedError

    def load_frequencies(self, frequencies_mhz: Iterable[float]) -> None:
        """open_load(1), then put_frequency for each value."""
        values = check_real_list("frequencies_mhz", frequencies_mhz)
        self.open_load(1)
        for value in values:
            self.put_frequency(value)

    def load_phases(self, bank: int, degrees: Iterable[float]) -> None:
        """Phase bank 1 (target 2) or 2 (target 3): open_load, then put_phase
        for each value."""
        bank = check_int("bank", bank, 1, 2, allowed="1 or 2")
        values = check_real_list("degrees", degrees)
        self.open_load(bank + 1)
        for value in values:
            self.put_phase(value)

