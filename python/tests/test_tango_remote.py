"""The remote side of the Tango device: qvx17.tango.RemoteBoard against
Board, and the exit statuses of ``qvx17 run --device`` that tell the board
from the network, against real servers on the loopback interface.

A script runs on a remote board by changing the line that makes its board:
the same output, the same exceptions with the same messages, and the same
port writes in the same order in the simulated board's trace.

These tests need PyTango (Debian: python3-tango) in the interpreter that
runs them; without it they fail, they are not skipped.
"""

from __future__ import annotations

import os
import pwd
import signal
import time

import pytest

from conftest import DEMO, EXAMPLES, Trace, clean_env, qvx17 as qvx17_command, snippet

try:
    import tango
except ImportError as missing:  # every test fails, none is skipped
    pytest.fail(f"the Tango tests need PyTango: install python3-tango ({missing})",
                pytrace=False)

import qvx17  # noqa: E402  (after PyTango's check)
from qvx17 import program as program_files  # noqa: E402
from qvx17.tango import RemoteBoard, client, wire  # noqa: E402

from tango_servers import DEVICE, free_port, start  # noqa: E402

LOCAL = "qvx17.Board()"


def remote(url: str) -> str:
    return f"qvx17.tango.RemoteBoard({url!r})"


def run_script(code: str, board: str, env: dict[str, str]):
    """``code`` with its board made by ``board``, in an interpreter of its own."""
    result = snippet("import qvx17\nimport qvx17.tango\n" + code.replace(LOCAL, board), env)
    assert result.stderr == "", result.stderr
    return result.stdout


# A program of a few thousand instructions in which every field varies, as
# an InstructionArray, after a port base and a clock of its own: loaded and
# run, with the indexes the load gave.
BIGGER = """\
count = 3000
n = range(count)
program = qvx17.InstructionArray(
    sel_a=[i % 16 for i in n], sel_b=[(i >> 4) % 16 for i in n], flag_b=[i % 2 for i in n],
    sel_c=[(i >> 8) % 16 for i in n], flag_c=[(i >> 1) % 2 for i in n],
    flags=[i % 0x400 for i in n], opcode=[i % 6 for i in n], operand=[i % 0x1000 for i in n],
    length=[100.0 + 12.5 * (i % 50) for i in n])
with qvx17.Board() as board:
    board.use_port_base(0x343)  # the registers three up, as the board sees them
    board.define_clock(80.0)
    board.load_frequencies([1.0 + i / 7 for i in range(40)])
    board.load_phases(2, [i * 11.25 for i in range(32)])
    loaded = board.load_program(program)
    board.close_load()
    board.run()
    board.halt()
    print(len(loaded), loaded[0].index, loaded[count - 1].index, board.status())
"""


@pytest.mark.parametrize("script", ["the demonstration", "a bigger program"])
def test_a_script_makes_the_same_writes_on_a_remote_board_as_on_a_local_one(
        script, tmp_path, servers, kq5_trace):
    code = (EXAMPLES / "demo.py").read_text() if script == "the demonstration" else BIGGER
    local = Trace(tmp_path / "local.txt")
    expected = run_script(code, LOCAL, clean_env(QVSIM_TRACE=local.path))
    assert expected.endswith("0\n") and local.writes

    trace = Trace(tmp_path / "remote.txt")
    server = start(servers, tmp_path / "server", clean_env(QVSIM_TRACE=trace.path))
    assert run_script(code, remote(server.url()), clean_env()) == expected
    assert trace.writes == local.writes
    if script == "the demonstration":
        assert trace.writes == kq5_trace.writes


# Calls that Board refuses before any write, each with its exception, its
# message and what it names; a RemoteBoard refuses them alike and sends
# nothing.
BAD_CALLS = [
    "board.use_port_base(2 ** 40)",
    "board.use_port_base('0x340')",
    "board.define_clock('fast')",
    "board.load_frequencies([6.25, 'x'])",
    "board.load_frequencies(6.25)",
    "board.load_phases(3, [0.0])",
    "board.load_phases(1, {0.0, 90.0})",
    "board.load_program([dict(length=-1.0)])",
    "board.load_program([dict(sel_a=16, length=100.0)])",
    "board.load_program([dict(length=100.0), dict(operand='nowhere', length=100.0)])",
    "board.load_program([dict(length=1e12)])",
    "board.load_program([dict(sel_a=1.5, length=100.0)])",
    "board.load_program([dict(length=100.0, colour=1)])",
    "board.load_program('abc')",
]
ATTEMPTS = """\
with qvx17.Board() as board:
    board.define_clock(100.0)
    for call in CALLS:
        try:
            eval(call)
            print("no exception")
        except qvx17.Error as error:
            print(type(error).__name__, repr(str(error)), getattr(error, "argument", None),
                  getattr(error, "position", None), getattr(error, "operation", None),
                  getattr(error, "stopped_at", None), error.code)
    print(board.status())
"""


def test_a_remote_board_refuses_what_board_refuses_with_the_same_exceptions(
        tmp_path, servers):
    code = ATTEMPTS.replace("CALLS", repr(BAD_CALLS))
    local = Trace(tmp_path / "local.txt")
    expected = run_script(code, LOCAL, clean_env(QVSIM_TRACE=local.path))
    assert expected.count("\n") == len(BAD_CALLS) + 1 and "no exception" not in expected
    trace = Trace(tmp_path / "remote.txt")
    server = start(servers, tmp_path / "server", clean_env(QVSIM_TRACE=trace.path))
    assert run_script(code, remote(server.url()), clean_env()) == expected
    assert trace.writes == local.writes  # the clock alone: nothing refused was sent


# Calls whose first port write the board does not acknowledge: the device's
# failure raised as Board raises it, and the status after it.
UNACKNOWLEDGED = [
    "board.load_frequencies([6.25])",
    "board.load_program([dict(length=100.0)])",
    "board.run()",
]


def test_the_devices_failures_are_boards_exceptions(tmp_path, servers):
    code = ATTEMPTS.replace("CALLS", repr(UNACKNOWLEDGED))
    expected = run_script(code, LOCAL, clean_env(QVSIM_ACK="never"))
    assert expected.count("NotAcknowledgedError") == len(UNACKNOWLEDGED)
    assert expected.endswith("\n-2\n")
    server = start(servers, tmp_path, clean_env(QVSIM_ACK="never"))
    assert run_script(code, remote(server.url()), clean_env()) == expected

    # Now in FAULT: a RemoteBoard is not opened on it, with its Status said.
    with pytest.raises(qvx17.RemoteError) as refused:
        RemoteBoard(server.url()).open()
    assert str(refused.value) == (
        f"{server.url()}: the device is in FAULT: RunOperations: run: the board did not "
        "acknowledge a port write (code -2): it may have missed a byte, so load it again from "
        "the start")


def test_a_remote_board_not_open_holds_no_board(tmp_path, servers):
    server = start(servers, tmp_path, clean_env())
    board = RemoteBoard(server.url())
    assert (board.is_open, board.status()) == (False, -1)
    with pytest.raises(qvx17.NoBoardError, match="^run: no board is held"):
        board.run()
    with board:
        assert (board.is_open, board.status()) == (True, 0)
        board.define_clock(10.0)
    assert board.status() == -1
    # Another, opened later, checks loads at the board's clock, not at the
    # library's first 127 MHz: 10^11 ns are too many cycles at 127 MHz.
    with RemoteBoard(server.url()) as other:
        assert other.load_program([dict(length=1e11)])[0].index == 0
    unreached = RemoteBoard(f"tango://127.0.0.1:{free_port()}/{DEVICE}#dbase=no")
    with pytest.raises(qvx17.RemoteError, match="the device cannot be reached: nothing listens"):
        unreached.open()


# Tango's own failures in the middle of a run, after the device answered the
# first calls: its server stopped (SIGSTOP), so that no reply comes within
# the client's timeout, or killed, so that the connection is lost. The
# command line says what happened, naming the device, and exits 2; a
# RemoteBoard raises RemoteError with the same sentence. Nothing was written.
TANGO_FAILURES = {
    signal.SIGSTOP: "no reply within 1000 ms: ",
    signal.SIGKILL: "the connection to the device failed: ",
}


@pytest.mark.parametrize("stop", TANGO_FAILURES, ids=lambda s: s.name)
@pytest.mark.parametrize("side", ["run --device", "RemoteBoard"])
def test_tangos_own_failures_are_exit_status_2_and_one_line(stop, side, tmp_path, servers):
    trace = Trace(tmp_path / "trace.txt")
    server = start(servers, tmp_path / "server", clean_env(QVSIM_TRACE=trace.path))
    url = server.url()
    said: list[str] = []
    if side == "run --device":
        device = tango.DeviceProxy(url)
        assert device.state() == tango.DevState.ON
        device.set_timeout_millis(1000)
        os.kill(server.process.pid, stop)
        values = client.numbers_of(program_files.from_bytes(DEMO.read_bytes(), str(DEMO)))
        status = client.run_numbers(tango, device, url, values, said.append, said.append)
        assert status == 2
    else:
        board = RemoteBoard(url, timeout_ms=1000)
        board.open()
        os.kill(server.process.pid, stop)
        with pytest.raises(qvx17.RemoteError) as raised:
            board.define_clock(100.0)
        said.append(str(raised.value))
    assert len(said) == 1 and said[0].startswith(f"{url}: {TANGO_FAILURES[stop]}"), said
    server.kill()
    assert trace.writes == []


# What Tango's client library says when it refuses or fails a call, as
# DevFailed errors (reason, description) in their order, and the line each
# gives; the device's own reasons are the board's and keep their sentence.
# A read-only user is refused for real in test_tango_system.py, through a
# database with an access control service; a locked device needs a
# database too. The access control judges the user of the process's uid.
REFUSALS = [
    ([("API_ReadOnlyMode", "Command RunOperations on device lab/timing/1 is not authorized")],
     f"lab/timing/1: the Tango access control lets user {pwd.getpwuid(os.getuid()).pw_name} "
     "only read this device"),
    ([("API_DeviceLocked", "Device lab/timing/1 is locked by another client")],
     "lab/timing/1: Tango refused the call: Device lab/timing/1 is locked by another client"),
    ([("API_DeviceNotExported", "Device lab/timing/1 is not exported (hint: ...)")],
     "lab/timing/1: the device is not exported (no server serves it): Device lab/timing/1 is "
     "not exported (hint: ...)"),
    ([("API_CorbaException", "TRANSIENT CORBA system exception: TRANSIENT_ConnectFailed"),
      ("API_CommandFailed", "Failed to execute command_inout on device lab/timing/1")],
     "lab/timing/1: the connection to the device failed: TRANSIENT CORBA system exception: "
     "TRANSIENT_ConnectFailed"),
    ([("API_CommandNotFound", "Command RunOperations not found")],
     "lab/timing/1: Tango failed the call: Command RunOperations not found"),
    ([(wire.BUSY, "a load is under way")], "lab/timing/1: the device is busy: a load is under way"),
    ([(wire.NOT_ACKNOWLEDGED, "open_load: ...")], None),
]


@pytest.mark.parametrize("errors,line", REFUSALS, ids=[r[0][0][0] for r in REFUSALS])
def test_tangos_reasons_give_their_line(errors, line):
    made = []
    for reason, desc in errors:
        error = tango.DevError()
        error.reason, error.desc, error.origin = reason, desc, "test"
        made.append(error)
    assert client.tango_failure("lab/timing/1", tango.DevFailed(*made)) == line


def test_a_device_held_by_another_clients_load_is_exit_status_2(tmp_path, servers):
    # The trace is a pipe that the test reads only until the first load's
    # first write: the board then waits on it, as on an acknowledge that is
    # slow to come, and the load lasts as long as the test.
    pipe = tmp_path / "trace"
    os.mkfifo(pipe)
    reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
    try:
        server = start(servers, tmp_path / "server", clean_env(QVSIM_TRACE=pipe))
        url = server.url()
        text = "clock_mhz = 100.0\n" + "[[instruction]]\nlength = 1000\n" * 20_000
        server.proxy().command_inout_asynch("RunFile", text.encode())
        seen = b""
        while b"<-" not in seen:
            try:
                seen += os.read(reader, 65536)
            except BlockingIOError:
                time.sleep(0.02)
        # The load holds the device: other clients' calls wait for it, up to
        # their timeout, and are told so in one line.
        result = qvx17_command("run", "--device", url, DEMO, env=clean_env())
        assert (result.returncode, result.stdout) == (2, "")
        assert result.stderr.startswith(f"qvx17: {url}: ") and result.stderr.count("\n") == 1, (
            result.stderr)
        with pytest.raises(qvx17.RemoteError) as raised:
            RemoteBoard(url, timeout_ms=1000).open()
        assert str(raised.value).startswith(f"{url}: "), str(raised.value)
    finally:
        os.close(reader)


# Instructions as numbers, as the device reads them (nine values each): NumPy
# checks and packs them a column at a time, and must take what the plain way
# takes, with the same records, and leave it what it refuses, for its
# sentence. Each case is a table of rows.
VALID = [0, 1, 0, 2, 1, 0x3FF, 8, 0xFFFFF, 1e9]
ROWS = {
    "valid": [VALID, [15, 15, 1, 15, 0, 0, 0, 2, 100.0], [-0.0, 0, 1, 0, 1, 0, 6, 3, 20.5]],
    "operands that their opcode decides": [[0, 0, 1, 0, 1, 0, 2, 1, 100.0],
                                          [0, 0, 1, 0, 1, 0, 0, 0, 100.0]],
    "an operand below its opcode's bias": [VALID, [0, 0, 1, 0, 1, 0, 7, 1, 100.0]],
    "a fraction": [VALID, [0, 0, 1, 0, 1, 0.5, 0, 2, 100.0]],
    "beyond a C int": [[0, 0, 1, 0, 1, 0, 0, 2**32 + 5, 100.0]],
    "a selector of 16": [[16, 0, 1, 0, 1, 0, 0, 2, 100.0]],
    "a flag of -1": [[0, 0, -1, 0, 1, 0, 0, 2, 100.0]],
    "an opcode of 9": [[0, 0, 1, 0, 1, 0, 9, 2, 100.0]],
    "NaN": [[0, float("nan"), 1, 0, 1, 0, 0, 2, 100.0]],
    "an infinite length": [[0, 0, 1, 0, 1, 0, 0, 2, float("inf")]],
}


@pytest.mark.parametrize("case", ROWS)
def test_numpy_reads_instructions_as_the_plain_way_does(case, monkeypatch):
    import numpy

    from qvx17.tango import numbers

    rows = ROWS[case]
    data = numpy.array([float(wire.OP_PROGRAM), 9.0 * len(rows)] + [float(v) for row in rows
                                                                      for v in row])

    def read() -> tuple[str, object]:
        try:
            (operation,) = numbers.read(data)
        except qvx17.ProgramError as error:
            return "refused", str(error)
        return "read", bytes(operation.argument._records)

    at_once = read()
    # The valid rows are NumPy's to read, not left to the plain way.
    packed = numbers._instructions_at_once(numbers._doubles(data), 2, len(rows))
    assert (packed is not None) == (case == "valid")
    monkeypatch.setattr(numbers, "_numpy", None)
    assert at_once == read()
    assert at_once[0] == ("read" if case in ("valid", "operands that their opcode decides")
                          else "refused")
