"""Program files whose instructions are a CSV table (instruction_table):
the writes of the same program in [[instruction]] tables, from ``check`` and
on the simulated board; every mistake a table can hold in one line naming
the file, the line and the key, with nothing written; the CSV round trip of
InstructionArray; and the example shot, generated as committed."""

import os
import subprocess
import sys

import pytest

from conftest import EXAMPLES, Trace, clean_env, qvx17, run

# A program at the edges of every column at 100 MHz: each selector and flag
# at both ends, flags 0 and 0x3FF, every opcode, each opcode's lowest and
# highest operand, the shortest and the longest length; integers in every
# form TOML writes them, labels named as operands, and cells left empty (the
# key's default, as a key left out of an [[instruction]] table).
KEYS = ["label", "sel_a", "sel_b", "flag_b", "sel_c", "flag_c", "flags", "opcode", "operand",
        "length"]
EDGES = [
    dict(label="top", sel_a="15", sel_b="0", flag_b="0", sel_c="15", flag_c="0", flags="0x3FF",
         opcode="0", operand="0", length="50"),
    dict(sel_a="0", sel_b="15", flag_b="1", sel_c="0", flag_c="1", flags="0", opcode="8",
         operand="0xFFFFF", length="42949672980"),
    dict(opcode="2", operand="1", length="1e3"),
    dict(opcode="2", operand="0x10_0000", length="2.5E3"),
    dict(opcode="7", operand="2", length="100.5"),
    dict(label="loop", opcode="7", operand="1048577", length="0x64"),
    dict(flags="0b1010", opcode="6", operand="top", length="1_000"),
    dict(opcode="2", operand="loop", length="+75.25"),
    dict(flags="0o17", opcode="5", operand="-0", length="4.294967298e10", sel_c="+3"),
]
# The columns left out: every row takes the defaults of the others.
FEW = (["flags", "length"], [dict(flags="0x155", length="1e9"), dict(flags="7", length="60")])


def toml_text(keys, rows, head="clock_mhz = 100\nfrequencies_mhz = [6.25]\n"):
    text = head
    for row in rows:
        text += "[[instruction]]\n"
        for key in keys:
            value = row.get(key)
            if value is None:
                continue
            quoted = key == "label" or (key == "operand" and not value.lstrip("+-")[:1].isdigit())
            text += f'{key} = "{value}"\n' if quoted else f"{key} = {value}\n"
    return text


def csv_text(keys, rows, spaced=False):
    # Spaced: a byte order mark, spaces around every value and key, and
    # blank lines between the rows.
    separator, newline = (" , ", "\r\n\r\n") if spaced else (",", "\n")
    lines = [separator.join(keys)] + [separator.join(row.get(key, "") for key in keys)
                                      for row in rows]
    return ("\ufeff" if spaced else "") + newline.join(lines) + newline


def table_program(tmp_path, table, head="clock_mhz = 100\nfrequencies_mhz = [6.25]\n",
                  name="table.csv"):
    """A program file naming a table of ``table`` (text or bytes) beside it."""
    if table is not None:
        data = table.encode() if isinstance(table, str) else table
        (tmp_path / name).write_bytes(data)
    path = tmp_path / "program.toml"
    path.write_text(head + f'instruction_table = "{name}"\n')
    return path


@pytest.mark.parametrize("keys, rows, spaced", [
    (KEYS, EDGES, False),
    (KEYS[::-1], EDGES, True),  # in another order
    (*FEW, False),
], ids=["edges", "edges-reordered-spaced", "left-out-columns"])
def test_a_table_makes_the_writes_of_the_same_instruction_tables(tmp_path, keys, rows, spaced):
    tables = tmp_path / "tables"
    tables.mkdir()
    inline = tmp_path / "inline.toml"
    inline.write_text(toml_text(keys, rows))
    # The program file run from another folder: the table is found beside it.
    program = table_program(tables, csv_text(keys, rows, spaced))
    writes = []
    traces = []
    for index, path in enumerate([inline, program]):
        check = qvx17("check", path, env=clean_env())
        assert (check.returncode, check.stderr) == (0, ""), check.stderr
        writes.append(check.stdout)
        trace = Trace(tmp_path / f"trace{index}.txt")
        result = qvx17("run", path, env=clean_env(QVSIM_TRACE=trace.path))
        assert (result.returncode, result.stdout, result.stderr) == (0, "status: 0\n", "")
        traces.append(trace.lines())
    # The frequency load, the program load, close_load and run.
    assert writes[0] == writes[1]
    assert len(writes[0].splitlines()) == 4 + 4 + 4 + 10 * len(rows) + 1 + 6
    assert traces[0] == traces[1]


# Each mistake of a table, and the sentence after "qvx17: <program>:
# <table>: ". The header is line 1.
BAD_TABLES = [
    (b"", "the table is empty: it needs a header row of instruction keys"),
    (b"\n\n", "the table is empty: it needs a header row of instruction keys"),
    (b"length\n1e9\n\xff\n", "not UTF-8 text (at line 3, column 1)"),
    (b"flags,length\n1,1e9\n2\xc3,1e9\n", "not UTF-8 text (at line 3, column 2)"),
    (b"length\n1e9\x00\n", "a NUL byte (at line 2, column 4)"),
    ("lenght\n1e9\n", 'line 1: unknown key "lenght"'),
    ("flags,length,\x1b[2J\n", r'line 1: unknown key "\x1b[2J"'),
    ("flags, ,length\n", "line 1: column 2 of the header has no key"),
    ("flags,length,flags\n", 'line 1: key "flags" is repeated (columns 1 and 3)'),
    ("\nflags\n1\n", "line 2: length is missing: the header names no length column"),
    ("flags,length\n1,1e9\n\n1,1e9,3\n", "line 4: 3 fields, where the header has 2 keys"),
    ("flags,length\n1\n", "line 2: 1 field, where the header has 2 keys"),
    ("length,label\n1e9," + "x" * 131073 + "\n", "line 2: field larger than field limit (131072)"),
    ('length\n"1e9\n', "line 2: unexpected end of data"),
    ('length\n"1e9"x\n', "line 2: ',' expected after '\"'"),
    # The values, each as an [[instruction]] table's key would be refused.
    ("sel_a,length\n15,1e9\n16,1e9\n", "line 3: sel_a is 16: allowed 0 to 15"),
    ("sel_a,length\n1.0,1e9\n", "line 2: sel_a must be an integer, not a float"),
    ("sel_b,length\ntrue,1e9\n", "line 2: sel_b must be an integer, not a boolean"),
    ("flag_b,length\n2,1e9\n", "line 2: flag_b is 2: allowed 0 or 1"),
    ("sel_c,length\n-1,1e9\n", "line 2: sel_c is -1: allowed 0 to 15"),
    ("flag_c,length\n0x1,1e9\n1 1,1e9\n", "line 3: flag_c must be an integer, not a string"),
    ("flags,length\n0x400,1e9\n", "line 2: flags is 1024: allowed 0 to 1023 (0x3FF)"),
    # What TOML refuses as an integer.
    ("flags,length\n0X1F,1e9\n", "line 2: flags must be an integer, not a string"),
    ("flags,length\n+0x1,1e9\n", "line 2: flags must be an integer, not a string"),
    ("flags,length\n01,1e9\n", "line 2: flags must be an integer, not a string"),
    ("flags,length\n1__0,1e9\n", "line 2: flags must be an integer, not a string"),
    ("flags,length\n0B1,1e9\n", "line 2: flags must be an integer, not a string"),
    ("sel_a,length\n0,1e9\n00,1e9\n", "line 3: sel_a must be an integer, not a string"),
    ("flags,length\n1e5,1e9\n", "line 2: flags must be an integer, not a float"),
    ('flags,length\n"1\n2",1e9\n', "line 3: flags must be an integer, not a string"),
    ("flags,length\n" + "1" * 65 + ",1e9\n", "line 2: flags: a number of more than 64 characters"),
    ("opcode,length\n9,1e9\n", "line 2: opcode is 9: allowed 0 to 8"),
    ("operand,length\n1.5,1e9\n",
     "line 2: operand must be an integer or the label of an earlier instruction, not a float"),
    ("opcode,operand,length\n0,0,1e9\n7,1,1e9\n",
     "line 3: operand is 1: allowed 2 to 1048577 (0x100001) with opcode 7, which sends "
     "operand - 2"),
    ("operand,length\n0x100000,1e9\n",
     "line 2: operand is 1048576: allowed 0 to 1048575 (0xFFFFF)"),
    ("length\n1e9\n\n\nabc\n", "line 5: length must be a number, not a string"),
    ("length\n1e9\n1.\n", "line 3: length must be a number, not a string"),
    ("length\n.5\n", "line 2: length must be a number, not a string"),
    ("length\n-01.5\n", "line 2: length must be a number, not a string"),
    ("length\ntrue\n", "line 2: length must be a number, not a boolean"),
    ("flags,length\n1,\n", "line 2: length is missing"),
    ("length\n1e9\n49\n", "line 3: length is 49: the cycle count length * clock - 3 must lie "
     "in 2 to 4294967295 at the current clock 100 MHz"),
    ("length\nnan\n", "line 2: length is nan: the cycle count length * clock - 3 must lie in 2 "
     "to 4294967295 at the current clock 100 MHz"),
    ("label,length\n7,1e9\n", "line 2: label must be a string, not an integer"),
    ("label,length\na,1e9\n,1e9\n a ,1e9\n", 'line 4: label "a" is already used by line 2'),
    ("operand,length\nnowhere,1e9\n", 'line 2: operand "nowhere": no earlier instruction has '
     "that label"),
    ("label,operand,length\n,end,1e9\nend,0,1e9\n", 'line 2: operand "end": it is the label of '
     "line 3, and an operand may name only an earlier instruction"),
    # A mistake in a later chunk of rows comes after this one.
    (b"operand,label,length\nend,,1e9\n" + b"0,,1e9\n" * 16383 + b"x\n",
     'line 2: operand "end": no earlier instruction has that label'),
    ("label,opcode,operand,length\na,0,0,1e9\n,2,a,1e9\n", 'line 3: operand "a" (the index of '
     "that instruction) is 0: allowed 1 to 1048576 (0x100000) with opcode 2, which sends "
     "operand - 1"),
    ("label,operand,length\n,o\tp\x7f,1e9\n",
     r'line 2: operand "o\x09p\x7f": no earlier instruction has that label'),
]


@pytest.mark.parametrize("table, message", BAD_TABLES,
                         ids=[message[:48] for _, message in BAD_TABLES])
def test_a_bad_table_is_one_line_and_writes_nothing(tmp_path, table, message):
    path = table_program(tmp_path, table)
    expected = f"qvx17: {path}: {tmp_path}/table.csv: {message}\n"
    check = qvx17("check", path, env=clean_env())
    assert (check.returncode, check.stdout, check.stderr) == (2, "", expected)
    trace = Trace(tmp_path / "trace.txt")
    result = qvx17("run", path, env=clean_env(QVSIM_TRACE=trace.path))
    assert (result.returncode, result.stdout, result.stderr) == (2, "", expected)
    assert not trace.exists  # the driver was never opened


def make_special(kind, folder):
    """The table beside the program file as something else than a file."""
    target = folder / "table.csv"
    if kind == "absent":
        return "table.csv"
    if kind == "a directory":
        target.mkdir()
    elif kind == "a symbolic link":
        (folder / "real.csv").write_text("length\n1e9\n")
        target.symlink_to("real.csv")
    elif kind == "a FIFO":
        os.mkfifo(target)  # nobody writes: opening it for reading must not wait
    elif kind == "a device":
        return "/dev/zero"
    return "table.csv"


@pytest.mark.parametrize("kind, reason", [
    ("absent", "No such file or directory"),
    ("a directory", "it is a directory"),
    ("a symbolic link", "it is a symbolic link, which is not followed"),
    ("a FIFO", "it is not a regular file"),
    ("a device", "it is not a regular file"),
])
def test_a_table_that_is_no_regular_file_is_refused(tmp_path, kind, reason):
    name = make_special(kind, tmp_path)
    path = table_program(tmp_path, None, name=name)
    shown = name if os.path.isabs(name) else f"{tmp_path}/{name}"
    trace = Trace(tmp_path / "trace.txt")
    result = qvx17("run", path, env=clean_env(QVSIM_TRACE=trace.path))
    assert (result.returncode, result.stdout, result.stderr) == (
        2, "", f"qvx17: {path}: {shown}: cannot read the table: {reason}\n")
    assert not trace.exists


# ``check`` with a module's bound lowered: the program file's size limit,
# which a table is held to as well, and the rows of one load.
LIMITED = """
import sys
from qvx17 import cli, program, table
setattr(program if sys.argv[1] == "MAX_FILE_BYTES" else table, sys.argv[1], int(sys.argv[2]))
sys.exit(cli.main(sys.argv[3:]))
"""


@pytest.mark.parametrize("bound, value, table, message", [
    ("MAX_FILE_BYTES", 200, "length\n" + "1e9\n" * 48, None),  # 199 bytes: read
    ("MAX_FILE_BYTES", 200, "length\n" + "1e9\n" * 49,
     "the table is larger than 200 bytes, the limit for a program file"),
    ("MAX_ROWS", 3, "length\n" + "1e9\n" * 3, None),
    ("MAX_ROWS", 3, "length\n" + "1e9\n" * 4,
     "more than 3 rows: at most 3 instructions (a C int) in one load"),
])
def test_the_bounds_of_a_table(tmp_path, bound, value, table, message):
    path = table_program(tmp_path, table, head="clock_mhz = 100\nrun = false\n")
    result = run([sys.executable, "-c", LIMITED, bound, str(value), "check", str(path)],
                 clean_env())
    if message is None:
        assert (result.returncode, result.stderr) == (0, "")
    else:
        assert (result.returncode, result.stdout, result.stderr) == (
            2, "", f"qvx17: {path}: {tmp_path}/table.csv: {message}\n")


@pytest.mark.parametrize("text, message", [
    ('clock_mhz = 100\ninstruction_table = "t.csv"\n[[instruction]]\nlength = 1e9\n',
     "instruction and instruction_table are both given: a program's instructions are either "
     "[[instruction]] tables or a CSV table"),
    ("clock_mhz = 100\ninstruction_table = 5\n",
     "instruction_table must be a string (a CSV file's path), not an integer"),
    ('clock_mhz = 100\ninstruction_table = ""\n',
     "instruction_table is empty: it names a CSV file"),
])
def test_a_program_file_naming_a_table_wrongly(tmp_path, text, message):
    path = tmp_path / "program.toml"
    path.write_text(text)
    result = qvx17("check", path, env=clean_env())
    assert (result.returncode, result.stdout, result.stderr) == (
        2, "", f"qvx17: {path}: {message}\n")


def test_a_text_without_its_folder_cannot_name_a_table():
    from qvx17 import ProgramError, program as program_files

    with pytest.raises(ProgramError) as caught:
        program_files.from_bytes(b'clock_mhz = 100\ninstruction_table = "t.csv"\n', "sent.toml")
    assert str(caught.value) == f"sent.toml: {program_files.NO_DIRECTORY}"


def test_an_instruction_array_reads_back_what_it_writes(tmp_path):
    import qvx17

    # Lengths that only repr writes back exactly, and every field's ends.
    lengths = [0.1, 1 / 3, 5e-324, 1.7976931348623157e308, float("inf"), float("nan"), -0.0,
               2.0**53 + 2, 123456.789e3]
    count = len(lengths)
    array = qvx17.InstructionArray(
        sel_a=[n % 16 for n in range(count)], flag_b=[n % 2 for n in range(count)],
        flags=[(n * 0x7F) & 0x3FF for n in range(count)], opcode=[n % 9 for n in range(count)],
        operand=[2 + n * 0x1FFFF for n in range(count)], length=lengths)
    assert array.labels == {}
    path = tmp_path / "array.csv"
    array.to_csv(path)
    text = path.read_text()
    assert text.splitlines()[0] == "sel_a,sel_b,flag_b,sel_c,flag_c,flags,opcode,operand,length"
    assert text.splitlines()[2] == "1,0,1,0,1,0x07F,1,131073,0.3333333333333333"
    again = qvx17.InstructionArray.from_csv(path)
    assert again._records == array._records and again.labels == {}

    # A table's labels are kept: by the array and by its items, and written back.
    table = tmp_path / "edges.csv"
    table.write_text(csv_text(KEYS, EDGES))
    edges = qvx17.InstructionArray.from_csv(table)
    assert dict(edges.labels) == {0: "top", 5: "loop"}
    with pytest.raises(TypeError):
        edges.labels[1] = "x"  # type: ignore[index]
    assert [item.label for item in edges] == ["top"] + [None] * 4 + ["loop"] + [None] * 3
    assert (edges[6].operand, edges[7].operand) == (0, 5)
    edges.to_csv(tmp_path / "written.csv")
    written = qvx17.InstructionArray.from_csv(tmp_path / "written.csv")
    assert written._records == edges._records and written.labels == edges.labels
    # Its items load as the same program in a list, labels and all.
    model, other = qvx17.Model(), qvx17.Model()
    model.define_clock(100.0)
    other.define_clock(100.0)
    model.load_program(edges)
    other.load_program(list(edges))
    assert model.writes == other.writes

    # A length the clock refuses is named by its line when the clock is given.
    with pytest.raises(qvx17.ProgramError) as caught:
        qvx17.InstructionArray.from_csv(table, clock_mhz=1000.0)
    assert str(caught.value) == (
        f"{table}: line 3: length is 42949672980: the cycle count length * clock - 3 must lie "
        "in 2 to 4294967295 at the current clock 1000 MHz")


def test_the_example_shot_is_generated_as_committed_and_checks(tmp_path):
    script = EXAMPLES / "make_shot.py"
    result = subprocess.run([sys.executable, str(script), str(tmp_path)], capture_output=True,
                            text=True, timeout=60, check=False)
    assert (result.returncode, result.stderr) == (0, "")
    for name in ("shot.toml", "shot.csv"):
        assert (tmp_path / name).read_bytes() == (EXAMPLES / name).read_bytes(), name
    check = qvx17("check", EXAMPLES / "shot.toml", env=clean_env())
    assert (check.returncode, check.stderr) == (0, "")
    rows = (EXAMPLES / "shot.csv").read_text().count("\n") - 1
    assert 100 <= rows <= 1000
