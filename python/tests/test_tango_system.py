"""The device server in a Tango control system as a lab runs one: servers
registered in a MariaDB-backed Tango database with tango_admin, their
devices' properties set there, found by name through TANGO_HOST by
``qvx17 run --device``, two cards' servers in one database, and the lab's
access control (TangoAccessControl) refusing a read-only user while an
operator drives the board.

The read-only user is ``nobody``: its client runs in a user namespace that
maps this process's uid to 65534, which the Tango client library names by
its passwd entry (the access control judges that name, not $USER).

These tests need PyTango, MariaDB and tango-db; without them they fail,
naming the packages.
"""

from __future__ import annotations

import os
import pwd
import shutil
import subprocess
import sys

import pytest

from conftest import DEMO, clean_env, qvx17

try:
    import tango
except ImportError as missing:  # every test fails, none is skipped
    pytest.fail(f"the Tango tests need PyTango: install python3-tango ({missing})",
                pytrace=False)

from tango_servers import STARTUP_SECONDS, start  # noqa: E402

READER = "nobody"
READER_UID = 65534
OPERATOR = pwd.getpwuid(os.getuid()).pw_name
# The commands a read-only user may still call: they change nothing.
ALLOWED = ["ReadStatus", "Check", "CheckFile"]


def as_reader(command: list[str]) -> list[str]:
    """``command`` run as the read-only user: in a user namespace where
    this process's uid is nobody's (no privilege needed)."""
    unshare = shutil.which("unshare")
    assert unshare, "the access control tests need unshare (Debian: util-linux)"
    return [unshare, "--user", f"--map-user={READER_UID}", *command]


def reader_works(env: dict[str, str]) -> None:
    done = subprocess.run(as_reader(["id", "-un"]), env=env, capture_output=True, text=True,
                          timeout=STARTUP_SECONDS)
    assert (done.returncode, done.stdout) == (0, f"{READER}\n"), (
        f"a user namespace for the read-only user: {done.stderr.strip()}")


def snippet(code: str, env: dict[str, str], *, reader: bool) -> subprocess.CompletedProcess[str]:
    command = [sys.executable, "-c", code]
    return subprocess.run(as_reader(command) if reader else command, env=env, cwd="/",
                          capture_output=True, text=True, timeout=STARTUP_SECONDS)


def test_servers_registered_by_name_are_found_through_tango_host(
        tmp_path, servers, tango_system, kq5_trace):
    # Two cards, each with a server of its own in the one database; the
    # card a device drives is its Card property, set in the database.
    traces = {card: tmp_path / f"trace{card}.txt" for card in (1, 2)}
    first, second = (start(servers, tmp_path / f"card{card}",
                           clean_env(QVSIM_CARDS="2", QVSIM_TRACE=traces[card]),
                           {f"lab/timing/{card}": {"Card": card}}) for card in (1, 2))
    database = tango_system.database()
    assert set(database.get_device_name(first.name, "QVX17Board")) == {"lab/timing/1"}
    assert list(database.get_device_property("lab/timing/2", "Card")["Card"]) == ["2"]

    # A lab's client knows the database and the device's name, nothing else.
    client = tango_system.env(clean_env())
    for card in (2, 1):
        result = qvx17("run", "--device", f"lab/timing/{card}", DEMO, env=client)
        assert (result.returncode, result.stdout, result.stderr) == (0, "status: 0\n", "")
        # The simulator's trace names the card written: each server its own.
        written = [line for line in traces[card].read_text().splitlines() if "<-" in line]
        assert written == [f"{card} {line.split(' ', 1)[1]}" for line in kq5_trace.writes]
    # The devices' state is found by name through the database too.
    answered = subprocess.run(
        [sys.executable, "-c", "import tango; print(tango.DeviceProxy('lab/timing/1').state())"],
        env=client, capture_output=True, text=True, timeout=STARTUP_SECONDS)
    assert answered.stdout == "RUNNING\n", answered.stderr
    assert second.stop() == 0 and first.stop() == 0


def test_a_device_of_no_running_server_is_one_line(tmp_path, servers, tango_system):
    server = start(servers, tmp_path, clean_env(), {"lab/timing/gone": {}})
    assert server.stop() == 0
    result = qvx17("run", "--device", "lab/timing/gone", DEMO, env=tango_system.env(clean_env()))
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr.startswith("qvx17: lab/timing/gone: "), result.stderr
    assert result.stderr.count("\n") == 1, result.stderr


@pytest.fixture(scope="module")
def access_control(tango_system):
    """The system's access control as a lab sets it up: everyone may read
    everything, the operator (this process's user, which also runs the
    servers) may write, and QVX17Board's commands that change nothing are
    open to readers."""
    tango_system.start_access_control()
    control = tango.DeviceProxy(f"tango://{tango_system.host}/sys/access_control/1")
    control.RemoveDeviceForUser(["*", "*/*/*", "write"])
    control.AddDeviceForUser(["*", "*/*/*", "read"])
    control.AddDeviceForUser([OPERATOR, "*/*/*", "write"])
    control.AddAddressForUser([OPERATOR, "*.*.*.*"])
    tango_system.database().put_class_property("QVX17Board", {"AllowedAccessCmd": ALLOWED})
    return control


def test_a_read_only_user_reads_and_checks_but_drives_nothing(
        tmp_path, servers, tango_system, access_control, kq5_trace):
    trace = tmp_path / "trace.txt"
    server = start(servers, tmp_path / "server", clean_env(QVSIM_TRACE=trace),
                   {"lab/timing/ro": {}})
    env = tango_system.env(clean_env())
    reader_works(env)
    text = DEMO.read_text()

    # Through PyTango, as a GUI or script of the reader's: every command
    # that drives the board is refused by the client library, reads and
    # the commands that change nothing work, and the board saw nothing.
    code = f"""
import tango
board = tango.DeviceProxy("lab/timing/ro")
print(board.get_access_control())
print(board.state(), board.Card)
print(board.ReadStatus())
for command, argument in (("Run", {text!r}), ("Start", None), ("Halt", None), ("Init", None)):
    try:
        board.command_inout(command, argument) if argument else board.command_inout(command)
        print(command, "done")
    except tango.DevFailed as failure:
        print(command, failure.args[0].reason)
print(board.Check({text!r})[0])
print(board.state())
"""
    refused = snippet(code, env, reader=True)
    assert refused.returncode == 0, refused.stderr
    assert refused.stdout.splitlines() == [
        "ACCESS_READ", "ON 1", "0",
        "Run API_ReadOnlyMode", "Start API_ReadOnlyMode", "Halt API_ReadOnlyMode",
        "Init API_ReadOnlyMode", "0x340 <- 0x00", "ON"]
    assert not trace.exists() or "<-" not in trace.read_text()

    # The command line as the reader: one line, exit 2, nothing written.
    result = subprocess.run(as_reader([*qvx17_command(), "run", "--device", "lab/timing/ro",
                                       str(DEMO)]),
                            env=env, cwd="/", capture_output=True, text=True,
                            timeout=STARTUP_SECONDS)
    assert (result.returncode, result.stdout, result.stderr) == (
        2, "", f"qvx17: lab/timing/ro: the Tango access control lets user {READER} only read "
               "this device\n")
    assert not trace.exists() or "<-" not in trace.read_text()

    # The operator's run goes through: the demonstration's writes.
    result = qvx17("run", "--device", "lab/timing/ro", DEMO, env=env)
    assert (result.returncode, result.stdout, result.stderr) == (0, "status: 0\n", "")
    written = [line for line in trace.read_text().splitlines() if "<-" in line]
    assert written == kq5_trace.writes
    # And the device's own Run, from the operator's client.
    assert tango.DeviceProxy(server.url("lab/timing/ro")).Run(text) == 0
    written = [line for line in trace.read_text().splitlines() if "<-" in line]
    assert written == kq5_trace.writes * 2
    assert server.stop() == 0


def test_a_server_whose_user_may_not_write_the_database_does_not_start(
        tmp_path, tango_system, access_control):
    # The server exports its devices into the database: a user with read
    # access only is refused that, and the server ends at once.
    tango_system.add_server("QVX17Board/ro", "QVX17Board", ["lab/timing/nowrite"])
    env = tango_system.env(clean_env())
    done = subprocess.run(as_reader([sys.executable, "-m", "qvx17.tango", "ro", "-ORBendPoint",
                                     "giop:tcp:127.0.0.1:0"]),
                          env=env, cwd="/", capture_output=True, text=True,
                          timeout=STARTUP_SECONDS)
    assert done.returncode != 0
    assert "not authorized" in done.stdout + done.stderr, done.stdout + done.stderr
    tango_system.delete_server("QVX17Board/ro")


def qvx17_command() -> list[str]:
    return [sys.executable, "-m", "qvx17"]
