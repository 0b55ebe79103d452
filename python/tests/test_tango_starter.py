"""The Tango server as a lab's control system runs it from an install
(``cmake --install`` into a scratch prefix): Tango's Starter, driven as
Astor drives it, starts ``lib/tango/QVX17Board INSTANCE`` from its
StartDsPath, sees it running, and stops it; and a server started from the
installed unit's command line, as systemd starts it, is one that Starter
sees running too (and so starts no second one).

Starter knows a running Python server by the script the interpreter runs
(its command line in /proc), which is why QVX17Board is a script and not
``python3 -m qvx17.tango``.

These tests need PyTango (Debian: python3-tango) and Debian's Starter
(tango-starter) besides the session's Tango system; without them they fail,
they are not skipped.
"""

from __future__ import annotations

import os
import shlex
import signal
import subprocess
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any, TypeVar

import pytest

from conftest import DEMO, TIMEOUT, Trace, clean_env, cmake_install, run

try:
    import tango
except ImportError as missing:  # every test fails, none is skipped
    pytest.fail(f"the Tango tests need PyTango: install python3-tango ({missing})",
                pytrace=False)

from tango_system import Unavailable  # noqa: E402

SECONDS = 60
T = TypeVar("T")


def within(what: str, probe: Callable[[], T | None], explain: Callable[[], str]) -> T:
    """``probe()``'s first answer that is not None, asked until SECONDS have
    passed; then the test fails, saying ``what`` did not happen and
    ``explain()``."""
    deadline = time.monotonic() + SECONDS
    while True:
        answer = probe()
        if answer is not None:
            return answer
        if time.monotonic() > deadline:
            pytest.fail(f"{what} within {SECONDS} s:\n{explain()}")
        time.sleep(0.1)


def pids_running(executable: Path) -> list[int]:
    """The processes whose command line is ``INTERPRETER EXECUTABLE ...``,
    as Starter reads them from /proc."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            arguments = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if len(arguments) > 1 and arguments[1] == os.fsencode(executable):
            found.append(int(entry.name))
    return found


@dataclass
class Starter:
    system: Any
    device: str
    prefix: Path
    trace: Trace

    @property
    def host(self) -> str:
        return self.device.rsplit("/", 1)[1]

    @property
    def executable(self) -> Path:
        return self.prefix / "lib" / "tango" / "QVX17Board"

    def proxy(self) -> tango.DeviceProxy:
        return tango.DeviceProxy(f"tango://{self.system.host}/{self.device}")

    def register(self, instance: str, device: str) -> str:
        """QVX17Board/INSTANCE with ``device``, registered as a lab does
        (tango_admin --add-server) and put under this Starter's control as
        Astor does: on its host, controlled (mode 1), at start-up level 1."""
        server = f"QVX17Board/{instance}"
        self.system.add_server(server, "QVX17Board", [device])
        info = tango.DbServerInfo()
        info.name, info.host, info.mode, info.level = server, self.host, 1, 1
        self.system.database().put_server_info(info)
        self.proxy().UpdateServersInfo()
        return server

    def running(self) -> list[str]:
        return list(self.proxy().DevGetRunningServers(True) or [])

    def logs(self) -> str:
        """Starter's own output and the logs of the servers it started."""
        parts = [f"Starter:\n{self.system.log('Starter')}"]
        for path in sorted((self.system.folder / "starter-logs").rglob("*")):
            if path.is_file():
                parts.append(f"{path.name}:\n{path.read_text(errors='replace')}")
        return "\n".join(parts)


@pytest.fixture(scope="module")
def prefix(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """This build installed into a scratch prefix."""
    return cmake_install(tmp_path_factory.mktemp("install") / "prefix")


def installed_env(prefix: Path, **settings: object) -> dict[str, str]:
    """The tests' environment with the install's libraries and nothing that
    finds the source tree's package: the installed scripts find theirs."""
    [library] = prefix.rglob("libQVX17HW.so.1")
    return clean_env(**{"PYTHONPATH": None, "PYTHONNOUSERSITE": 1,
                        "QVX17_LIBRARY_DIR": library.parent, **settings})


@pytest.fixture(scope="module")
def starter(tango_system: Any, prefix: Path,
            tmp_path_factory: pytest.TempPathFactory) -> Starter:
    """A Starter of the session's Tango system that starts servers from the
    install's lib/tango, with the simulated board's trace in the environment
    it hands them; its servers, like everything else here, listen on
    127.0.0.1 only (omniORB reads ORBendPoint from the environment)."""
    trace = Trace(tmp_path_factory.mktemp("starter") / "trace.txt")
    env = installed_env(prefix, QVSIM_TRACE=trace.path, ORBendPoint="giop:tcp:127.0.0.1:")
    try:
        device = tango_system.start_starter(prefix / "lib" / "tango", env=env)
    except Unavailable as error:
        pytest.fail(str(error), pytrace=False)
    return Starter(tango_system, device, prefix, trace)


@pytest.fixture
def cleanup(starter: Starter) -> Iterator[list[str]]:
    """The servers a test registers (append them): at its end any process
    of the install's QVX17Board still running is killed, and they are taken
    out of the database."""
    registered: list[str] = []
    yield registered
    for pid in pids_running(starter.executable):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for server in registered:
        starter.system.tango_admin("--delete-server", server, "--with-properties")


def answering(name: str) -> tango.DevState | None:
    """The device's state once it answers."""
    try:
        return tango.DeviceProxy(name).state()
    except tango.DevFailed:
        return None


def test_starter_starts_the_installed_server_which_runs_the_demonstration_and_stops_it(
        starter: Starter, prefix: Path, cleanup: list[str], kq5_trace: Trace) -> None:
    assert os.access(starter.executable, os.X_OK)
    # Without an instance it explains itself under its own name, as its
    # lines in Starter's logs then do.
    usage = run([str(starter.executable)], installed_env(prefix))
    assert usage.returncode == 2
    assert usage.stderr.startswith("usage: QVX17Board INSTANCE [Tango options]\n"), usage.stderr
    device = "test/starter/1"
    server = starter.register("starter", device)
    cleanup.append(server)
    assert server not in starter.running()

    starter.proxy().DevStart(server)
    name = f"tango://{starter.system.host}/{device}"
    state = within(f"{device} did not answer", lambda: answering(name), starter.logs)
    assert state == tango.DevState.ON
    # Its command line is the interpreter running the installed script, for
    # the instance: what Starter looks for.
    assert len(pids_running(starter.executable)) == 1
    within(f"Starter did not list {server} as running",
           lambda: True if server in starter.running() else None, starter.logs)

    # A lab's client runs the demonstration on it: the output of a local
    # run, and kq5_test's writes on the board of the server's environment.
    result = run([str(prefix / "bin" / "qvx17"), "run", "--device", device, str(DEMO)],
                 installed_env(prefix, TANGO_HOST=starter.system.host))
    assert (result.returncode, result.stdout, result.stderr) == (0, "status: 0\n", "")
    assert starter.trace.writes == kq5_trace.writes

    starter.proxy().DevStop(server)
    within(f"{server} did not end after DevStop",
           lambda: True if not pids_running(starter.executable) else None, starter.logs)
    within(f"Starter still lists {server} as running",
           lambda: True if server not in starter.running() else None, starter.logs)


def unit_command(prefix: Path, instance: str) -> tuple[list[str], dict[str, str]]:
    """The installed unit's ExecStart for ``instance`` and its Environment=
    settings (systemd's %i substituted, $QVX17_TANGO_OPTIONS unset)."""
    unit = (prefix / "lib" / "systemd" / "system" / "qvx17-tango@.service").read_text()
    settings: dict[str, str] = {}
    command: list[str] = []
    for line in unit.splitlines():
        key, _, value = line.partition("=")
        if key == "Environment":
            name, _, setting = value.partition("=")
            settings[name] = setting
        elif key == "ExecStart":
            command = [word.replace("%i", instance) for word in shlex.split(value)
                       if word != "$QVX17_TANGO_OPTIONS"]
    assert command and settings, unit
    return command, settings


def test_a_server_the_unit_starts_is_one_starter_sees_running(
        starter: Starter, prefix: Path, cleanup: list[str], tmp_path: Path) -> None:
    command, settings = unit_command(prefix, "unit")
    assert command == [str(starter.executable), "unit"]
    device = "test/starter/unit"
    server = starter.register("unit", device)
    cleanup.append(server)
    # The unit's environment, on the simulated board instead of the card.
    env = installed_env(prefix, **{**settings, "QVX17_PLATFORM": "sim",
                                   "TANGO_HOST": starter.system.host,
                                   "ORBendPoint": "giop:tcp:127.0.0.1:"})
    log = tmp_path / "server.log"
    with open(log, "wb") as out:
        process = subprocess.Popen(command, cwd="/", env=env, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.STDOUT)
    try:
        name = f"tango://{starter.system.host}/{device}"
        state = within(f"{device} did not answer", lambda: answering(name),
                       lambda: log.read_text(errors="replace"))
        assert state == tango.DevState.ON
        within(f"Starter did not see {server} running",
               lambda: True if server in starter.running() else None, starter.logs)
        # Asked to start it, Starter starts no second one.
        with pytest.raises(tango.DevFailed):
            starter.proxy().DevStart(server)
        assert pids_running(starter.executable) == [process.pid]
        # systemd stops it with SIGTERM: a clean shutdown.
        process.send_signal(signal.SIGTERM)
        assert process.wait(timeout=TIMEOUT) == 0, log.read_text(errors="replace")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
