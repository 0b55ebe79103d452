"""``qvx17 run --device NAME FILE``: the program file run by a QVX17Board
device, anywhere on the network, with the exit status of a local run.

The file is checked here first, completely, so a bad file gives the same
line as a local run and nothing goes over the network; the device checks it
again before any write. Then the device must answer and not be in FAULT (one
line and exit 2 otherwise); its Run command makes the loads and the start
and answers with the board's status, which is printed as ``status: N``. A
failure on the board comes back as a DevFailed whose reason gives the exit
status and whose description the line; after one on the card, the status
line follows, as it does locally.
"""

from collections.abc import Callable
from typing import Any

from ..arguments import printable
from ..exits import EXIT_BOARD_FAILED, EXIT_RELEASE_FAILED, EXIT_UNUSABLE, exit_for_status
from . import wire

# How long the device may take over a Run: a large program takes seconds to
# read and check, and a million instructions a few more to write.
RUN_TIMEOUT_MS = 600_000

# A reason of the device's, and the exit status it gives; the ones whose
# failure was on the card are followed by the status line.
_EXIT_FOR: dict[str, int] = {
    wire.PROGRAM_ERROR: EXIT_UNUSABLE,
    wire.NO_BOARD: EXIT_UNUSABLE,
    wire.BOARD_IN_USE: EXIT_UNUSABLE,
    wire.RELEASE_ERROR: EXIT_RELEASE_FAILED,
    wire.NOT_ACKNOWLEDGED: EXIT_BOARD_FAILED,
    wire.BAD_ARGUMENT: EXIT_BOARD_FAILED,
    wire.CALL_FAILED: EXIT_BOARD_FAILED,
}
_ON_THE_CARD = {wire.NOT_ACKNOWLEDGED, wire.BAD_ARGUMENT, wire.CALL_FAILED}


def _said(failure: Any) -> str:
    """A DevFailed's first error as one line: its description."""
    error = failure.args[0] if failure.args else None
    if error is None:
        return printable(" ".join(str(failure).split()))
    return printable(" ".join(wire.from_wire(error.desc).split()))


def _reason(failure: Any) -> str:
    return str(failure.args[0].reason) if failure.args else ""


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
        device = tango.DeviceProxy(name)
        state = device.state()
        device_class = device.info().dev_class
    except tango.DevFailed as failure:
        fail(f"{shown}: the device cannot be reached: {_said(failure)}")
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
    try:
        status = int(device.command_inout("Run", data))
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
