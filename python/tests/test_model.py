"""The pure-Python side: the word arithmetic, the register writes of the
model, the argument checks with their messages, and how a list of
instructions is resolved. None of it loads a library."""

import math
import struct

import pytest

import qvx17
from qvx17 import Instruction, Model
from qvx17.errors import raise_for
from qvx17.instruction import RECORD
from qvx17.plan import Plan
from qvx17.results import ARGUMENT_OUT_OF_RANGE, NO_CARD, NOT_ACKNOWLEDGED
from qvx17.words import INT_MAX, cycle_count, frequency_word, phase_word

CLOCK_100 = 0.1  # 100 MHz in cycles per ns
DEFAULT_CLOCK = 0.127


@pytest.mark.parametrize(
    "frequency, cycles_per_ns, word",
    [
        (6.25, CLOCK_100, 0x10000000),  # exactly 2^28: no wider intermediate
        (12.7, DEFAULT_CLOCK, 0x19999999),
        (10.0, DEFAULT_CLOCK, 0x142850A1),
        (50.0, CLOCK_100, 0x80000000),
        (100.0, CLOCK_100, 0),  # the clock itself wraps to 0
        (150.0, CLOCK_100, 0x80000000),
        (-6.25, CLOCK_100, 0xF0000000),
        (6.25, 0.0, 0),  # a clock of 0: infinity or NaN, both 0
        (0.0, 0.0, 0),
        (math.nan, CLOCK_100, 0),
        (math.inf, CLOCK_100, 0),
        (1e30, CLOCK_100, 0),  # beyond the signed 64-bit range
        (-1e30, CLOCK_100, 0),
    ],
)
def test_frequency_word(frequency, cycles_per_ns, word):
    assert frequency_word(frequency, cycles_per_ns) == word


@pytest.mark.parametrize(
    "degrees, word",
    [
        (0.0, 0),
        (1.0, 0x00B60B60),
        (90.0, 0x40000000),
        (180.0, 0x80000000),
        (270.0, 0xC0000000),
        (360.0, 0),
        (450.0, 0x40000000),
        (-90.0, 0xC0000000),
        (math.nan, 0),
        (-math.inf, 0),
    ],
)
def test_phase_word(degrees, word):
    assert phase_word(degrees) == word


@pytest.mark.parametrize(
    "length, cycles_per_ns, count",
    [
        (50.0, CLOCK_100, 2),
        (49.99, CLOCK_100, None),
        (2000.0, CLOCK_100, 197),
        (1e9, CLOCK_100, 99999997),
        ((2**32 + 2) * 10.0, CLOCK_100, 0xFFFFFFFF),
        ((2**32 + 3) * 10.0, CLOCK_100, None),
        (1e9, 0.0, None),  # a clock of 0: the count is -3
        (math.nan, CLOCK_100, None),
        (math.inf, CLOCK_100, None),
    ],
)
def test_cycle_count(length, cycles_per_ns, count):
    assert cycle_count(length, cycles_per_ns) == count


def register_writes(model):
    return [(port - 0x340, value) for port, value in model.writes]


@pytest.mark.parametrize(
    "target, writes, count_after",
    [
        (0, [(0, 0), (2, 10), (3, 0), (4, 0)], 0),
        (1, [(0, 0), (2, 4), (3, 1), (4, 0)], 5),
        (2, [(0, 0), (2, 4), (3, 2), (4, 0)], 5),
        (3, [(0, 0), (2, 4), (3, 3), (4, 0)], 5),
        (7, [(0, 0)], 5),  # no memory: one write, the index kept
        (-1, [(0, 0)], 5),
    ],
)
def test_open_load_writes(target, writes, count_after):
    model = Model()
    model.instruction_count = 5
    model.open_load(target)
    assert register_writes(model) == writes
    assert model.instruction_count == count_after


@pytest.mark.parametrize(
    "operation, writes",
    [
        ("run", [(0, 0), (2, 0xFF), (3, 0xFF), (4, 0xFF), (7, 0), (1, 0)]),
        ("halt", [(0, 0)]),
        ("close_load", [(7, 0)]),
    ],
)
def test_control_writes(operation, writes):
    model = Model()
    getattr(model, operation)()
    assert register_writes(model) == writes


def test_port_base_wraps_at_16_bits():
    model = Model()
    model.use_port_base(2**16 - 2)
    model.open_load(1)
    assert [port for port, _ in model.writes] == [0xFFFE, 0x0000, 0x0001, 0x0002]


def test_instructions_of_the_demonstration():
    model = Model()
    model.define_clock(100.0)
    model.open_load(0)
    first = model.put_instruction(sel_b=1, flags=0x1FF, length=1e9)
    second = model.put_instruction(sel_b=1, opcode=6, length=1e9)
    third = model.put_instruction(sel_b=1, opcode=6, operand=first, length=2000)
    assert [first.index, second.index, third.index] == [0, 1, 2]
    data = [value for _, value in model.writes[4:]]
    assert data == [
        0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x05, 0xF5, 0xE0, 0xFD,
        0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0x05, 0xF5, 0xE0, 0xFD,
        0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0xC5,
    ]


@pytest.mark.parametrize("lines", [1, 7, 65536])
@pytest.mark.parametrize("kind", ["list", "array"])
def test_write_lines_are_the_models_writes(kind, lines):
    # check's model: the same writes, as the lines check prints, handed over
    # a part of ``lines`` at a time; the instructions a list or an array.
    from qvx17.model import WriteLines, format_write
    from qvx17.program import Program

    count = 20
    flags, lengths = list(range(count)), [100.0 + i for i in range(count)]
    if kind == "list":
        instructions = [Instruction(flags=f, opcode=6, length=n) for f, n in zip(flags, lengths)]
    else:
        instructions = qvx17.InstructionArray(flags=flags, opcode=6, length=lengths)
    # A port base near the end of the ports, so that they wrap within a load.
    program = Program(100.0, 0xFFFC, [6.25], [], [90.0], instructions, True)
    model = Model()
    program.execute(model)
    parts: list[str] = []
    printer = WriteLines(parts.append, lines)
    program.execute(printer)
    assert printer.writes == []
    printer.flush()
    assert "".join(parts) == "".join(format_write(port, value) + "\n"
                                     for port, value in model.writes)
    assert {part.count("\n") for part in parts[:-1]} <= {lines}
    assert 0 < parts[-1].count("\n") <= lines


@pytest.mark.parametrize(
    "arguments, word",
    [
        (dict(flag_b=0, flag_c=0), 0x000C00),
        (dict(sel_a=15, sel_b=15, sel_c=15, flags=0x3FF), 0xFFF3FF),
        (dict(flags=0x3FF), 0x0003FF),
    ],
)
def test_control_word(arguments, word):
    model = Model()
    model.define_clock(100.0)
    model.put_instruction(length=100.0, **arguments)
    sent = [value for _, value in model.writes[:3]]
    assert sent == [word >> 16, (word >> 8) & 0xFF, word & 0xFF]


@pytest.mark.parametrize(
    "opcode, operand, field",
    [(2, 1, 0), (2, 0x100000, 0xFFFFF), (7, 2, 0), (7, 0x100001, 0xFFFFF), (0, 0xFFFFF, 0xFFFFF)],
)
def test_biased_operands(opcode, operand, field):
    model = Model()
    model.define_clock(100.0)
    model.put_instruction(opcode=opcode, operand=operand, length=100.0)
    sent = [value for _, value in model.writes[3:6]]
    word = (field << 4) | opcode
    assert sent == [word >> 16, (word >> 8) & 0xFF, word & 0xFF]


def test_record_layout():
    # Eight ints, then the double at offset 32: 40 bytes.
    assert RECORD.size == 40
    record = Instruction(sel_a=1, sel_b=2, flag_b=0, sel_c=3, flag_c=0, flags=4, opcode=5,
                         operand=6, length=7.5)._record
    assert struct.unpack_from("=8i", record) == (1, 2, 0, 3, 0, 4, 5, 6)
    assert struct.unpack_from("=d", record, 32) == (7.5,)


# Every argument out of range, and of a wrong type, with the sentence it
# raises. Defaults fill the others; the clock is 100 MHz.
BAD_ARGUMENTS = [
    (dict(sel_a=16), "sel_a is 16: allowed 0 to 15"),
    (dict(sel_a=-1), "sel_a is -1: allowed 0 to 15"),
    (dict(sel_b=16), "sel_b is 16: allowed 0 to 15"),
    (dict(sel_c=-1), "sel_c is -1: allowed 0 to 15"),
    (dict(flag_b=2), "flag_b is 2: allowed 0 or 1"),
    (dict(flag_c=-1), "flag_c is -1: allowed 0 or 1"),
    (dict(flags=0x400), "flags is 1024: allowed 0 to 1023 (0x3FF)"),
    (dict(opcode=9), "opcode is 9: allowed 0 to 8"),
    (dict(opcode=-1), "opcode is -1: allowed 0 to 8"),
    (dict(operand=0x100000), "operand is 1048576: allowed 0 to 1048575 (0xFFFFF)"),
    (dict(operand=-1), "operand is -1: allowed 0 to 1048575 (0xFFFFF)"),
    (dict(opcode=2, operand=0),
     "operand is 0: allowed 1 to 1048576 (0x100000) with opcode 2, which sends operand - 1"),
    (dict(opcode=7, operand=1),
     "operand is 1: allowed 2 to 1048577 (0x100001) with opcode 7, which sends operand - 2"),
    (dict(opcode=7, operand=0x100002),
     "operand is 1048578: allowed 2 to 1048577 (0x100001) with opcode 7, which sends operand - 2"),
    (dict(sel_a=2**31), "sel_a is 2147483648: allowed 0 to 15"),  # ctypes would wrap it
    (dict(sel_a=True), "sel_a must be an integer, not a boolean"),
    (dict(flag_b=1.0), "flag_b must be an integer, not a float"),
    (dict(flags="1"), "flags must be an integer, not a string"),
    (dict(opcode=None), "opcode must be an integer, not None"),
    (dict(operand=2.0), "operand must be an integer, an Instruction or a label, not a float"),
    (dict(operand=False), "operand must be an integer, an Instruction or a label, not a boolean"),
    (dict(length="1e9"), "length must be a real number, not a string"),
    (dict(length=True), "length must be a real number, not a boolean"),
    (dict(length=10**400), "length is an integer too large for a double"),
    (dict(label=5), "label must be a string, not an integer"),
]


@pytest.mark.parametrize("arguments, message", BAD_ARGUMENTS)
def test_bad_instruction_arguments(arguments, message):
    arguments = {"length": 1e9, **arguments}
    with pytest.raises(qvx17.ArgumentError) as raised:
        Instruction(**arguments)
    assert str(raised.value) == message
    assert raised.value.code == ARGUMENT_OUT_OF_RANGE
    assert raised.value.argument == message.split()[0]
    wrong_type = "must be" in message
    assert isinstance(raised.value, TypeError) == wrong_type


@pytest.mark.parametrize(
    "length, clock, message",
    [
        (49.99, 100.0, "length is 49.99: the cycle count length * clock - 3 must lie in 2 to "
                       "4294967295 at the current clock 100 MHz"),
        (1e20, 100.0, "length is 1e+20: the cycle count length * clock - 3 must lie in 2 to "
                      "4294967295 at the current clock 100 MHz"),
        (math.nan, 12.5, "length is nan: the cycle count length * clock - 3 must lie in 2 to "
                         "4294967295 at the current clock 12.5 MHz"),
        (1e9, 0.0, "length is 1000000000: the cycle count length * clock - 3 must lie in 2 to "
                   "4294967295 at the current clock 0 MHz"),
    ],
)
def test_length_against_the_clock(length, clock, message):
    model = Model()
    model.define_clock(clock)
    with pytest.raises(qvx17.ArgumentError) as raised:
        model.put_instruction(length=length)
    assert str(raised.value) == message
    assert model.writes == []


def test_the_length_uses_the_clock_of_the_time():
    # Before any define_clock the clock is 127 MHz: 5 cycles is 39.37 ns.
    model = Model()
    model.put_instruction(length=40.0)
    with pytest.raises(qvx17.ArgumentError, match="at the current clock 127 MHz"):
        model.put_instruction(length=39.0)


@pytest.mark.parametrize(
    "operation, arguments, message",
    [
        ("open_load", (2**31,),
         "target is 2147483648: allowed -2147483648 to 2147483647 (a C int)"),
        ("open_load", ("1",), "target must be an integer, not a string"),
        ("use_port_base", (-(2**31) - 1,),
         "base is -2147483649: allowed -2147483648 to 2147483647 (a C int)"),
        ("define_clock", ("100",), "clock_mhz must be a real number, not a string"),
        ("put_frequency", (None,), "frequency_mhz must be a real number, not None"),
        ("put_phase", (True,), "degrees must be a real number, not a boolean"),
        ("load_phases", (3, [0.0]), "bank is 3: allowed 1 or 2"),
        ("load_phases", (1, [0.0, "90"]), "degrees item 2 must be a real number, not a string"),
        ("load_frequencies", ([6.25, None],),
         "frequencies_mhz item 2 must be a real number, not None"),
        ("load_frequencies", (6.25,), "frequencies_mhz must be a list of numbers, not a float"),
        # A mapping's keys, or a set's values in no order, are no list.
        ("load_frequencies", ({1.0: 2},), "frequencies_mhz must be a list of numbers, not a table"),
        ("load_frequencies", ({6.25},), "frequencies_mhz must be a list of numbers, not a set"),
        ("load_phases", (1, {0.0: 90.0}), "degrees must be a list of numbers, not a table"),
        ("load_phases", (2, frozenset([0.0])), "degrees must be a list of numbers, not a frozenset"),
    ],
)
def test_bad_arguments_of_the_other_operations(operation, arguments, message):
    model = Model()
    with pytest.raises(qvx17.ArgumentError) as raised:
        getattr(model, operation)(*arguments)
    assert str(raised.value) == message
    assert model.writes == []  # checked before the first write


def loaded(entries, clock=100.0):
    model = Model()
    model.define_clock(clock)
    instructions = model.load_program(entries)
    return model, instructions


def operands_sent(model):
    """The operand field of each instruction the model sent."""
    data = [value for port, value in model.writes if port == 0x346]
    return [((data[i + 3] << 16 | data[i + 4] << 8 | data[i + 5]) >> 4)
            for i in range(0, len(data), 10)]


def test_labels_resolve_to_indexes():
    model, instructions = loaded([
        dict(label="start", length=100),
        dict(length=100),
        dict(label="loop", opcode=6, operand="start", length=100),
        dict(opcode=2, operand="loop", length=100),  # sent as index - 1
    ])
    assert [i.index for i in instructions] == [0, 1, 2, 3]
    assert operands_sent(model) == [0, 0, 0, 1]
    assert [i.label for i in instructions] == ["start", None, "loop", None]


def test_instruction_operands_resolve_in_the_list_and_before():
    model = Model()
    model.define_clock(100.0)
    model.open_load(0)
    earlier = model.put_instruction(length=100.0)
    model.put_instruction(length=100.0)
    target = Instruction(length=100.0)
    entries = [
        Instruction(opcode=6, operand=target, length=100.0),  # forward, in the list
        target,
        Instruction(opcode=6, operand=earlier, length=100.0),  # loaded before: index 0
    ]
    instructions = model.load_program(entries)
    assert [i.index for i in instructions] == [0, 1, 2]
    assert operands_sent(model)[2:] == [1, 0, 0]


def test_an_instruction_twice_in_the_list_is_copied():
    repeated = Instruction(flags=1, length=100.0)
    model, instructions = loaded([repeated, Instruction(length=100.0), repeated])
    assert [i.index for i in instructions] == [0, 1, 2]
    assert instructions[0] is repeated and instructions[2] is not repeated
    assert instructions[2].fields() == repeated.fields()
    assert len(model.writes) == 4 + 30


@pytest.mark.parametrize(
    "entries, message",
    [
        ([dict(opcode=6, operand="later", length=100), dict(label="later", length=100)],
         'instruction 1: operand "later": it is the label of instruction 2, and an operand '
         "may name only an earlier instruction"),
        ([dict(label="self", operand="self", length=100)],
         'instruction 1 (label "self"): operand "self": it is the label of instruction 1, and '
         "an operand may name only an earlier instruction"),
        ([dict(length=100), dict(operand="nowhere", length=100)],
         'instruction 2: operand "nowhere": no earlier instruction has that label'),
        ([dict(label="a", length=100), dict(label="a", length=100)],
         'instruction 2 (label "a"): label "a" is already used by instruction 1'),
        ([dict(label="a", length=100), dict(opcode=2, operand="a", length=100)],
         'instruction 2: operand "a" (the index of that instruction) is 0: allowed 1 to 1048576 '
         "(0x100000) with opcode 2, which sends operand - 1"),
        ([dict(length=100), dict(label="x", sel_d=1, length=100)],
         'instruction 2 (label "x"): unknown key "sel_d"'),
        ([dict(length=100), dict(sel_a=1)], "instruction 2: length is missing"),
        ([dict(length=100), dict(length=100, flags=-1)],
         "instruction 2: flags is -1: allowed 0 to 1023 (0x3FF)"),
        ([dict(length=100), dict(label="", length=100)], "instruction 2: label is empty"),
        ([Instruction(length=100.0), Instruction(length=1.0)],
         "instruction 2: length is 1: the cycle count length * clock - 3 must lie in 2 to "
         "4294967295 at the current clock 100 MHz"),
        ([Instruction(length=100.0), Instruction(length=math.nan), Instruction(length=100.0)],
         "instruction 2: length is nan: the cycle count length * clock - 3 must lie in 2 to "
         "4294967295 at the current clock 100 MHz"),
        ([Instruction(operand=Instruction(length=100.0), length=100.0)],
         "instruction 1: operand is an Instruction that is not in this list and was never put "
         "or loaded, so it has no index"),
        ([Instruction(length=100.0), 5],
         "instruction 2 must be an Instruction or a mapping of its arguments, not an integer"),
        ("program", "the program must be a list of instructions, not a string"),
        # Control characters in what a message echoes are escaped.
        ([dict(label="\x1b[1m", length=100), dict(label="\x1b[1m", length=100)],
         r'instruction 2 (label "\x1b[1m"): label "\x1b[1m" is already used by instruction 1'),
        ([dict(length=100), dict(operand="\u2028", length=100)],
         r'instruction 2: operand "\u2028": no earlier instruction has that label'),
        ([dict(length=100), {"length": 100, "\x85": 1}], r'instruction 2: unknown key "\x85"'),
    ],
)
def test_bad_programs(entries, message):
    model = Model()
    model.define_clock(100.0)
    with pytest.raises(qvx17.ArgumentError) as raised:
        model.load_program(entries)
    assert str(raised.value) == message
    assert model.writes == []  # not even the open of the program load


def test_a_plain_list_and_the_same_as_mappings_pack_alike():
    arguments = [
        dict(sel_a=n & 15, sel_b=n >> 4 & 15, flag_b=n & 1, sel_c=n >> 8 & 15, flag_c=n >> 1 & 1,
             flags=n & 0x3FF, opcode=n % 9, operand=2 + n, length=100.0 + n)
        for n in range(300)
    ]
    plain = Plan([Instruction(**a) for a in arguments], CLOCK_100, 100.0)
    mapped = Plan(arguments, CLOCK_100, 100.0)
    assert plain.data is not None and mapped.data is None  # the two ways through
    assert plain.packed(0) == mapped.packed(0)
    assert len(plain.packed(0)) == 40 * 300


def test_indexes_saturate_at_int_max():
    plan = Plan([dict(label="a", length=100), dict(length=100), dict(operand="a", length=100),
                 dict(operand="a", opcode=6, length=100)], CLOCK_100, 100.0)
    instructions = plan.assign_indexes(INT_MAX - 1)
    assert [i.index for i in instructions] == [INT_MAX - 1, INT_MAX, INT_MAX, INT_MAX]
    plan = Plan([dict(length=100), dict(label="b", length=100), dict(operand="b", length=100)],
                CLOCK_100, 100.0)
    assert plan.operands(INT_MAX - 1) == {2: INT_MAX}


def test_fields_are_read_only():
    instruction = Instruction(length=100.0)
    for name in ("sel_a", "operand", "length", "label", "index"):
        with pytest.raises(AttributeError):
            setattr(instruction, name, 1)


@pytest.mark.parametrize(
    "code, kind, message",
    [
        (NO_CARD, qvx17.NoBoardError,
         "run: no board is held (code -1): Init found none, or the board was let go"),
        (NOT_ACKNOWLEDGED, qvx17.NotAcknowledgedError,
         "run: the board did not acknowledge a port write (code -2): it may have missed a byte, "
         "so load it again from the start"),
        (ARGUMENT_OUT_OF_RANGE, qvx17.ArgumentError,
         "run: the library refused an argument as out of range (code -99)"),
        (-7, qvx17.Error, "run: the board call failed with code -7"),
    ],
)
def test_every_failure_code_raises(code, kind, message):
    with pytest.raises(qvx17.Error) as raised:
        raise_for(code, "run")
    assert type(raised.value) is kind
    assert (raised.value.code, str(raised.value)) == (code, message)
