"""How a program is loaded: the whole list checked before any write, then
written as one run of records; and the other loads, made of the operations
that write one value at a time.

Board and the model both load through here: a Plan checks the entries and
resolves what refers to another instruction, and the functions at the end
make load_frequencies and load_phases of open_load, put_frequency and
put_phase.
"""

import math
from collections.abc import Iterable, Mapping, Sequence, Set
from typing import Any, cast

from .arguments import (
    at_entry,
    check_int,
    check_length,
    check_operand,
    check_real_list,
    describe,
    length_error,
    length_fits,
    printable,
    type_name,
)
from .errors import ArgumentError, ArgumentTypeError
from .instruction import RECORD, Instruction, from_mapping, record_of
from .instruction_array import InstructionArray
from .operations import BoardOperations, Entries
from .words import INT_MAX

_pack = RECORD.pack
# The records that Plan joins at a time, before it joins the parts.
_JOINED_AT_ONCE = 4096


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
        instructions = self.instructions
        try:
            # Joined a part at a time: bytes.join holds a buffer description
            # of some 80 bytes for each item it joins, twice the record.
            data = b"".join([
                b"".join(map(record_of, instructions[start:start + _JOINED_AT_ONCE]))
                for start in range(0, len(instructions), _JOINED_AT_ONCE)
            ])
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
                raise at_entry(length_error(entry.length, clock_mhz), position, entry.label)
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
                raise at_entry(error, position, entry.label) from None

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


def load_frequencies(board: BoardOperations, frequencies_mhz: Iterable[float]) -> None:
    """open_load(1), then put_frequency for each value, every value checked
    before the first write."""
    values = check_real_list("frequencies_mhz", frequencies_mhz)
    board.open_load(1)
    for value in values:
        board.put_frequency(value)


def load_phases(board: BoardOperations, bank: int, degrees: Iterable[float]) -> None:
    """Phase bank 1 (target 2) or 2 (target 3): open_load, then put_phase
    for each value, every value checked before the first write."""
    bank = check_int("bank", bank, 1, 2, allowed="1 or 2")
    values = check_real_list("degrees", degrees)
    board.open_load(bank + 1)
    for value in values:
        board.put_phase(value)
