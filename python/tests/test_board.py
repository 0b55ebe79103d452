"""qvx17.Board on the simulated board, each test in an interpreter of its own:
the example of docs/python.md, the exceptions with their codes and sentences,
holding and letting go of the card, and the bulk load of a program."""

import json
import re
import subprocess
import sys
import textwrap

import pytest

from conftest import SOURCE, TIMEOUT, as_trace, clean_env, snippet
from qvx17.results import ARGUMENT_OUT_OF_RANGE


def python(code, trace=None, stdin="", **settings):
    if trace is not None:
        settings["QVSIM_TRACE"] = trace.path
    return snippet(textwrap.dedent(code), clean_env(**settings), stdin)


def test_the_docs_example_is_examples_demo_py():
    page = (SOURCE / "docs" / "python.md").read_text()
    example = re.search(r"```python\n(.*?)```", page, re.S).group(1)
    assert example == (SOURCE / "examples" / "demo.py").read_text()


def test_the_example_makes_kq5_tests_writes(trace, kq5_trace):
    code = (SOURCE / "examples" / "demo.py").read_text()
    result = python(code, trace)
    assert (result.returncode, result.stdout, result.stderr) == (0, "status: 0\n", "")
    assert trace.lines() == kq5_trace.lines()


def test_put_instruction_returns_the_instruction_with_its_index(trace, kq5_trace):
    # The demonstration's order, one call each, an Instruction as an operand.
    result = python(
        """
        import qvx17
        with qvx17.Board() as board:
            board.define_clock(100)
            board.open_load(1)
            board.put_frequency(6.25)
            board.put_frequency(6.25)
            board.open_load(2)
            board.put_phase(0)
            board.put_phase(90)
            board.open_load(3)
            board.put_phase(0)
            board.put_phase(180)
            board.open_load(0)
            first = board.put_instruction(sel_a=0, sel_b=1, flag_b=1, sel_c=0, flag_c=1,
                                          flags=0x1FF, opcode=0, operand=0, length=1e9)
            second = board.put_instruction(sel_b=1, opcode=6, length=1e9)
            third = board.put_instruction(sel_b=1, opcode=6, operand=first, length=2000)
            print(first.index, second.index, third.index, board.next_index())
            board.close_load()
            board.run()
            print(board.status())
        """,
        trace,
    )
    assert (result.returncode, result.stdout, result.stderr) == (0, "0 1 2 3\n0\n", "")
    assert trace.lines() == kq5_trace.lines()


# Bad calls with a board held: each raises before any write. The clock is
# 100 MHz.
BAD_CALLS = [
    ("put_instruction(sel_a=16, length=1e9)", "ArgumentError", "sel_a is 16: allowed 0 to 15"),
    ("put_instruction(sel_b=-1, length=1e9)", "ArgumentError", "sel_b is -1: allowed 0 to 15"),
    ("put_instruction(sel_c=2**31, length=1e9)", "ArgumentError",
     "sel_c is 2147483648: allowed 0 to 15"),
    ("put_instruction(flag_b=2, length=1e9)", "ArgumentError", "flag_b is 2: allowed 0 or 1"),
    ("put_instruction(flag_c=True, length=1e9)", "ArgumentTypeError",
     "flag_c must be an integer, not a boolean"),
    ("put_instruction(flags=0x400, length=1e9)", "ArgumentError",
     "flags is 1024: allowed 0 to 1023 (0x3FF)"),
    ("put_instruction(opcode=9, length=1e9)", "ArgumentError", "opcode is 9: allowed 0 to 8"),
    ("put_instruction(operand=0x100000, length=1e9)", "ArgumentError",
     "operand is 1048576: allowed 0 to 1048575 (0xFFFFF)"),
    ("put_instruction(opcode=2, operand=0, length=1e9)", "ArgumentError",
     "operand is 0: allowed 1 to 1048576 (0x100000) with opcode 2, which sends operand - 1"),
    ("put_instruction(opcode=7, operand=0x100002, length=1e9)", "ArgumentError",
     "operand is 1048578: allowed 2 to 1048577 (0x100001) with opcode 7, which sends "
     "operand - 2"),
    ("put_instruction(operand=qvx17.Instruction(length=1e9), length=1e9)", "ArgumentError",
     "operand is an Instruction that was never put or loaded, so it has no index"),
    ('put_instruction(operand="start", length=1e9)', "ArgumentError",
     'operand "start" is a label: only load_program resolves labels'),
    ("put_instruction(length=49.99)", "ArgumentError",
     "length is 49.99: the cycle count length * clock - 3 must lie in 2 to 4294967295 at the "
     "current clock 100 MHz"),
    ("put_instruction(length=float('nan'))", "ArgumentError",
     "length is nan: the cycle count length * clock - 3 must lie in 2 to 4294967295 at the "
     "current clock 100 MHz"),
    ("put_instruction(length='1e9')", "ArgumentTypeError",
     "length must be a real number, not a string"),
    ("open_load(2**31)", "ArgumentError",
     "target is 2147483648: allowed -2147483648 to 2147483647 (a C int)"),
    ("open_load(1.0)", "ArgumentTypeError", "target must be an integer, not a float"),
    ("use_port_base(True)", "ArgumentTypeError", "base must be an integer, not a boolean"),
    ("define_clock('100')", "ArgumentTypeError", "clock_mhz must be a real number, not a string"),
    ("put_frequency(None)", "ArgumentTypeError",
     "frequency_mhz must be a real number, not None"),
    ("put_phase([90])", "ArgumentTypeError", "degrees must be a real number, not an array"),
    ("load_frequencies([6.25, 'x'])", "ArgumentTypeError",
     "frequencies_mhz item 2 must be a real number, not a string"),
    ("load_phases(0, [0.0])", "ArgumentError", "bank is 0: allowed 1 or 2"),
    ("load_program([dict(length=1e9), dict(label='x', sel_a=16, length=1e9)])", "ArgumentError",
     'instruction 2 (label "x"): sel_a is 16: allowed 0 to 15'),
    ("load_program([dict(length=1e9), dict(operand='later', length=1e9)])", "ArgumentError",
     'instruction 2: operand "later": no earlier instruction has that label'),
    ("load_program([qvx17.Instruction(length=1e9), qvx17.Instruction(length=10.0)])",
     "ArgumentError",
     "instruction 2: length is 10: the cycle count length * clock - 3 must lie in 2 to "
     "4294967295 at the current clock 100 MHz"),
    ("load_program([dict(length=1e9), 'x'])", "ArgumentTypeError",
     "instruction 2 must be an Instruction or a mapping of its arguments, not a string"),
]


@pytest.fixture(scope="module")
def bad_calls(tmp_path_factory):
    """Every bad call with one board held: what each raised, and the trace."""
    path = tmp_path_factory.mktemp("bad") / "trace.txt"
    calls = [call for call, _, _ in BAD_CALLS]
    result = snippet(
        textwrap.dedent(
            f"""
            import json, qvx17
            raised = []
            with qvx17.Board() as board:
                board.define_clock(100.0)
                for call in {calls!r}:
                    try:
                        eval("board." + call)
                        raised.append(None)
                    except qvx17.Error as error:
                        raised.append([type(error).__name__, error.code, str(error)])
            print(json.dumps(raised))
            """
        ),
        clean_env(QVSIM_TRACE=path),
    )
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout), path.read_text().splitlines()


@pytest.mark.parametrize("position", range(len(BAD_CALLS)), ids=[c for c, _, _ in BAD_CALLS])
def test_a_bad_argument_raises_before_any_write(bad_calls, position):
    raised, trace_lines = bad_calls
    _, kind, message = BAD_CALLS[position]
    assert raised[position] == [kind, ARGUMENT_OUT_OF_RANGE, message]
    # None of the calls wrote anything: the trace has only the release.
    assert [line for line in trace_lines if not line.startswith("#")] == []


def test_no_board_raises_minus_1(trace):
    result = python(
        """
        import qvx17
        print("before", flush=False)
        try:
            with qvx17.Board():
                pass
        except qvx17.NoBoardError as error:
            print(error.code, error)
        board = qvx17.Board()
        try:
            board.open_load(1)
        except qvx17.NoBoardError as error:
            print(error.code, error)
        print(board.status())
        """,
        trace,
        QVSIM_CARDS=0,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == (
        "before\n"
        "No cards found.\n"
        "-1 no board is held (code -1): Init found none, or the board was let go\n"
        "-1 open_load: no board is held (code -1): Init found none, or the board was let go\n"
        "-1\n"
    )
    assert trace.writes == []


def test_an_unacknowledged_write_raises_minus_2(trace):
    result = python(
        """
        import qvx17
        with qvx17.Board() as board:
            for call in (lambda: board.open_load(1), lambda: board.put_phase(90),
                         lambda: board.run()):
                try:
                    call()
                except qvx17.NotAcknowledgedError as error:
                    print(error.code, error.operation, error)
            print(board.status())
        """,
        trace,
        QVSIM_ACK="never",
    )
    assert result.returncode == 0, result.stderr
    sentence = (
        "the board did not acknowledge a port write (code -2): it may have missed a byte, so "
        "load it again from the start"
    )
    assert result.stdout.splitlines() == [
        f"-2 open_load open_load: {sentence}",
        f"-2 put_phase put_phase: {sentence}",
        f"-2 run run: {sentence}",
        "-2",
    ]
    # Each operation stopped at its first write.
    assert trace.writes == ["1 0 <- 0x00", "1 6 <- 0x40", "1 0 <- 0x00"]


def test_a_program_load_failing_part_way(trace):
    # On an I/O space each port write is nine transfers. The open of the
    # program load is 4 writes and an instruction 10: the first poll of the
    # third write of the second instruction is transfer 36 + 90 + 2 * 9 + 4.
    result = python(
        """
        import qvx17
        with qvx17.Board() as board:
            board.define_clock(100.0)
            try:
                board.load_program([dict(flags=n, length=100.0) for n in range(3)])
            except qvx17.NotAcknowledgedError as error:
                print(error.code, error.stopped_at, board.next_index())
                print(error)
        """,
        trace,
        QVSIM_SPACE0="io",
        QVSIM_FAIL="transfer:148",
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "-2 1 1",
        "load_program, instruction 2 of the list: the board did not acknowledge a port write "
        "(code -2): it may have missed a byte, so load it again from the start",
    ]
    assert len(trace.writes) == 4 + 10 + 3


def test_load_program_is_the_model_on_the_board(trace):
    # Labels, an Instruction in the list and one put before, a repeated
    # Instruction: the library's writes are the model's.
    code = """
        import qvx17
        def program(board):
            board.define_clock(33.3)
            board.open_load(0)
            earlier = board.put_instruction(flags=3, length=500.0)
            again = qvx17.Instruction(opcode=4, operand=earlier, length=1000.0)
            target = qvx17.Instruction(sel_a=5, length=300.0)
            loaded = board.load_program([
                dict(label="a", flags=1, length=200.0),
                again,
                qvx17.Instruction(opcode=2, operand=target, length=400),
                target,
                dict(opcode=7, operand="a", length=250.0) if False else
                dict(opcode=7, operand=2, length=250.0),
                dict(opcode=6, operand="a", sel_c=4, length=1e5),
                again,
            ])
            print([i.index for i in loaded], loaded[1] is again, loaded[6] is again)
            board.close_load()
        model = qvx17.Model()
        program(model)
        print([[port, value] for port, value in model.writes])
        with qvx17.Board() as board:
            program(board)
        """
    result = python(code, trace)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == lines[2] == "[0, 1, 2, 3, 4, 5, 6] True False"
    expected = [tuple(write) for write in json.loads(lines[1])]
    assert trace.writes == as_trace(expected)
    assert len(expected) == 4 + 10 + 4 + 7 * 10 + 1


def test_a_load_in_parts_makes_the_writes_of_one_bulk_load(trace):
    # Labels and operands that refer across the parts, lists and an
    # InstructionArray, parts of 1, 3 and more than the whole; and a failure
    # in the second part, named by its place in the whole list.
    code = """
        import qvx17
        entries = [dict(label=f"i{n}", flags=n, opcode=2 if n > 2 else 0,
                        operand=f"i{n - 2}" if n > 2 else 0, length=100.0 + n)
                   for n in range(8)]
        array = qvx17.InstructionArray(flags=list(range(5)), length=200.0)
        model = qvx17.Model()
        model.define_clock(50.0)
        for program in (entries, array, entries):
            model.load_program(program)
        print([[port, value] for port, value in model.writes])
        with qvx17.Board() as board:
            board.define_clock(50.0)
            for program, part in ((entries, 3), (array, 1), (entries, 100)):
                told = []
                loaded = board.load_program_in_parts(program, part,
                                                     lambda *done: told.append(done))
                print([i.index for i in loaded], told)
        """
    result = python(code, trace)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert trace.writes == as_trace([tuple(write) for write in json.loads(lines[0])])
    assert lines[1:] == [
        "[0, 1, 2, 3, 4, 5, 6, 7] [(0, 8), (3, 8), (6, 8), (8, 8)]",
        "[0, 1, 2, 3, 4] [(0, 5), (1, 5), (2, 5), (3, 5), (4, 5), (5, 5)]",
        "[0, 1, 2, 3, 4, 5, 6, 7] [(0, 8), (8, 8)]",
    ]
    # Four writes open the load, ten each instruction: the first poll of the
    # first write of instruction 5 fails (on an I/O space, nine transfers a
    # write), in the second part of three.
    failed = python(
        """
        import qvx17
        with qvx17.Board() as board:
            board.define_clock(100.0)
            try:
                board.load_program_in_parts([dict(flags=n, length=100.0) for n in range(6)],
                                            3, lambda *done: None)
            except qvx17.NotAcknowledgedError as error:
                print(error.code, error.stopped_at, board.next_index())
        """,
        trace, QVSIM_SPACE0="io", QVSIM_FAIL=f"transfer:{9 * (4 + 10 * 4) + 4}")
    assert (failed.returncode, failed.stdout) == (0, "-2 4 4\n"), failed.stderr


def test_the_card_is_let_go_when_the_block_raises(trace):
    result = python(
        """
        import qvx17
        boom = RuntimeError("boom")
        try:
            with qvx17.Board() as board:
                board.open_load(1)
                raise boom
        except RuntimeError as error:
            print(error is boom, getattr(error, "__notes__", None))
        with qvx17.Board() as board:  # the card is free again
            board.halt()
        """,
        trace,
    )
    assert (result.returncode, result.stdout, result.stderr) == (0, "True None\n", "")
    assert trace.writes[-1] == "1 0 <- 0x00"
    assert trace.notes.count("# card 1 released") == 2


def test_a_standard_output_that_cannot_be_written_does_not_keep_the_card(trace):
    # Standard output on /dev/full: the flush before Close fails, and the card
    # is let go all the same, so the next Board takes it.
    code = textwrap.dedent("""
        import sys
        import qvx17
        with qvx17.Board() as board:
            print("lost")  # buffered until the flush before Close
            board.halt()
        with qvx17.Board() as board:
            board.halt()
            sys.stderr.write(f"status {board.status()}\\n")
        """)
    with open("/dev/full", "w") as full:
        result = subprocess.run([sys.executable, "-c", code], cwd="/", stdout=full,
                                stderr=subprocess.PIPE, text=True, timeout=TIMEOUT,
                                env=clean_env(QVSIM_TRACE=trace.path))
    assert result.stderr.startswith("status 0\n"), result.stderr
    assert trace.notes.count("# card 1 released") == 2


RELEASE_FAILED = (
    "letting the board go failed (code -2): the driver did not confirm the release, so the card "
    "may still be locked"
)


@pytest.mark.parametrize(
    "body, printed",
    [
        # The caller's exception goes on, the failed release noted on it.
        ('raise KeyError("mine")', f"KeyError('mine') ['and then: {RELEASE_FAILED}']"),
        # With none in flight, the failed release raises.
        ("pass", f"ReleaseError -2 {RELEASE_FAILED}"),
    ],
)
def test_a_failed_release(trace, body, printed):
    # Neither the unregistration nor the close of the card's handle (the
    # third close of an Init) is confirmed.
    result = python(
        f"""
        import qvx17
        try:
            with qvx17.Board():
                {body}
        except KeyError as error:
            print(repr(error), error.__notes__)
        except qvx17.Error as error:
            print(type(error).__name__, error.code, error)
        """,
        trace,
        QVSIM_FAIL="unregister:1,close:3",
    )
    assert (result.returncode, result.stdout, result.stderr) == (0, printed + "\n", "")


def test_only_one_board_is_held_at_a_time(trace):
    result = python(
        """
        import qvx17
        with qvx17.Board() as board:
            try:
                with qvx17.Board():
                    pass
            except qvx17.BoardInUseError as error:
                print(error)
            board.halt()  # still held
        with qvx17.Board() as board:
            board.halt()
        """,
        trace,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == (
        "a Board is already held in this process: the card is process-wide, so let the first "
        "one go before taking another\n"
    )
    assert trace.writes == ["1 0 <- 0x00", "1 0 <- 0x00"]
    assert trace.notes.count("# card 1 released") == 2


def test_output_order_with_the_librarys_lines(trace):
    result = python(
        """
        import qvx17
        print("before")
        with qvx17.Board() as board:
            print("held")
        print("after")
        """,
        trace,
        QVSIM_CARDS=2,
        QVX17_CARD=2,
    )
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == "before\nFound 2 matching PCI cards\nheld\nafter\n"


def test_the_docs_program_file_is_examples_demo_toml():
    page = (SOURCE / "docs" / "python.md").read_text()
    section = page[page.index("## Program files and the command line") :]
    example = re.search(r"```toml\n(.*?)```", section, re.S).group(1)
    assert example == (SOURCE / "examples" / "demo.toml").read_text()


def test_open_and_close_hold_the_board_as_with_does(trace):
    # open() and close() beside the with block: is_open follows them, a
    # second open() is refused as a second Board is, a close() of a board
    # not held does nothing, and leaving a with block whose board was closed
    # within it finds no card to let go.
    result = python(
        """
        import qvx17
        board = qvx17.Board()
        seen = [board.is_open]
        board.close()  # never opened: nothing
        board.open()
        seen.append(board.is_open)
        try:
            board.open()
        except qvx17.BoardInUseError:
            seen.append("in use")
        board.halt()
        board.close()
        seen.append(board.is_open)
        board.close()  # already let go: nothing
        with board:
            seen.append(board.is_open)
            try:
                with board:
                    pass
            except qvx17.BoardInUseError:
                seen.append("in use")
            seen.append(board.is_open)
        seen.append(board.is_open)
        try:
            with board:
                board.close()
        except qvx17.NoBoardError as error:
            seen.append(error.operation)
        print(seen)
        """,
        trace,
    )
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == (
        "[False, True, 'in use', False, True, 'in use', True, False, 'letting the board go']\n")
    assert trace.writes == ["1 0 <- 0x00"]
    assert trace.notes.count("# card 1 released") == 3


def test_a_failed_close_raises_and_lets_the_card_go(trace):
    result = python(
        """
        import qvx17
        board = qvx17.Board()
        board.open()
        try:
            board.close()
        except qvx17.ReleaseError as error:
            print(error.code, error)
        print(board.is_open)
        board.close()  # no longer held: nothing
        """,
        trace,
        QVSIM_FAIL="unregister:1,close:3",
    )
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == f"-2 {RELEASE_FAILED}\nFalse\n"
