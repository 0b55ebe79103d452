"""``qvx17 run --device NAME FILE``: the program file run by a QVX17Board
device, anywhere on the network, with the exit status of a local run.

The file is checked here first, completely, so a bad file gives the same
line as a local run and nothing goes over the network; the device checks it
again before any write. Then the device must answer and not be in FAULT (one
line and exit 2 otherwise); its RunFile command, which takes the file's
bytes, all of them, makes the loads and the start and answers with the
board's status, which is printed as ``status: N``. A failure on the board
comes back as a DevFailed whose reason gives the exit status and whose
description the line; after one on the card, the status line follows, as
it does locally.

The command is sent without waiting on it, and its reply is asked for a
short while at a time, so that Ctrl-C ends the wait at once: the device
cannot be stopped in a command, so it goes on with the run, and the line
says so (exit status 130).
"""

import os
import socket
from collections.abc import Callable
from typing import Any
from urllib.parse import urlsplit

from ..arguments import printable
from ..exits import (
    EXIT_BOARD_FAILED,
    EXIT_INTERRUPTED,
    EXIT_RELEASE_FAILED,
    EXIT_UNUSABLE,
    exit_for_status,
)
from . import wire

# How long the device may take over a Run: a large program takes seconds to
# read and check, and a million instructions a few more to write.
RUN_TIMEOUT_MS = 600_000
# How long each ask for the reply waits: Ctrl-C is handled between two.
_REPLY_POLL_MS = 100
# How long the look at a device's address that did not answer may take.
_PROBE_SECONDS = 2.0

# A reason of the device's, and the exit status it gives; the ones whose
# failure was on the card are followed by the status line.
_EXIT_FOR: dict[str, int] = {
    wire.PROGRAM_ERROR: EXIT_UNUSABLE,
    wire.TOO_MANY_WRITES: EXIT_UNUSABLE,
    wire.NO_BOARD: EXIT_UNUSABLE,
    wire.BOARD_IN_USE: EXIT_UNUSABLE,
    wire.RELEASE_ERROR: EXIT_RELEASE_FAILED,
    wire.NOT_ACKNOWLEDGED: EXIT_BOARD_FAILED,
    wire.BAD_ARGUMENT: EXIT_BOARD_FAILED,
    wire.CALL_FAILED: EXIT_BOARD_FAILED,
}
_ON_THE_CARD = {wire.NOT_ACKNOWLEDGED, wire.BAD_ARGUMENT, wire.CALL_FAILED}

# Tango's reason while an asynchronous reply has not come yet.
_NOT_ARRIVED = "API_AsynReplyNotArrived"

NOT_SENT = "interrupted: nothing was sent to the device"
GOES_ON = ("interrupted: the device goes on with the run, which it cannot stop; its State "
           "and ReadStatus tell how it ends")


def _said(failure: Any) -> str:
    """A DevFailed's first error as one line: its description."""
    error = failure.args[0] if failure.args else None
    if error is None:
        return printable(" ".join(str(failure).split()))
    return printable(" ".join(wire.from_wire(error.desc).split()))


def _reason(failure: Any) -> str:
    return str(failure.args[0].reason) if failure.args else ""


def _addresses(name: str) -> list[tuple[str, int, str]]:
    """Where the device ``name`` is reached first, as (host, port, what is
    there): its server for a full name (tango://HOST:PORT/...), otherwise
    the Tango database of TANGO_HOST, each of its hosts."""
    if name.startswith("tango://"):
        try:
            parts = urlsplit(name)
            if parts.hostname is not None and parts.port is not None:
                return [(parts.hostname, parts.port, "")]
        except ValueError:
            pass
        return []
    found = []
    for entry in os.environ.get("TANGO_HOST", "").split(","):
        host, _, port = entry.strip().rpartition(":")
        if host and port.isdigit():
            found.append((host, int(port), " (the Tango database, TANGO_HOST)"))
    return found


def _unreached(name: str, failure: Any) -> str:
    """Why the device ``name`` could not be reached. Tango gives omniORB's
    TRANSIENT, or, when the first attempt was moments ago, only that it
    delayed the next: a connection refused says nothing listens there."""
    for host, port, what in _addresses(name):
        try:
            with socket.create_connection((host, port), timeout=_PROBE_SECONDS):
                pass
        except ConnectionRefusedError:
            return f"nothing listens at {printable(host)}:{port}{what}"
        except OSError:
            pass  # no better word than Tango's
    return _said(failure)


def run_remote(name: str, data: bytes, write: Callable[[str], None],
               fail: Callable[[str], None]) -> int:
    """Runs the checked program file ``data`` on the device ``name``;
    ``write`` prints a line on standard output, ``fail`` one on standard
    error. Returns the exit status."""
    try:
        import tango
    except ImportError as error:
        fail(f"--device needs PyTango (Debian: python3-tango): {error}")
        return EXIT_UNUSABLE
    shown = printable(name)
    try:
        try:
            device = tango.DeviceProxy(name)
            state = device.state()
            device_class = device.info().dev_class
        except tango.DevFailed as failure:
            fail(f"{shown}: the device cannot be reached: {_unreached(name, failure)}")
            return EXIT_UNUSABLE
        if device_class != wire.DEVICE_CLASS:
            fail(f"{shown}: not a {wire.DEVICE_CLASS} device, but one of class "
                 f"{printable(str(device_class))}")
            return EXIT_UNUSABLE
        if state == tango.DevState.FAULT:
            try:
                why = str(device.status())
            except tango.DevFailed as failure:
                why = _said(failure)
            fail(f"{shown}: the device is in FAULT: {printable(' '.join(why.split()))}")
            return EXIT_UNUSABLE
        device.set_timeout_millis(RUN_TIMEOUT_MS)
    except KeyboardInterrupt:
        fail(f"{shown}: {NOT_SENT}")
        return EXIT_INTERRUPTED
    try:
        status = int(_reply(tango, device, "RunFile", data))
    except KeyboardInterrupt:
        fail(f"{shown}: {GOES_ON}")
        return EXIT_INTERRUPTED
    except tango.DevFailed as failure:
        reason = _reason(failure)
        fail(_said(failure))
        exit_status = _EXIT_FOR.get(reason, EXIT_BOARD_FAILED)
        if reason in _ON_THE_CARD:
            try:
                write(f"status: {int(device.ReadStatus())}\n")
            except tango.DevFailed:
                pass  # the line above says what failed
        return exit_status
    write(f"status: {status}\n")
    return exit_for_status(status)


def _reply(tango: Any, device: Any, command: str, argument: object) -> Any:
    """The reply of ``command``, sent at once and waited for in short asks,
    between which the interpreter handles Ctrl-C; the proxy's timeout
    bounds the whole wait."""
    request = device.command_inout_asynch(command, argument)
    while True:
        try:
            return device.command_inout_reply(request, _REPLY_POLL_MS)
        except tango.DevFailed as failure:
            if _reason(failure) != _NOT_ARRIVED:
                raise
