"""``qvx17 run --device NAME FILE``: the program file run by a QVX17Board
device, anywhere on the network, with the exit status of a local run.

The file is read and checked here, completely, so a bad file gives the same
line as a local run and nothing goes over the network; it is then made into
numbers (qvx17.tango.numbers), which the device reads and checks again,
whole, before any write. Then the device must answer and not be in FAULT
(one line and exit 2 otherwise); its RunOperations command makes the loads
and the start and answers with the board's status, which is printed as
``status: N``. A failure on the board comes back as a DevFailed whose
reason gives the exit status and whose description the line; after one on
the card, the status line follows, as it does locally. A failure of
Tango's own (the call refused, no reply in time, the device not exported,
the connection lost) or a device busy with another client's load is one
line that names the device and what happened, and exit status 2: the
board's own failures keep 1.

The command is sent without waiting on it, and its reply is asked for a
short while at a time, so that Ctrl-C ends the wait at once: the device
cannot be stopped in a command, so it goes on with the run, and the line
says so (exit status 130).
"""

import array
import os
import socket
import time
from collections.abc import Callable
from typing import Any
from urllib.parse import urlsplit

from ..arguments import printable
from ..program import Program
from ..exits import (
    EXIT_BOARD_FAILED,
    EXIT_INTERRUPTED,
    EXIT_RELEASE_FAILED,
    EXIT_UNUSABLE,
    exit_for_status,
)
from . import wire
from .numbers import NumbersForm

# How long the device may take over a Run: a large program takes seconds to
# read and check, and a million instructions a few more to write.
RUN_TIMEOUT_MS = 600_000
# How long the waits between two looks for the reply grow, from the first:
# Ctrl-C is handled between two looks, and a short call is answered at once.
_FIRST_PAUSE_S = 0.0002
_REPLY_POLL_MS = 20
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

# Tango's own failures, by what happened: the reasons that say it (any of
# the DevFailed's errors), and the words of omniORB's that Tango passes on
# in a description (its reason is then API_CorbaException).
_REFUSED = ("Tango refused the call",
            {"API_ReadOnlyMode", "API_DeviceLocked", "API_NotAllowed"}, ("not authorized",))
_TIMED_OUT = ("no reply in time", {"API_DeviceTimedOut", "API_CommandTimedOut"},
              ("TRANSIENT_CallTimedout",))
_NOT_EXPORTED = ("the device is not exported (no server serves it)",
                 {"API_DeviceNotExported"}, ())
_CONNECTION = ("the connection to the device failed",
               {"API_CommunicationFailed", "API_ConnectionFailed", "API_ServerNotRunning",
                "API_CantConnectToDevice", "API_CantConnectToDatabase"},
               ("TRANSIENT", "COMM_FAILURE"))
_TANGO_FAILURES = (_REFUSED, _TIMED_OUT, _NOT_EXPORTED, _CONNECTION)

# The reason Tango's client library gives when the lab's access control
# (TangoAccessControl) lets this user only read the device.
_READ_ONLY = "API_ReadOnlyMode"

NOT_SENT = "interrupted: nothing was sent to the device"
GOES_ON = ("interrupted: the device goes on with the run, which it cannot stop; its State "
           "and ReadStatus tell how it ends")


def login_name() -> str:
    """The user the access control judges: Tango's client library names the
    process's user by its passwd entry, not by $USER."""
    try:
        import pwd
    except ImportError:  # Windows: the account's name
        import getpass
        return getpass.getuser()
    try:
        return pwd.getpwuid(os.getuid()).pw_name
    except KeyError:
        return f"uid {os.getuid()}"


def _one_line(error: Any) -> str:
    return printable(" ".join(wire.from_wire(str(error.desc)).split()))


def said(failure: Any) -> str:
    """A DevFailed's first error as one line: its description."""
    error = failure.args[0] if failure.args else None
    if error is None:
        return printable(" ".join(str(failure).split()))
    return _one_line(error)


def reason(failure: Any) -> str:
    """A DevFailed's first reason: the device's, when the device raised it."""
    return str(failure.args[0].reason) if failure.args else ""


def tango_failure(shown: str, failure: Any, timeout_ms: int | None = None) -> str | None:
    """The line for a DevFailed of Tango's own, or for a device busy with a
    load, naming the device ``shown`` and what happened (with the proxy's
    ``timeout_ms`` for a call that had no reply in time); None for a failure
    that the device reports of the board (a QVX17_ reason other than
    QVX17_Busy), which keeps its own sentence and exit status."""
    first = reason(failure)
    if first == wire.BUSY:
        return f"{shown}: the device is busy: {said(failure)}"
    if first.startswith("QVX17_"):
        return None
    errors = list(failure.args)
    if any(str(error.reason) == _READ_ONLY for error in errors):
        return f"{shown}: the Tango access control lets user {login_name()} only read this device"
    for what, reasons, words in _TANGO_FAILURES:
        if what == _TIMED_OUT[0] and timeout_ms is not None:
            what = f"no reply within {timeout_ms} ms"
        for error in errors:
            if str(error.reason) in reasons:
                return f"{shown}: {what}: {_one_line(error)}"
        for error in errors:
            if any(word in str(error.desc) for word in words):
                return f"{shown}: {what}: {_one_line(error)}"
    return f"{shown}: Tango failed the call: {said(failure)}"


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


def unreached(name: str, failure: Any) -> str:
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
    return said(failure)


def as_argument(values: "array.array[float]") -> Any:
    """Numbers as RunOperations takes them, in the form that PyTango hands
    over without a loop in Python: a NumPy array over the same memory,
    where NumPy is (beside PyTango, as a rule)."""
    try:
        import numpy
    except ImportError:
        return values
    return numpy.frombuffer(values, dtype=numpy.float64)


def numbers_of(program: Program) -> Any:
    """The program as RunOperations takes it: its operations as numbers."""
    form = NumbersForm()
    program.execute(form)
    return as_argument(form.values)


def run_remote(name: str, program: Program, write: Callable[[str], None],
               fail: Callable[[str], None]) -> int:
    """Runs the checked ``program`` on the device ``name``; ``write`` prints
    a line on standard output, ``fail`` one on standard error. Returns the
    exit status."""
    try:
        import tango
    except ImportError as error:
        fail(f"--device needs PyTango (Debian: python3-tango): {error}")
        return EXIT_UNUSABLE
    shown = printable(name)
    try:
        values = numbers_of(program)
        try:
            device = tango.DeviceProxy(name)
            state = device.state()
            device_class = device.info().dev_class
        except tango.DevFailed as failure:
            fail(f"{shown}: the device cannot be reached: {unreached(name, failure)}")
            return EXIT_UNUSABLE
        if device_class != wire.DEVICE_CLASS:
            fail(f"{shown}: not a {wire.DEVICE_CLASS} device, but one of class "
                 f"{printable(str(device_class))}")
            return EXIT_UNUSABLE
        if state == tango.DevState.FAULT:
            try:
                why = str(device.status())
            except tango.DevFailed as failure:
                why = said(failure)
            fail(f"{shown}: the device is in FAULT: {printable(' '.join(why.split()))}")
            return EXIT_UNUSABLE
        device.set_timeout_millis(RUN_TIMEOUT_MS)
    except KeyboardInterrupt:
        fail(f"{shown}: {NOT_SENT}")
        return EXIT_INTERRUPTED
    return run_numbers(tango, device, shown, values, write, fail)


def run_numbers(tango: Any, device: Any, shown: str, values: Any, write: Callable[[str], None],
                fail: Callable[[str], None]) -> int:
    """Sends ``values`` to ``device`` (a DeviceProxy of a QVX17Board that
    answered, shown as ``shown``) by RunOperations, and prints what a run
    prints; returns the exit status."""
    try:
        status = int(reply(tango, device, "RunOperations", values))
    except KeyboardInterrupt:
        fail(f"{shown}: {GOES_ON}")
        return EXIT_INTERRUPTED
    except tango.DevFailed as failure:
        tango_said = tango_failure(shown, failure, device.get_timeout_millis())
        if tango_said is not None:
            fail(tango_said)
            return EXIT_UNUSABLE
        device_reason = reason(failure)
        fail(said(failure))
        exit_status = _EXIT_FOR.get(device_reason, EXIT_BOARD_FAILED)
        if device_reason in _ON_THE_CARD:
            try:
                # By command_inout: after a failed call PyTango may no longer
                # know the device's commands as attributes of the proxy.
                write(f"status: {int(device.command_inout('ReadStatus'))}\n")
            except tango.DevFailed:
                pass  # the line above says what failed
        return exit_status
    write(f"status: {status}\n")
    return exit_for_status(status)


def reply(tango: Any, device: Any, command: str, argument: object) -> Any:
    """The reply of ``command``, sent at once and waited for in short asks,
    between which the interpreter handles Ctrl-C; the proxy's timeout
    bounds the whole wait."""
    request = device.command_inout_asynch(command, argument)
    pause = _FIRST_PAUSE_S
    while True:
        try:
            # Without a timeout, Tango only looks whether the reply is there;
            # with one, it would sleep 20 ms before it first looks.
            return device.command_inout_reply(request)
        except tango.DevFailed as failure:
            if reason(failure) != _NOT_ARRIVED:
                raise
        time.sleep(pause)
        pause = min(2 * pause, _REPLY_POLL_MS / 1000)
