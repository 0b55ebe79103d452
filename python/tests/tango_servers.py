"""Real device servers on the loopback interface for the Tango tests:
``python3 -m qvx17.tango`` with a file database, started and stopped by
the ``servers`` fixture, and small helpers to read what they answer."""

from __future__ import annotations

import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

from conftest import Trace

import pytest
import tango  # the test modules that import this one check for PyTango first

from qvx17.tango import wire

DEVICE = "test/qvx17/1"
STARTUP_SECONDS = 60


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


class Server:
    """``python3 -m qvx17.tango INSTANCE`` with a file database that
    declares ``devices`` (name: properties) and listens on 127.0.0.1 only."""

    def __init__(self, folder: Path, devices: dict[str, dict[str, object]],
                 env: dict[str, str], instance: str = "t1") -> None:
        folder.mkdir(parents=True, exist_ok=True)
        database = folder / "database.txt"
        lines = [f"QVX17Board/{instance}/DEVICE/QVX17Board: "
                 + ", ".join(f'"{name}"' for name in devices)]
        for name, properties in devices.items():
            lines += [f"{name}->{key}: {value}" for key, value in properties.items()]
        database.write_text("\n".join(lines) + "\n")
        self.log = folder / "server.log"
        self.port = free_port()
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                [sys.executable, "-m", "qvx17.tango", instance, f"-file={database}",
                 "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
                cwd="/", env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + STARTUP_SECONDS
        while "Ready to accept request" not in self.output():
            assert self.process.poll() is None, f"the server exited:\n{self.output()}"
            assert time.monotonic() < deadline, f"the server did not start:\n{self.output()}"
            time.sleep(0.05)

    def output(self) -> str:
        return self.log.read_text(errors="replace")

    def url(self, name: str = DEVICE) -> str:
        return f"tango://127.0.0.1:{self.port}/{name}#dbase=no"

    def proxy(self, name: str = DEVICE) -> tango.DeviceProxy:
        return tango.DeviceProxy(self.url(name))

    def stop(self) -> int:
        """Shuts the server down as systemd does (SIGTERM); its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=STARTUP_SECONDS)

    def kill(self) -> None:
        self.process.kill()
        self.process.wait(timeout=STARTUP_SECONDS)


def start(servers: list[Server], folder: Path, env: dict[str, str],
          devices: dict[str, dict[str, object]] | None = None) -> Server:
    server = Server(folder, devices or {DEVICE: {}}, env)
    servers.append(server)
    return server


def failure(call, *args) -> tuple[str, str]:
    """The DevFailed that ``call(*args)`` raises: its reason and its
    description as text."""
    with pytest.raises(tango.DevFailed) as raised:
        call(*args)
    error = raised.value.args[0]
    return error.reason, wire.from_wire(error.desc)


def status(proxy: tango.DeviceProxy) -> str:
    return str(proxy.status())


def writes(trace: Trace) -> list[str]:
    """The trace's writes; none when no card was ever opened."""
    return trace.writes if trace.exists else []
