"""``python3 -m qvx17 run`` on the simulated board: the demonstration against
kq5_test, the Python model (``check``) against the library on a program that
uses every field, the exit codes, the card choice, and finding the
libraries."""

import signal
import shutil
import subprocess
import sys
import time

import pytest

from conftest import (
    DEMO,
    LIBRARY_DIR,
    PYTHON_DIR,
    TIMEOUT,
    UNWRITABLE,
    as_trace,
    clean_env,
    cmake_install,
    parse_check,
    qvx17,
    qvx17_writing_to,
    run,
)


def test_the_demonstration_makes_kq5_tests_writes(trace, kq5_trace):
    result = qvx17("run", DEMO, env=clean_env(QVSIM_TRACE=trace.path))
    assert (result.returncode, result.stdout, result.stderr) == (0, "status: 0\n", "")
    assert len(trace.writes) == 77
    # The writes and the board state left behind, line for line.
    assert trace.lines() == kq5_trace.lines()
    check = qvx17("check", DEMO, env=clean_env())
    assert as_trace(parse_check(check.stdout)) == trace.writes


# A program with every field at work: an odd clock; frequencies that are
# negative, equal to or beyond the clock (they wrap), tiny, an integer, and
# one whose quotient leaves the 64-bit range; phases wrapping both ways and
# beyond the 64-bit range; every opcode, the biased operands at both ends of
# their range, labels, every selector and flag, and lengths at both ends of
# the cycle count at this clock.
VARIED = """
clock_mhz = 123.456
frequencies_mhz = [6.25, -6.25, 123.456, 200.5, 61.728, 0.001, -0.001, 1e-9, 3, 1e12]
phase_bank_1_deg = [0, 1, 89.999, 90, 359.99999, 360, 450, -90, -0.5, 1e11, 1e12, 720.25]
phase_bank_2_deg = [180, 270, -180, 1e-7, 12345.678]

[[instruction]]
label = "top"
sel_a = 15
sel_b = 7
flag_b = 0
sel_c = 9
flag_c = 0
flags = 0x3FF
length = 40.51

[[instruction]]
opcode = 1
operand = 0xFFFFF
flags = 0x155
length = 34789000000

[[instruction]]
label = "two"
opcode = 2
operand = 1
sel_c = 15
length = 1000

[[instruction]]
opcode = 2
operand = 0x100000
flag_c = 0
length = 1234.5678

[[instruction]]
opcode = 3
operand = "two"
sel_a = 3
length = 99.99

[[instruction]]
opcode = 4
operand = 12345
flag_b = 0
length = 1e6

[[instruction]]
opcode = 5
operand = "top"
length = 777

[[instruction]]
opcode = 6
operand = "two"
sel_b = 15
length = 2000

[[instruction]]
opcode = 7
operand = 2
length = 3e9

[[instruction]]
opcode = 7
operand = 0x100001
flags = 1
length = 60

[[instruction]]
opcode = 7
operand = "two"
length = 61

[[instruction]]
opcode = 8
operand = 0
flags = 0x200
length = 5e4
"""


@pytest.mark.parametrize(
    "port_base, run, state",
    [
        ("0x300", "true", "running"),
        # Register 2 is port 0; the board takes the low 4 bits of a port as
        # the register, so it receives the bytes but decodes none of them.
        ("0xFFFE", "true", "halted"),
        ("-2", "false", "halted"),  # the same ports: the low 16 bits of base + n
        ("0x340", "false", "halted"),
    ],
)
def test_check_is_what_the_library_writes(tmp_path, trace, port_base, run, state):
    path = tmp_path / "varied.toml"
    path.write_text(f"port_base = {port_base}\nrun = {run}\n" + VARIED)
    check = qvx17("check", path, env=clean_env())
    assert (check.returncode, check.stderr) == (0, "")
    expected = parse_check(check.stdout)
    assert len(expected) == 4 + 10 * 4 + 4 + 12 * 4 + 4 + 5 * 4 + 4 + 12 * 10 + 1 + (
        6 if run == "true" else 0
    )
    result = qvx17("run", path, env=clean_env(QVSIM_TRACE=trace.path))
    assert (result.returncode, result.stdout, result.stderr) == (0, "status: 0\n", "")
    assert trace.writes == as_trace(expected)
    assert trace.notes[-1] == f"# card 1 {state}"


NOT_ACKNOWLEDGED = (
    "the board did not acknowledge a port write (code -2): it may have missed a byte, so "
    "load it again from the start"
)
NO_BOARD = "no board is held (code -1): Init found none, or the board was let go"
RELEASE_FAILED = (
    "letting the board go failed (code -2): the driver did not confirm the release, so the "
    "card may still be locked"
)


@pytest.mark.parametrize(
    "settings, exit_status, stdout, stderr",
    [
        ({}, 0, "status: 0\n", ""),
        ({"QVSIM_ACK": "never"}, 1, "status: -2\n", f"qvx17: open_load: {NOT_ACKNOWLEDGED}\n"),
        # The first poll of the fifth port write fails: the first frequency's
        # first byte. Nothing more is sent, and the board is not started.
        ({"QVSIM_SPACE0": "io", "QVSIM_FAIL": "transfer:40"}, 1, "status: -2\n",
         f"qvx17: put_frequency: {NOT_ACKNOWLEDGED}\n"),
        ({"QVSIM_CARDS": "0"}, 2, "No cards found.\n", f"qvx17: {NO_BOARD}\n"),
        ({"QVSIM_DRIVER": "absent"}, 2, "Failed opening WinDriver device\n",
         f"qvx17: {NO_BOARD}\n"),
        # Neither way of letting the card go is confirmed.
        ({"QVSIM_FAIL": "unregister:1,close:3"}, 3, "status: 0\n", f"qvx17: {RELEASE_FAILED}\n"),
    ],
)
def test_exit_status(trace, settings, exit_status, stdout, stderr):
    result = qvx17("run", DEMO, env=clean_env(QVSIM_TRACE=trace.path, **settings))
    assert (result.returncode, result.stdout, result.stderr) == (exit_status, stdout, stderr)


# The lines of standard error; None stands for the one saying that standard
# output could not be written, which takes the place of the status line.
@pytest.mark.parametrize(
    "stdout, settings, exit_status, stderr, state",
    [
        ("closed", {}, 4, [None], "running"),
        ("/dev/full", {}, 4, [None], "running"),
        ("a closed pipe", {}, 4, [None], "running"),
        # The library prints the cards it found through C's stdio, to the
        # same standard output.
        ("a closed pipe", {"QVSIM_CARDS": 3, "QVX17_CARD": 2}, 4, [None], "running"),
        # A failure of the board's is the exit status, not hidden by the
        # output's; the board is let go all the same.
        ("/dev/full", {"QVSIM_ACK": "never"}, 1, [f"open_load: {NOT_ACKNOWLEDGED}", None],
         "halted"),
        ("closed", {"QVSIM_FAIL": "unregister:1,close:3"}, 3, [None, RELEASE_FAILED], None),
    ],
)
def test_standard_output_that_cannot_be_written(trace, stdout, settings, exit_status, stderr,
                                                state):
    env = clean_env(QVSIM_TRACE=trace.path, **settings)
    result = qvx17_writing_to(stdout, "run", DEMO, env=env)
    lost = f"standard output could not be written: {UNWRITABLE[stdout]}"
    assert result.returncode == exit_status
    assert result.stderr.splitlines() == [f"qvx17: {line or lost}" for line in stderr]
    if state is not None:
        # Loaded, then let go as ever: the simulator describes a board when
        # its card is released.
        card = settings.get("QVX17_CARD", 1)
        assert trace.notes[0] == f"# card {card} released"
        assert trace.notes[-1] == f"# card {card} {state}"


def _sigint_default():
    # A child started with SIGINT ignored (a shell's background job) keeps it
    # ignored; the user's Ctrl-C reaches a command that takes it.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


@pytest.mark.parametrize("command", ["run", "check"])
def test_ctrl_c(tmp_path, trace, command):
    # Ctrl-C in the middle: for run, once the card is held and the load has
    # begun (the trace holds its first writes); for check, while the file is
    # read (the pipe that it reads from has taken most of a megabyte).
    program = tmp_path / "program.toml"
    program.write_text("clock_mhz = 100\nfrequencies_mhz = [" + "6.25, " * 300000 + "]\n")
    path = program if command == "run" else "/dev/stdin"
    process = subprocess.Popen(
        [sys.executable, "-m", "qvx17", command, str(path)], cwd="/",
        env=clean_env(QVSIM_TRACE=trace.path), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True, preexec_fn=_sigint_default)
    try:
        if command == "run":
            deadline = time.monotonic() + TIMEOUT
            while not (trace.exists and trace.path.stat().st_size) and process.poll() is None:
                assert time.monotonic() < deadline
                time.sleep(0.01)
        else:
            process.stdin.write("# a comment\n" * 80000)
            process.stdin.flush()
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=TIMEOUT)
    finally:
        process.kill()
        process.wait()
    assert (process.returncode, stdout, stderr) == (130, "", "qvx17: interrupted\n")
    if command == "run":
        # Let go, before the start: the simulator describes a board when its
        # card is released.
        assert trace.notes[0] == "# card 1 released"
        assert trace.notes[-1] == "# card 1 halted"


def test_a_failed_write_stops_the_load(trace, kq5_trace):
    result = qvx17(
        "run", DEMO, env=clean_env(QVSIM_TRACE=trace.path, QVSIM_SPACE0="io",
                                   QVSIM_FAIL="transfer:40")
    )
    assert result.returncode == 1
    # The open of the frequencies and the byte whose poll failed reached the
    # board; nothing after it was sent.
    assert trace.writes == kq5_trace.writes[:5]
    assert trace.notes[-1] == "# card 1 halted"


@pytest.mark.parametrize(
    "settings, args, stdin, stdout, exit_status, card",
    [
        ({"QVX17_CARD": "2"}, [], "", "Found 3 matching PCI cards\nstatus: 0\n", 0, 2),
        ({}, ["--card", "3"], "", "Found 3 matching PCI cards\nstatus: 0\n", 0, 3),
        ({"QVX17_CARD": "1"}, ["--card", "3"], "", "Found 3 matching PCI cards\nstatus: 0\n", 0, 3),
        # The prompt, answered on standard input: the library's lines come
        # out before Python's.
        ({}, [], "2\n", "Found 3 matching PCI cards\nSelect card (1-3): status: 0\n", 0, 2),
        ({}, ["--card", "4"], "", "Found 3 matching PCI cards\nChoice out of range\n", 2, None),
        ({}, ["--card", "0"], "", "Found 3 matching PCI cards\nChoice out of range\n", 2, None),
    ],
)
def test_the_card_choice(trace, settings, args, stdin, stdout, exit_status, card):
    env = clean_env(QVSIM_TRACE=trace.path, QVSIM_CARDS=3, **settings)
    result = qvx17("run", *args, DEMO, env=env, stdin=stdin)
    assert (result.returncode, result.stdout) == (exit_status, stdout)
    if card is None:
        assert trace.writes == []
        assert result.stderr == f"qvx17: {NO_BOARD}\n"
    else:
        assert len(trace.writes) == 77
        assert {line.split()[0] for line in trace.writes} == {str(card)}


def copy_package(root):
    """The package alone, outside any source tree."""
    shutil.copytree(
        PYTHON_DIR / "qvx17", root / "qvx17", ignore=shutil.ignore_patterns("__pycache__")
    )
    return root


def fake_source_tree(root, with_build):
    """A source tree around a copy of the package, its build/lib this build's
    libraries or missing."""
    copy_package(root / "python")
    (root / "CMakeLists.txt").write_text("")
    if with_build:
        (root / "build").mkdir()
        (root / "build" / "lib").symlink_to(LIBRARY_DIR)
    return root


# The last place looked in, the system loader's path, is the machine's own:
# where the project's Debian packages are installed, it has both libraries,
# and no setting of a process takes them off it. A test that needs them
# missing there runs the command through this launcher: the same interpreter
# and package, with ctypes answering a load of either library by its soname
# alone (the loader's path, and only that) as the loader answers on a
# machine without them; a load by a path, as from the first two places, is
# ctypes' own.
SYSTEM_LIBRARIES_MISSING = """
import ctypes, runpy
load = ctypes.CDLL.__init__
def without_system_libraries(self, name, *args, **kwargs):
    if name in ("libQVX17HW.so.1", "libqvboard.so.1"):
        raise OSError(f"{name}: cannot open shared object file: No such file or directory")
    load(self, name, *args, **kwargs)
ctypes.CDLL.__init__ = without_system_libraries
runpy.run_module("qvx17", run_name="__main__", alter_sys=True)
"""


def qvx17_without_system_libraries(*args, env):
    """``python3 -m qvx17 ARGS`` where the system loader's path has neither
    library: as qvx17() where it has none, else through the launcher above."""
    system = run([sys.executable, "-c", "import ctypes; ctypes.CDLL('libQVX17HW.so.1')"], env)
    if system.returncode != 0:
        return qvx17(*args, env=env)
    return run([sys.executable, "-c", SYSTEM_LIBRARIES_MISSING, *map(str, args)], env)


def test_missing_libraries_name_every_place_looked_in(tmp_path, trace):
    tree = fake_source_tree(tmp_path / "src", with_build=False)
    nowhere = tmp_path / "nowhere"
    env = clean_env(QVSIM_TRACE=trace.path, QVX17_LIBRARY_DIR=nowhere,
                    PYTHONPATH=tree / "python", LD_LIBRARY_PATH=None)
    result = qvx17_without_system_libraries("run", DEMO, env=env)
    build = tree / "build" / "lib"
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == (
        "qvx17: cannot load libQVX17HW.so.1 and libqvboard.so.1; looked in "
        f"QVX17_LIBRARY_DIR={nowhere} (no {nowhere}/libQVX17HW.so.1 and no "
        f"{nowhere}/libqvboard.so.1); "
        f"the build tree {build} (no {build}/libQVX17HW.so.1 and no {build}/libqvboard.so.1); "
        "the system loader's path (libQVX17HW.so.1: cannot open shared object file: No such "
        "file or directory)\n"
    )
    assert not trace.exists
    # check needs no library.
    check = qvx17("check", DEMO, env=env)
    assert (check.returncode, len(check.stdout.splitlines())) == (0, 77)


@pytest.mark.parametrize("library_dir", [None, "empty"])
def test_the_build_tree_is_looked_in_after_the_setting(tmp_path, trace, library_dir):
    tree = fake_source_tree(tmp_path / "src", with_build=True)
    if library_dir:
        library_dir = tmp_path / library_dir
        library_dir.mkdir()
    env = clean_env(QVSIM_TRACE=trace.path, QVX17_LIBRARY_DIR=library_dir,
                    PYTHONPATH=tree / "python", LD_LIBRARY_PATH=None)
    result = qvx17("run", DEMO, env=env)
    assert (result.returncode, result.stdout, result.stderr) == (0, "status: 0\n", "")
    assert len(trace.writes) == 77


def test_an_installed_tree(tmp_path, trace, kq5_trace):
    prefix = cmake_install(tmp_path / "prefix")
    env = clean_env(QVSIM_TRACE=trace.path, QVX17_LIBRARY_DIR=prefix / "lib",
                    PYTHONPATH=prefix / "lib" / "python3" / "dist-packages", LD_LIBRARY_PATH=None)
    result = qvx17("run", DEMO, env=env)
    assert (result.returncode, result.stdout, result.stderr) == (0, "status: 0\n", "")
    assert trace.lines() == kq5_trace.lines()

