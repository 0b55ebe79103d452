"""qvx17.InstructionArray: a program built from columns loads the very writes
of the same Instructions, on the model and on the simulated board, and every
value is checked as Instruction checks it, naming the instruction."""

import json
import textwrap

import pytest

import qvx17
from conftest import as_trace, clean_env, snippet
from qvx17 import Instruction, InstructionArray

# Every argument varies, and the operands stay valid for every opcode but
# where a row says otherwise.
COLUMNS = dict(
    sel_a=[n & 15 for n in range(40)],
    sel_b=[(n * 7) & 15 for n in range(40)],
    flag_b=[n & 1 for n in range(40)],
    sel_c=[(n * 3) & 15 for n in range(40)],
    flag_c=[(n >> 1) & 1 for n in range(40)],
    flags=[(n * 97) & 0x3FF for n in range(40)],
    opcode=[n % 9 for n in range(40)],
    operand=[2 + n * 1000 for n in range(40)],
    length=[1000.0 + 10.5 * n for n in range(40)],
)


def rows(columns):
    """The same program as keyword arguments, one mapping per instruction."""
    lists = {name: list(values) for name, values in columns.items()
             if not isinstance(values, (int, float))}
    count = len(next(iter(lists.values())))
    return [{name: lists[name][i] if name in lists else values
             for name, values in columns.items()} for i in range(count)]


def model_writes(program, clock=100.0):
    model = qvx17.Model()
    model.define_clock(clock)
    loaded = model.load_program(program)
    return model.writes, [instruction.index for instruction in loaded]


@pytest.mark.parametrize("columns", [
    lambda: COLUMNS,
    # Scalars for every instruction, a range, a tuple and a generator.
    lambda: dict(sel_b=1, flags=range(5, 45), opcode=6, operand=tuple(range(40)),
                 length=(50.0 * n + 300 for n in range(40))),
    # Opcodes 2 and 7 with the lowest operands they take.
    lambda: dict(opcode=[2, 7, 0] * 3, operand=[1, 2, 0] * 3, length=1e9),
], ids=["every-argument", "scalars-and-iterables", "biased-opcodes"])
def test_the_array_makes_the_writes_of_the_same_instructions(columns):
    objects = [Instruction(**entry) for entry in rows(columns())]
    array = InstructionArray(**columns())
    count = len(objects)
    assert len(array) == count
    assert [item.fields() for item in array] == [item.fields() for item in objects]
    writes, indexes = model_writes(array, clock=33.3)
    assert (writes, indexes) == model_writes(objects, clock=33.3)
    assert indexes == list(range(count))
    assert array[-1].index == count - 1


def test_the_board_loads_the_array_as_the_model_writes_it(trace):
    code = f"""
        import qvx17
        columns = {COLUMNS!r}
        def program(board):
            board.define_clock(100.0)
            array = board.load_program(qvx17.InstructionArray(**columns))
            board.close_load()
            print(array[0].index, array[39].index, board.status())
        model = qvx17.Model()
        program(model)
        print([[port, value] for port, value in model.writes])
        with qvx17.Board() as board:
            program(board)
        """
    result = snippet(textwrap.dedent(code), clean_env(QVSIM_TRACE=trace.path))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == lines[2] == "0 39 0"
    expected = [tuple(write) for write in json.loads(lines[1])]
    assert trace.writes == as_trace(expected)
    assert len(expected) == 4 + 40 * 10 + 1


@pytest.mark.parametrize("changes, error, message, argument, position", [
    (dict(sel_a=[0, 16]), qvx17.ArgumentError,
     "instruction 2: sel_a is 16: allowed 0 to 15", "sel_a", 1),
    (dict(flags=[0, 1, -1]), qvx17.ArgumentError,
     "instruction 3: flags is -1: allowed 0 to 1023 (0x3FF)", "flags", 2),
    (dict(flag_c=[1, True]), qvx17.ArgumentTypeError,
     "instruction 2: flag_c must be an integer, not a boolean", "flag_c", 1),
    (dict(opcode=[0, 6.0]), qvx17.ArgumentTypeError,
     "instruction 2: opcode must be an integer, not a float", "opcode", 1),
    (dict(opcode=[0, 7], operand=[0, 1]), qvx17.ArgumentError,
     "instruction 2: operand is 1: allowed 2 to 1048577 (0x100001) with opcode 7, "
     "which sends operand - 2", "operand", 1),
    (dict(operand=[0, 2**40]), qvx17.ArgumentError,
     "instruction 2: operand is 1099511627776: allowed 0 to 1048575 (0xFFFFF)", "operand", 1),
    (dict(flags=[0, 1], opcode=2, operand=0), qvx17.ArgumentError,
     "operand is 0: allowed 1 to 1048576 (0x100000) with opcode 2, which sends operand - 1",
     "operand", None),
    (dict(flags=[0, 1], sel_b=True), qvx17.ArgumentTypeError,
     "sel_b must be an integer, not a boolean", "sel_b", None),
    (dict(length=[1.0, "2"]), qvx17.ArgumentTypeError,
     "instruction 2: length must be a real number, not a string", "length", 1),
    (dict(length=[1.0, 10**400]), qvx17.ArgumentError,
     "instruction 2: length is an integer too large for a double", "length", 1),
    (dict(flags={0: 1, 1: 2}), qvx17.ArgumentTypeError,
     "flags must be an integer or a list of integers (one per instruction), not a table",
     "flags", None),
    (dict(flags={0, 1}), qvx17.ArgumentTypeError,
     "flags must be an integer or a list of integers (one per instruction), not a set",
     "flags", None),
    (dict(flags=[0, 1, 2], length=[1.0, 2.0]), qvx17.ArgumentError,
     "the columns differ in length: flags has 3 values, length has 2 values", "length", None),
    (dict(flags=[0], length=[1.0]), qvx17.ArgumentError, None, None, None),
])
def test_a_bad_column_is_refused_naming_the_instruction(changes, error, message, argument,
                                                        position):
    columns = dict(dict(length=100.0), **changes)
    if message is None:
        # One value in every list is a program of one instruction.
        assert len(InstructionArray(**columns)) == 1
        return
    with pytest.raises(error) as caught:
        InstructionArray(**columns)
    assert str(caught.value) == message
    assert (caught.value.argument, getattr(caught.value, "position", None)) == (argument, position)


def test_scalars_alone_are_refused():
    with pytest.raises(qvx17.ArgumentError, match="at least one argument given as a list"):
        InstructionArray(flags=3, length=100.0)


def test_a_length_that_does_not_fit_the_clock_is_refused_at_the_load_before_any_write():
    model = qvx17.Model()
    model.define_clock(100.0)
    array = InstructionArray(length=[100.0, 0.04, float("nan")])
    with pytest.raises(qvx17.ArgumentError) as caught:
        model.load_program(array)
    assert str(caught.value) == (
        "instruction 2: length is 0.04: the cycle count length * clock - 3 must lie in "
        "2 to 4294967295 at the current clock 100 MHz")
    assert caught.value.position == 1
    assert model.writes == []


def test_items_are_instructions_with_their_indexes():
    array = InstructionArray(flags=[1, 2, 3], length=100.0)
    assert [item.index for item in array] == [None] * 3
    assert (array[-1].flags, array[0].length, array[1].label) == (3, 100.0, None)
    assert [item.flags for item in array[::2]] == [1, 3]
    with pytest.raises(IndexError):
        array[3]
    model = qvx17.Model()
    assert model.load_program(array) is array
    assert [item.index for item in array] == [0, 1, 2]
    # An item stands for its index as another instruction's operand.
    model.open_load(0)
    start = len(model.writes)
    model.put_instruction(opcode=4, operand=array[2], length=100.0)
    model.put_instruction(opcode=4, operand=2, length=100.0)
    assert model.writes[start:start + 10] == model.writes[start + 10:]


@pytest.mark.parametrize("entries, kind", [({1: 2}, "a table"), ({1, 2}, "a set")])
def test_a_program_without_order_is_refused(entries, kind):
    with pytest.raises(qvx17.ArgumentTypeError) as caught:
        qvx17.Model().load_program(entries)
    assert str(caught.value) == f"the program must be a list of instructions, not {kind}"
