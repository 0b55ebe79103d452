"""Program files: what ``check`` prints, and every kind of mistake named with
its entry and key, by ``check`` and by ``run`` alike, with no board touched
(the simulator creates its trace at the library's first open of the driver,
so no trace file means Init was never called)."""

import sys

import pytest

from conftest import DEMO, SOURCE, as_trace, clean_env, parse_check, project_version, qvx17, run
from conftest import UNWRITABLE, qvx17_writing_to  # standard outputs that fail


# The seeds of the program file fuzz target (tests/fuzz/program_file_fuzz.py).
FUZZ_CORPUS = SOURCE / "tests" / "fuzz" / "corpus" / "program_file"


def write(tmp_path, text, name="program.toml"):
    path = tmp_path / name
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return path


def test_check_prints_the_demonstrations_77_writes(kq5_trace):
    result = qvx17("check", DEMO, env=clean_env())
    assert (result.returncode, result.stderr) == (0, "")
    writes = parse_check(result.stdout)
    assert len(writes) == 77
    assert as_trace(writes) == kq5_trace.writes
    # One line per write: the port in hex, then the byte.
    assert result.stdout.splitlines()[:5] == [
        "0x340 <- 0x00",
        "0x342 <- 0x04",
        "0x343 <- 0x01",
        "0x344 <- 0x00",
        "0x346 <- 0x10",
    ]


def check_lines(tmp_path, text):
    result = qvx17("check", write(tmp_path, text), env=clean_env())
    assert (result.returncode, result.stderr) == (0, "")
    return result.stdout.splitlines()


RUN_WRITES = ["0x340 <- 0x00", "0x342 <- 0xff", "0x343 <- 0xff", "0x344 <- 0xff",
              "0x347 <- 0x00", "0x341 <- 0x00"]


@pytest.mark.parametrize(
    "text, lines",
    [
        # Nothing to load: no load is opened and none is closed.
        ("clock_mhz = 100\nrun = false\n", []),
        ("clock_mhz = 100\n", RUN_WRITES),
        # An empty list skips its load; close_load follows the last load made.
        ("clock_mhz = 100\nfrequencies_mhz = [6.25]\nphase_bank_1_deg = []\nrun = false\n",
         ["0x340 <- 0x00", "0x342 <- 0x04", "0x343 <- 0x01", "0x344 <- 0x00",
          "0x346 <- 0x10", "0x346 <- 0x00", "0x346 <- 0x00", "0x346 <- 0x00", "0x347 <- 0x00"]),
        ("clock_mhz = 100\nphase_bank_2_deg = [180]\nport_base = 0x100\nrun = false\n",
         ["0x100 <- 0x00", "0x102 <- 0x04", "0x103 <- 0x03", "0x104 <- 0x00",
          "0x106 <- 0x80", "0x106 <- 0x00", "0x106 <- 0x00", "0x106 <- 0x00", "0x107 <- 0x00"]),
        ("clock_mhz = 100\nrun = false\n[[instruction]]\nflags = 0x3FF\nlength = 50\n",
         ["0x340 <- 0x00", "0x342 <- 0x0a", "0x343 <- 0x00", "0x344 <- 0x00",
          "0x346 <- 0x00", "0x346 <- 0x03", "0x346 <- 0xff",
          "0x346 <- 0x00", "0x346 <- 0x00", "0x346 <- 0x00",
          "0x346 <- 0x00", "0x346 <- 0x00", "0x346 <- 0x00", "0x346 <- 0x02",
          "0x347 <- 0x00"]),
    ],
)
def test_what_is_loaded(tmp_path, text, lines):
    assert check_lines(tmp_path, text) == lines


INSTRUCTION = "[[instruction]]\nlength = 1e9\n"

# Each kind of mistake, and the sentence after "qvx17: <file>: ".
BAD_FILES = [
    ("clock_mhz = 100.0\nport_base = 0x34G\n",
     "Expected newline or end of document after a statement (at line 2, column 17)"),
    ("clock_mhz = 100.0\nfrequencies_mhz = [6.25,\nrun = true\n",
     "Invalid value (at line 3, column 1)"),
    (b"clock_mhz = 100\n# \xff\n", "not UTF-8 text (at line 2, column 3)"),
    ("clocks_mhz = 100.0\n", 'unknown key "clocks_mhz"'),
    ("port_base = 0x340\n", "clock_mhz is missing: the board clock in MHz is required"),
    ('clock_mhz = "100"\n', "clock_mhz must be a number, not a string"),
    ("clock_mhz = 0\n", "clock_mhz is 0: allowed a number above 0"),
    ("clock_mhz = -100.0\n", "clock_mhz is -100: allowed a number above 0"),
    ("clock_mhz = nan\n", "clock_mhz is nan: allowed a finite number"),
    ('clock_mhz = 100\nport_base = "0x340"\n', "port_base must be an integer, not a string"),
    ("clock_mhz = 100\nport_base = 0x100000000\n",
     "port_base is 4294967296: allowed -2147483648 to 2147483647 (a C int)"),
    ("clock_mhz = 100\nfrequencies_mhz = 6.25\n",
     "frequencies_mhz must be an array of numbers, not a float"),
    ('clock_mhz = 100\nfrequencies_mhz = [6.25, "6.25"]\n',
     "frequencies_mhz item 2 must be a number, not a string"),
    ("clock_mhz = 100\nphase_bank_1_deg = [0, true]\n",
     "phase_bank_1_deg item 2 must be a number, not a boolean"),
    ("clock_mhz = 100\nphase_bank_2_deg = [0, 90, -inf]\n",
     "phase_bank_2_deg item 3 is -inf: allowed a finite number"),
    ('clock_mhz = 100\nrun = "yes"\n', "run must be true or false, not a string"),
    ("clock_mhz = 100\ninstruction = 5\n",
     "instruction must be an array of tables ([[instruction]]), not an integer"),
    ("clock_mhz = 100\ninstruction = [1]\n", "instruction 1 must be a table, not an integer"),
    ("clock_mhz = 100\n" + INSTRUCTION + "[[instruction]]\nlenght = 1e9\n",
     'instruction 2: unknown key "lenght"'),
    ("clock_mhz = 100\n" + INSTRUCTION + '[[instruction]]\nlabel = "x"\nsel_a = 1\n',
     'instruction 2 (label "x"): length is missing'),
    ("clock_mhz = 100\n[[instruction]]\nsel_a = 1.0\nlength = 1e9\n",
     "instruction 1: sel_a must be an integer, not a float"),
    ('clock_mhz = 100\n[[instruction]]\nlength = "1e9"\n',
     "instruction 1: length must be a number, not a string"),
    ("clock_mhz = 100\n[[instruction]]\nlabel = 1\nlength = 1e9\n",
     "instruction 1: label must be a string, not an integer"),
    ("clock_mhz = 100\n[[instruction]]\noperand = 1.5\nlength = 1e9\n",
     "instruction 1: operand must be an integer or the label of an earlier instruction, "
     "not a float"),
    ("clock_mhz = 100\n" + INSTRUCTION * 2 + '[[instruction]]\nlabel = "loop"\nsel_a = 16\n'
     "length = 1e9\n",
     'instruction 3 (label "loop"): sel_a is 16: allowed 0 to 15'),
    ("clock_mhz = 100\n[[instruction]]\nflag_c = 2\nlength = 1e9\n",
     "instruction 1: flag_c is 2: allowed 0 or 1"),
    ("clock_mhz = 100\n[[instruction]]\nopcode = 7\noperand = 1\nlength = 1e9\n",
     "instruction 1: operand is 1: allowed 2 to 1048577 (0x100001) with opcode 7, which sends "
     "operand - 2"),
    # The length against the file's clock.
    ("clock_mhz = 10\n" + INSTRUCTION + "[[instruction]]\nlength = 499\n",
     "instruction 2: length is 499: the cycle count length * clock - 3 must lie in 2 to "
     "4294967295 at the current clock 10 MHz"),
    ("clock_mhz = 100\n" + INSTRUCTION + '[[instruction]]\noperand = "nowhere"\nlength = 1e9\n',
     'instruction 2: operand "nowhere": no earlier instruction has that label'),
    ('clock_mhz = 100\n[[instruction]]\noperand = "end"\nlength = 1e9\n'
     '[[instruction]]\nlabel = "end"\nlength = 1e9\n',
     'instruction 1: operand "end": it is the label of instruction 2, and an operand may name '
     "only an earlier instruction"),
    ('clock_mhz = 100\n[[instruction]]\nlabel = "a"\nlength = 1e9\n'
     '[[instruction]]\nlabel = "a"\nlength = 1e9\n',
     'instruction 2 (label "a"): label "a" is already used by instruction 1'),
    ('clock_mhz = 100\n[[instruction]]\nlabel = "a"\nlength = 1e9\n'
     '[[instruction]]\nopcode = 2\noperand = "a"\nlength = 1e9\n',
     'instruction 2: operand "a" (the index of that instruction) is 0: allowed 1 to 1048576 '
     "(0x100000) with opcode 2, which sends operand - 1"),
]


@pytest.mark.parametrize("text, message", BAD_FILES)
def test_check_names_the_mistake(tmp_path, text, message):
    path = write(tmp_path, text)
    result = qvx17("check", path, env=clean_env())
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"qvx17: {path}: {message}\n"


@pytest.mark.parametrize("text, message", BAD_FILES)
def test_run_writes_nothing_for_a_bad_file(tmp_path, trace, text, message):
    path = write(tmp_path, text)
    result = qvx17("run", path, env=clean_env(QVSIM_TRACE=trace.path))
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"qvx17: {path}: {message}\n"
    assert not trace.exists  # the driver was never opened


@pytest.mark.parametrize("command", ["check", "run"])
def test_a_file_that_cannot_be_read(tmp_path, command):
    path = tmp_path / "absent.toml"
    result = qvx17(command, path, env=clean_env())
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"qvx17: {path}: cannot read the file: No such file or directory\n"


# Texts whose cost to the TOML parser would grow faster than the text, or
# that it cannot turn into values: each refused in one line by the bounds on
# the text, before the parser reads it, and the sentence after
# "qvx17: <file>: ". What strings and comments hold is not judged.
BOUNDED = [
    # 60 KB of a dotted key: seconds and gigabytes in the parser.
    ("a" + ".a" * 30000 + " = 1\n", "a key of more than 4 dotted parts (at line 1, column 1)"),
    ("clock_mhz = 100\n[[" + ".".join(["instruction"] * 5) + "]]\n",
     "a key of more than 4 dotted parts (at line 2, column 3)"),
    ('clock_mhz = 100\n"' + "k" * 63 + '" = 1\n',
     "a key of more than 64 characters (at line 2, column 1)"),
    # Each table a header names costs the parser hundreds of bytes.
    ("clock_mhz = 100\n" + "".join(f"[[instruction]]\n[t{i}]\n" for i in range(17)),
     "more than 16 different tables named in headers (at line 33, column 1)"),
    # Nesting that ran the parser out of stack.
    ("clock_mhz = 100\nfrequencies_mhz = " + "[" * 900 + "]" * 900 + "\n",
     "frequencies_mhz: arrays and inline tables nested more than 4 deep (at line 2, column 23)"),
    ("clock_mhz = 100\ninstruction = [{length = {a = {b = {c = 1}}}}]\n",
     "instruction: arrays and inline tables nested more than 4 deep (at line 2, column 36)"),
    ("clock_mhz = 100\nphase_bank_1_deg = [\n  0, # {{{{{\n  [[[[[1]]]]],\n]\n",
     "phase_bank_1_deg: arrays and inline tables nested more than 4 deep (at line 4, column 6)"),
    # Integers that Python will not turn into decimal text, and numbers whose
    # every digit costs the parser's pattern memory.
    ("clock_mhz = 100\nport_base = 1" + "0" * 5000 + "\n",
     "port_base: an unquoted value of more than 64 characters (at line 2, column 13)"),
    ("clock_mhz = 100\nport_base = 0x" + "F" * 5000 + "\n",
     "port_base: an unquoted value of more than 64 characters (at line 2, column 13)"),
    ("clock_mhz = 1." + "0" * 100000 + "1\n",
     "clock_mhz: an unquoted value of more than 64 characters (at line 1, column 13)"),
    ("clock_mhz = 100\nrun = 1979-05-27 07:32:00." + "9" * 70 + "\n",
     "run: an unquoted value of more than 64 characters (at line 2, column 18)"),
    # The same signs inside a comment and a string are no key and no value.
    ("clock_mhz = 0 # " + "[" * 900 + " a.a.a.a.a.a " + "9" * 100 + "\n",
     "clock_mhz is 0: allowed a number above 0"),
    ("clock_mhz = 100\n[[instruction]]\nlabel = '[[[[[a.b.c.d.e " + "1" * 70 + "'\n"
     "sel_a = 16\nlength = 1e9\n",
     'instruction 1 (label "[[[[[a.b.c.d.e ' + "1" * 70 + '"): sel_a is 16: allowed 0 to 15'),
    ('clock_mhz = 100\n[[instruction]]\nlabel = """\n' + '[[[[["""""\nsel_a = 16\nlength = 1e9\n',
     'instruction 1 (label "[[[[["""): sel_a is 16: allowed 0 to 15'),
    # And what follows such a string is held to the bounds too.
    ('clock_mhz = 100\n[[instruction]]\nlabel = """\nx"""\nlength = 1e9\nflags = [[[[[1]]]]]\n',
     "flags: arrays and inline tables nested more than 4 deep (at line 6, column 13)"),
]


@pytest.mark.parametrize("text, message", BOUNDED, ids=lambda value: value[:40])
def test_the_bounds_of_the_text(tmp_path, text, message):
    path = write(tmp_path, text)
    result = qvx17("check", path, env=clean_env())
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"qvx17: {path}: {message}\n"


@pytest.mark.parametrize("seed", sorted(FUZZ_CORPUS.iterdir()), ids=lambda path: path.name)
def test_the_fuzz_targets_seeds(seed):
    # Each seed of the program file fuzz target: a program the model runs,
    # or one line that a check foresaw.
    from qvx17 import Model, ProgramError, program as program_files

    try:
        program_files.from_bytes(seed.read_bytes(), seed.name).execute(Model())
    except ProgramError as error:
        assert error.__cause__ is None
        assert "\n" not in str(error) and str(error).startswith(f"{seed.name}: ")


# ``check`` with the size limit lowered to the first argument.
LIMITED = """
import sys
from qvx17 import cli, program
program.MAX_FILE_BYTES = int(sys.argv[1])
sys.exit(cli.main(sys.argv[2:]))
"""
SMALL = "clock_mhz = 100\nrun = false\n"  # no writes to print


@pytest.mark.parametrize("source", ["a regular file", "a pipe", "/dev/zero"])
def test_a_file_over_the_size_limit(tmp_path, source):
    limit = len(SMALL)

    def check(text):
        # The path to check, and what the command's standard input holds.
        if source == "a regular file":
            path, stdin = write(tmp_path, text), ""
        elif source == "a pipe":
            path, stdin = "/dev/stdin", text
        else:
            path, stdin = source, ""
        result = run([sys.executable, "-c", LIMITED, str(limit), "check", str(path)],
                     clean_env(), stdin)
        return path, result

    if source != "/dev/zero":
        _, result = check(SMALL)  # exactly the limit: read
        assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    path, result = check(SMALL + "#")
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == (
        f"qvx17: {path}: the file is larger than {limit} bytes, the limit for a program file\n"
    )


# Text of the file that a message echoes, holding control characters (TOML
# escapes), and the message: on one line, each of them escaped.
ECHOED = [
    ("clock_mhz = 100\n" + r'"a\nb\u001b[2J" = 1', r'unknown key "a\x0ab\x1b[2J"'),
    ("clock_mhz = 100\n[[instruction]]\nlength = 1e9\n" + r'"x\ry" = 1',
     r'instruction 1: unknown key "x\x0dy"'),
    ("clock_mhz = 100\n[[instruction]]\nsel_a = 16\nlength = 1e9\n"
     + r'label = "l\u0085\u009b\u2028\u202e\U000E0041"',
     r'instruction 1 (label "l\x85\x9b\u2028\u202e\U000e0041"): sel_a is 16: allowed 0 to 15'),
    ("clock_mhz = 100\n[[instruction]]\nlength = 1e9\n" + r'operand = "o\tp\u007f"',
     r'instruction 1: operand "o\x09p\x7f": no earlier instruction has that label'),
]


@pytest.mark.parametrize("text, message", ECHOED)
def test_control_characters_are_escaped(tmp_path, text, message):
    path = write(tmp_path, text + "\n")
    result = qvx17("check", path, env=clean_env())
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"qvx17: {path}: {message}\n"


def test_control_characters_in_the_file_name_are_escaped(tmp_path):
    path = write(tmp_path, "port_base = 1\n", name="new\nline\x1b[1m.toml")
    result = qvx17("check", path, env=clean_env())
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == (
        f"qvx17: {tmp_path}/new\\x0aline\\x1b[1m.toml: clock_mhz is missing: the board clock in "
        "MHz is required\n"
    )


@pytest.mark.parametrize("command", ["check", "run"])
def test_standard_error_closed(tmp_path, command):
    # The message is lost: it does not take standard output's place.
    path = write(tmp_path, "clock_mhz = 0\n")
    result = run(["sh", "-c", 'exec "$@" 2>&-', "sh", sys.executable, "-m", "qvx17", command,
                  str(path)], clean_env())
    assert (result.returncode, result.stdout, result.stderr) == (2, "", "")


@pytest.mark.parametrize("stdout, reason", UNWRITABLE.items())
def test_check_with_standard_output_that_cannot_be_written(stdout, reason):
    result = qvx17_writing_to(stdout, "check", DEMO, env=clean_env())
    assert (result.returncode, result.stderr) == (
        4, f"qvx17: standard output could not be written: {reason}\n"
    )


@pytest.mark.parametrize(
    "args, usage",
    [
        ([], "the following arguments are required: COMMAND"),
        (["check"], "the following arguments are required: FILE"),
        (["run", "--card", "x", str(DEMO)], "argument --card: expected a card number (digits), "
                                            "not 'x'"),
    ],
)
def test_command_line_mistakes(args, usage):
    result = qvx17(*args, env=clean_env())
    assert result.returncode == 2
    assert result.stderr.splitlines()[-1].endswith(usage)


@pytest.mark.parametrize("command", ["run", "check"])
def test_help(command):
    result = qvx17(command, "--help", env=clean_env())
    assert result.returncode == 0
    assert result.stdout.startswith(f"usage: python3 -m qvx17 {command} ")


def test_the_version_is_the_projects():
    # Whatever follows: argparse acts on --version where it meets it.
    for args in (["--version"], ["--version", "run", "no-such-file.toml"]):
        result = qvx17(*args, env=clean_env())
        assert (result.returncode, result.stdout, result.stderr) == (
            0, f"qvx17 {project_version()}\n", ""), args
    shown = qvx17("--help", env=clean_env())
    assert shown.returncode == 0
    assert shown.stdout.startswith("usage: python3 -m qvx17 [-h] [--version] COMMAND")
    assert "\n  --version " in shown.stdout


def test_a_program_error_is_a_qvx17_error():
    # One except clause for the package's failures takes a bad program file
    # too; no board call was made, so it has no code.
    from qvx17 import Error, ProgramError, program as program_files

    with pytest.raises(Error) as caught:
        program_files.from_bytes(b"clock_mhz = 0\n", "prog.toml")
    assert type(caught.value) is ProgramError is program_files.ProgramError
    assert (caught.value.code, str(caught.value)) == (
        None, "prog.toml: clock_mhz is 0: allowed a number above 0")


# Texts at the edges of reading a file a few hundred [[instruction]] tables
# at a time, and whether it is read so (True) or parsed whole (False): either
# way the Program, or the message, is the one the whole text's document gives.
PARTS = 256  # qvx17.program._TABLES_AT_ONCE
MANY = "".join(f"[[instruction]]\nopcode = 6\nlength = {100 + i}\n" for i in range(PARTS + 3))
IN_PARTS = [
    ("clock_mhz = 100\n" + INSTRUCTION * 3, True),
    ("clock_mhz = 100\nrun = false\n" + MANY, True),
    # Labels and operands that refer across the parts.
    ('clock_mhz = 100\n[[instruction]]\nlabel = "top"\nlength = 1e9\n' + MANY
     + '[[instruction]]\nlabel = "end"\nopcode = 2\noperand = "top"\nlength = 1e9\n'
     + '[[instruction]]\nopcode = 6\noperand = "end"\nlength = 1e9\n', True),
    # A header inside a string is no header.
    ('clock_mhz = 100\n[[instruction]]\nlabel = """\n[[instruction]]\n[other]\n"""\n'
     "length = 1e9\n" + INSTRUCTION, True),
    ("clock_mhz = 100\n[[instruction]]\nlabel = '''\n[[instruction]]\n'''\nlength = 1e9\n", True),
    ('clock_mhz = 100\nfrequencies_mhz = [\n  1, # [[instruction]]\n]\n' + INSTRUCTION, True),
    ("clock_mhz = 100\n[[ instruction ]]  # the first\nlength = 1e9\n[[instruction]]\n"
     "length = 2e9\n", True),
    # CRLF line ends, with comments.
    ("clock_mhz = 100\r\n# the program\r\n[[instruction]]\r\nsel_a = 1 # one\r\n"
     "length = 1e9\r\n[[instruction]]\r\nlength = 2e9\r\n", True),
    ("clock_mhz = 100\r\n[[instruction]]\r\nlength = 1e9\r\n[[instruction]]\rlength = 1\r\n",
     False),
    # A table inside an instruction's, or another table after them.
    ("clock_mhz = 100\n[[instruction]]\nlength = 1e9\n[instruction.sub]\nx = 1\n", False),
    ("clock_mhz = 100\n[[instruction]]\nlength = 1e9\n[[instruction.sub]]\nx = 1\n", False),
    ("clock_mhz = 100\n" + INSTRUCTION + "[other]\nx = 1\n" + INSTRUCTION, False),
    ('clock_mhz = 100\n[["instruction"]]\nlength = 1e9\n' + INSTRUCTION, False),
    ("clock_mhz = 100\n[[instruction]]\nlength = 1e9\nsub.x = 1\n", True),
    # The values before the first header define instruction themselves.
    ("clock_mhz = 100\ninstruction = []\n" + INSTRUCTION, False),
    ("clock_mhz = 100\ninstruction.x = 1\n" + INSTRUCTION, False),
    # A TOML error after a table that a check refuses: the TOML error is said.
    ("clock_mhz = 100\n[[instruction]]\nsel_a = 16\nlength = 1e9\n[[instruction]]\nlength =\n",
     False),
    ("clock_mhz = 100\n[[instruction]]\nsel_a = 16\nlength = 1e9\n" + MANY
     + "[[instruction]]\nlength = 1\nlength = 2\n", False),
    ("clock_mhz = 100\n" + INSTRUCTION + MANY + "[[instruction]]\nlength = 1e9 x\n", False),
    # The first table refused is said, the checks of the values before the
    # tables come first, and run after them.
    ("clock_mhz = 100\n[[instruction]]\nsel_a = 16\nlength = 1e9\n" + MANY
     + "[[instruction]]\nflags = 1024\nlength = 1e9\n", True),
    ("clock_mhz = 100\n" + MANY + "[[instruction]]\nflags = 1024\nlength = 1e9\n", True),
    ("clock_mhz = 0\n[[instruction]]\nsel_a = 16\nlength = 1e9\n", True),
    ('clock_mhz = 100\nfrequencies_mhz = ["1"]\n[[instruction]]\nsel_a = 16\nlength = 1e9\n',
     True),
    ('clock_mhz = 100\nrun = "yes"\n[[instruction]]\nsel_a = 16\nlength = 1e9\n', True),
    ('clock_mhz = 100\nrun = "yes"\n' + INSTRUCTION, True),
    ("clock = 100\n" + INSTRUCTION, True),
    ("clock_mhz = 10\n" + MANY, True),  # lengths against the clock, in the Plan
    ("clock_mhz = 100\n[[instruction]]\n", True),
    ("clock_mhz = 100\n[[instruction]]\nlenght = 1e9\n", True),
    ("clock_mhz = 100\n[[instruction]]\nlength = 1e9\nlabel = []\n", True),
    # Nothing to read in parts, or a scan that stops before the end.
    ("clock_mhz = 100\n", False),
    ("clock_mhz = 100\nport_base = 0x34G\n" + INSTRUCTION, False),
    ("clock_mhz = 100\n" + INSTRUCTION + "length = 1e9 2e9\n" + INSTRUCTION, False),
]


def read_program(text, whole, monkeypatch):
    """What from_bytes makes of the text: the Program's values, or the
    message and the type of its cause; ``whole`` parses the whole text."""
    from qvx17 import program as program_files

    with monkeypatch.context() as patched:
        if whole:
            patched.setattr(program_files, "_read_in_parts", lambda text, headers: None)
        try:
            read = program_files.from_bytes(text.encode(), "prog.toml")
        except program_files.ProgramError as error:
            return str(error), type(error.__cause__)
    return (read.clock_mhz, read.port_base, read.frequencies_mhz, read.phase_bank_1_deg,
            read.phase_bank_2_deg, read.run,
            [(entry.fields(), entry.label) for entry in read.instructions])


@pytest.mark.parametrize("text, in_parts", IN_PARTS, ids=lambda value: repr(value)[:50])
def test_read_in_parts_as_whole(text, in_parts, monkeypatch):
    from qvx17 import program as program_files
    from qvx17 import toml_bounds

    headers = toml_bounds.Headers(program_files._TABLES_AT_ONCE)
    toml_bounds.check_bounds(text, headers)
    assert (program_files._read_in_parts(text, headers) is not None) == in_parts
    assert read_program(text, False, monkeypatch) == read_program(text, True, monkeypatch)


def write_compact(path, count):
    """A program file of ``count`` instructions of bench/python_load.py's
    arguments, in the fewest bytes TOML allows them: the defaults left out."""
    defaults = dict(sel_a=0, sel_b=0, flag_b=1, sel_c=0, flag_c=1, flags=0, opcode=0, operand=0)
    parts = ["clock_mhz = 100.0\nfrequencies_mhz = [6.25, 6.25]\n"]
    for i in range(count):
        n = i & 0xFFFF
        values = dict(sel_a=n & 15, sel_b=(n >> 4) & 15, flag_b=n & 1, sel_c=(n >> 8) & 15,
                      flag_c=(n >> 1) & 1, flags=n & 0x3FF, opcode=n % 9,
                      operand=2 + (n & 0xFFF), length=100.0 + 10.0 * (n & 63))
        parts.append("[[instruction]]\n" + "".join(
            f"{key} = {value!r}\n" for key, value in values.items() if defaults.get(key) != value))
    path.write_text("".join(parts))
    return path


# ``check`` of the file in argv[1], standard output to the null device, in a
# process of its own; prints its exit status and its peak resident memory.
PEAK = """
import resource, subprocess, sys
done = subprocess.run([sys.executable, "-m", "qvx17", "check", sys.argv[1]],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(done.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
"""
CHECK_BYTES_PER_INSTRUCTION = 300


def write_table(path, count):
    """The program of write_compact with its instructions in a CSV table."""
    rows = []
    for i in range(count):
        n = i & 0xFFFF
        rows.append(f"{n & 15},{(n >> 4) & 15},{n & 1},{(n >> 8) & 15},{(n >> 1) & 1},"
                    f"{n & 0x3FF:#x},{n % 9},{2 + (n & 0xFFF)},{100.0 + 10.0 * (n & 63)!r}\n")
    table = path.with_suffix(".csv")
    table.write_text("sel_a,sel_b,flag_b,sel_c,flag_c,flags,opcode,operand,length\n"
                     + "".join(rows))
    path.write_text("clock_mhz = 100.0\nfrequencies_mhz = [6.25, 6.25]\n"
                    f'instruction_table = "{table.name}"\n')
    return path


@pytest.mark.parametrize("write", [write_compact, write_table], ids=["toml", "table"])
def test_check_memory_grows_by_at_most_300_bytes_an_instruction(write, tmp_path):
    small, large = 1_000, 100_000
    peaks = []
    for count in (small, large):
        path = write(tmp_path / f"{count}.toml", count)
        result = run([sys.executable, "-c", PEAK, str(path)], clean_env())
        status, peak_kib = map(int, result.stdout.split())
        assert (status, result.stderr) == (0, "")
        peaks.append(peak_kib * 1024)
    per_instruction = (peaks[1] - peaks[0]) / (large - small)
    assert per_instruction <= CHECK_BYTES_PER_INSTRUCTION, (
        f"check took {per_instruction:.0f} bytes an instruction: peaks {peaks}")
