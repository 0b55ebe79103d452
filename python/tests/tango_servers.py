"""Real device servers on the loopback interface for the Tango tests:
``python3 -m qvx17.tango``, registered in the test session's Tango database
(tango_system.py) as a lab registers its servers, started and stopped by
the ``servers`` fixture, and small helpers to read what they answer."""

from __future__ import annotations

import itertools
import signal
import subprocess
import sys
import time
from pathlib import Path
from typing import Any

from conftest import Trace
from tango_system import free_port

import pytest
import tango  # the test modules that import this one check for PyTango first

from qvx17.tango import wire

DEVICE = "test/qvx17/1"
STARTUP_SECONDS = 60


class Server:
    """``python3 -m qvx17.tango INSTANCE`` serving ``devices`` (name:
    properties) on 127.0.0.1 only, registered in the Tango database of
    ``system`` first (tango_admin --add-server, and the devices' properties,
    as a lab does), where the server finds them."""

    _instances = itertools.count(1)

    def __init__(self, folder: Path, devices: dict[str, dict[str, object]],
                 env: dict[str, str], system: Any, instance: str | None = None) -> None:
        folder.mkdir(parents=True, exist_ok=True)
        # Each server of a session has an instance name of its own, so
        # that one test's registration never meets another's.
        self.instance = instance or f"t{next(Server._instances)}"
        self.system = system
        system.add_server(self.name, "QVX17Board", list(devices))
        for name, properties in devices.items():
            if properties:
                system.put_device_property(name, properties)
        env = system.env(env)
        self.log = folder / "server.log"
        self.port = free_port()
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                [sys.executable, "-m", "qvx17.tango", self.instance,
                 "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
                cwd="/", env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + STARTUP_SECONDS
        while "Ready to accept request" not in self.output():
            assert self.process.poll() is None, f"the server exited:\n{self.output()}"
            assert time.monotonic() < deadline, f"the server did not start:\n{self.output()}"
            time.sleep(0.05)

    @property
    def name(self) -> str:
        return f"QVX17Board/{self.instance}"

    def output(self) -> str:
        return self.log.read_text(errors="replace")

    def url(self, name: str = DEVICE) -> str:
        """The device's full name, which reaches it with no TANGO_HOST."""
        return f"tango://{self.system.host}/{name}"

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

    def unregister(self) -> None:
        """Takes the server, its devices and their properties out of the
        database again (the server has ended)."""
        self.system.tango_admin("--delete-server", self.name, "--with-properties")


def start(servers: Any, folder: Path, env: dict[str, str],
          devices: dict[str, dict[str, object]] | None = None) -> Server:
    """A server registered in the session's database (the ``servers``
    fixture's ``system``), which the fixture ends and unregisters."""
    server = Server(folder, devices or {DEVICE: {}}, env, servers.system)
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
