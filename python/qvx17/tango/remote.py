"""RemoteBoard: a QVX17Board Tango device, scripted as a Board.

    from qvx17.tango import RemoteBoard

    with RemoteBoard("lab/timing/1") as board:     # with qvx17.Board() as board:
        board.define_clock(100.0)
        ...

Each method checks its arguments here as Board does (NumbersForm makes the
same checks, with the same exceptions and messages), then sends that one
operation as numbers by the device's RunOperations, so a script makes the
same port writes in the same order on a remote board as on a local one. The
device's failures come back as the exceptions Board raises; Tango's own
(the call refused, no reply in time, as while another client's long load
holds the device, the device not exported, the connection lost) and a
device busy with a load as RemoteError.
"""

import array
import math
import threading
from collections.abc import Callable, Iterable, Sequence
from types import TracebackType
from typing import TYPE_CHECKING, Any, Literal, NoReturn, TypeVar

from ..arguments import printable
from ..errors import (
    ArgumentError,
    BoardInUseError,
    Error,
    NoBoardError,
    NotAcknowledgedError,
    ProgramError,
    ReleaseError,
    RemoteError,
)
from ..instruction import Instruction
from ..operations import BoardOperations, Entries
from ..results import ARGUMENT_OUT_OF_RANGE, NO_CARD, NOT_ACKNOWLEDGED, RELEASE_NOT_CONFIRMED
from . import client, wire
from .numbers import NumbersForm

_Result = TypeVar("_Result")

# The exceptions of the device's reasons, as Board raises them.
_ERRORS: dict[str, type[Error]] = {
    wire.BAD_ARGUMENT: ArgumentError,
    wire.NOT_ACKNOWLEDGED: NotAcknowledgedError,
    wire.NO_BOARD: NoBoardError,
    wire.PROGRAM_ERROR: ProgramError,
    wire.TOO_MANY_WRITES: ProgramError,
    wire.RELEASE_ERROR: ReleaseError,
    wire.BOARD_IN_USE: BoardInUseError,
}
_CODES = {ArgumentError: ARGUMENT_OUT_OF_RANGE, NotAcknowledgedError: NOT_ACKNOWLEDGED,
          NoBoardError: NO_CARD, ReleaseError: RELEASE_NOT_CONFIRMED}
# How a NotAcknowledgedError's sentence names the instruction whose write failed.
_INSTRUCTION = ", instruction "


def _rebuilt(device_reason: str, sentence: str) -> Error:
    """The exception that Board raised on the device, with its sentence;
    its attributes (operation, stopped_at) as far as the sentence tells."""
    kind = _ERRORS.get(device_reason, Error)
    error = kind.__new__(kind)
    code = _CODES.get(kind)
    Error.__init__(error, sentence, code)
    if isinstance(error, ArgumentError):
        error.argument = None
        error.position = None
    elif isinstance(error, (NotAcknowledgedError, NoBoardError)):
        where = sentence.partition(": ")[0]
        operation, _, rest = where.partition(_INSTRUCTION)
        error.operation = operation
        if isinstance(error, NotAcknowledgedError):
            number = rest.partition(" ")[0]
            error.stopped_at = int(number) - 1 if number.isdigit() else None
    return error


def _port_base(form: NumbersForm, base: int) -> int:
    """use_port_base in numbers; the base, checked."""
    form.use_port_base(base)
    return int(form.values[-1])


class RemoteBoard:
    """The board of a QVX17Board device, held from open() to close(), or
    for the duration of a ``with`` block, as a Board is.

    ``open()`` makes the connection: the device must answer, be a
    QVX17Board and not be in FAULT (RemoteError otherwise). The device holds
    its card whether or not a RemoteBoard is open, so ``close()`` only lets
    the connection go, and the board goes on as it was left. Before open()
    and after close() the operations raise NoBoardError and status() is -1,
    as on a Board that holds no card.

    The methods are Board's that make sense remotely (BoardOperations; of
    the loads a value at a time, the frequencies and phases, sent whole
    before the next operation). Each checks its arguments here exactly as
    Board does, then sends that one operation by RunOperations and waits
    for it (at most ``timeout_ms``; Ctrl-C ends the wait, and the device
    goes on with the call). The device's failures raise what Board raises: ArgumentError,
    NotAcknowledgedError, NoBoardError, ProgramError, ReleaseError, or Error
    with the sentence; Tango's own failures and QVX17_Busy raise
    RemoteError.

    The checks of load_program use the board's clock as Board's do: the
    device's (ClockMHz) when it was opened, then the one this RemoteBoard
    defines (the library's 127 MHz when the device knows none; the device
    then refuses a load before a define_clock, as ProgramError). Port bases
    given to use_port_base last, as on a Board: the device's PortBase
    property is the port base until then.

    Thread-safety: each RemoteBoard has its own DeviceProxy and a lock of
    its own around each call, so it may be used from several threads, its
    calls one after the other. Calls of several RemoteBoards, in this
    process or others, reach the device one whole call at a time (the
    device's serial model), but may come between each other's: hold one
    RemoteBoard for a sequence that must stay together.
    """

    def __init__(self, name: str, *, timeout_ms: int = client.RUN_TIMEOUT_MS) -> None:
        try:
            import tango
        except ImportError as missing:
            raise RemoteError(f"RemoteBoard needs PyTango (Debian: python3-tango): {missing}",
                              name) from None
        self._tango: Any = tango
        self.name = name
        self._shown = printable(name)
        self._timeout_ms = timeout_ms
        self._lock = threading.Lock()
        self._proxy: Any = None
        # The checks as Board makes them, at the clock last defined here.
        self._form = NumbersForm()
        # Whether the form holds a load opened by open_load, not yet sent.
        self._pending = False
        # The port base given to use_port_base, if it was called.
        self._port_base: int | None = None

    # -- the connection ----------------------------------------------------

    @property
    def is_open(self) -> bool:
        """Whether this RemoteBoard is connected to its device."""
        return self._proxy is not None

    def open(self) -> None:
        """Connects to the device. Raises RemoteError when it cannot be
        reached, is not a QVX17Board or is in FAULT (with its Status)."""
        tango = self._tango
        with self._lock:
            try:
                proxy = tango.DeviceProxy(self.name)
                state = proxy.state()
                device_class = proxy.info().dev_class
                if device_class != wire.DEVICE_CLASS:
                    raise RemoteError(f"{self._shown}: not a {wire.DEVICE_CLASS} device, but one "
                                      f"of class {printable(str(device_class))}", self.name)
                if state == tango.DevState.FAULT:
                    why = printable(" ".join(str(proxy.status()).split()))
                    raise RemoteError(f"{self._shown}: the device is in FAULT: {why}", self.name)
                # The checks of a load at the board's clock, when the device
                # knows it (it reads as invalid until its server defines it).
                clock = proxy.read_attribute("ClockMHz").value
            except tango.DevFailed as failure:
                raise RemoteError(f"{self._shown}: the device cannot be reached: "
                                  f"{client.unreached(self.name, failure)}", self.name,
                                  client.reason(failure)) from None
            if isinstance(clock, float) and math.isfinite(clock) and clock > 0:
                self._form.define_clock(clock)
            proxy.set_timeout_millis(self._timeout_ms)
            self._proxy = proxy

    def close(self) -> None:
        """Sends a load still waiting for its values (see open_load), then
        lets the connection go; the device keeps its card and the board its
        program."""
        with self._lock:
            try:
                self._flush()
            finally:
                self._proxy = None
                self._pending = False

    def __enter__(self) -> "RemoteBoard":
        self.open()
        return self

    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 traceback: TracebackType | None) -> Literal[False]:
        try:
            self.close()
        except Error as failure:
            if exc is None:
                raise
            # The caller's exception goes on; the failed load rides along.
            exc.add_note(f"and then: {failure}")
        return False

    # -- one operation, one call ---------------------------------------------

    def _start(self) -> NumbersForm:
        """The form, emptied for the numbers of one call. The device sets its
        PortBase property before each call: a port base this RemoteBoard was
        given goes first in each, as it lasts for a Board."""
        form = self._form
        form.values = array.array("d")
        if self._port_base is not None:
            form.use_port_base(self._port_base)
        return form

    def _send(self, operation: str, make: Callable[[NumbersForm], _Result]) -> _Result:
        """``make`` checks the arguments and writes the operation down in
        numbers; then RunOperations carries them out on the device."""
        with self._lock:
            self._flush()
            form = self._start()
            clock = (form._clock_mhz, form._cycles_per_ns)
            try:
                # The arguments first, as Board checks them before it finds
                # no card.
                result = make(form)
                if self._proxy is None:
                    raise NoBoardError(operation)
                self._call("RunOperations", client.as_argument(form.values))
            except BaseException:
                # The device may not have the clock: checks stay at the old one.
                form._clock_mhz, form._cycles_per_ns = clock
                raise
            return result

    def _flush(self) -> None:
        """Sends the load opened by open_load and its values, if one is
        waiting for them: it goes whole, before the next operation."""
        if not self._pending:
            return
        self._pending = False
        if self._proxy is None:
            raise NoBoardError("open_load")
        self._call("RunOperations", client.as_argument(self._form.values))

    def _call(self, command: str, argument: object = None) -> Any:
        tango = self._tango
        try:
            return client.reply(tango, self._proxy, command, argument)
        except tango.DevFailed as failure:
            self._raise(failure)

    def _raise(self, failure: Any) -> NoReturn:
        tango_said = client.tango_failure(self._shown, failure, self._timeout_ms)
        if tango_said is not None:
            raise RemoteError(tango_said, self.name, client.reason(failure)) from None
        raise _rebuilt(client.reason(failure), client.said(failure)) from None

    # -- settings ----------------------------------------------------------

    def use_port_base(self, base: int) -> None:
        """Register n is then the low 16 bits of base + n (the device's
        PortBase property at first)."""
        base = self._send("use_port_base", lambda form: _port_base(form, base))
        with self._lock:
            self._port_base = base

    def define_clock(self, clock_mhz: float) -> None:
        """The board clock in MHz (127 at first)."""
        self._send("define_clock", lambda form: form.define_clock(clock_mhz))

    # -- loads -------------------------------------------------------------

    def load_frequencies(self, frequencies_mhz: Iterable[float]) -> None:
        """open_load(1), then put_frequency for each value."""
        self._send("load_frequencies", lambda form: form.load_frequencies(frequencies_mhz))

    def load_phases(self, bank: int, degrees: Iterable[float]) -> None:
        """Phase bank 1 or 2: open_load, then put_phase for each value."""
        self._send("load_phases", lambda form: form.load_phases(bank, degrees))

    def load_program(self, instructions: Entries) -> Sequence[Instruction]:
        """open_load(0), then every instruction, the whole list checked
        here before anything is sent; returns the Instructions with their
        indexes, as Board does."""
        return self._send("load_program", lambda form: form.load_program(instructions))

    def close_load(self) -> None:
        """Ends the data: once, after the last load."""
        self._send("close_load", lambda form: form.close_load())

    # -- running -----------------------------------------------------------

    def run(self) -> None:
        self._send("run", lambda form: form.run())

    def halt(self) -> None:
        self._send("halt", lambda form: form.halt())

    def status(self) -> int:
        """The board's status, as the device reads it (ReadStatus): 0 while
        every port write since its card was taken was acknowledged, -2 once
        one was not, -1 with no card held there, or with this RemoteBoard
        not open."""
        with self._lock:
            self._flush()
            if self._proxy is None:
                return NO_CARD
            return int(self._call("ReadStatus"))

    # -- loads, a value at a time -----------------------------------------

    def open_load(self, target: int) -> None:
        """1 the frequencies, 2 and 3 the phase banks; the values put after
        it go with it, whole, by one RunOperations before the next
        operation (or status(), or close()). A program is loaded whole, by
        load_program."""
        with self._lock:
            self._flush()
            if self._proxy is None:
                raise NoBoardError("open_load")
            self._start().open_load(target)
            self._pending = True

    def put_frequency(self, frequency_mhz: float) -> None:
        """One frequency into the load open."""
        self._put("put_frequency", lambda form: form.put_frequency(frequency_mhz))

    def put_phase(self, degrees: float) -> None:
        """One phase into the load open."""
        self._put("put_phase", lambda form: form.put_phase(degrees))

    def _put(self, operation: str, put: Callable[[NumbersForm], None]) -> None:
        with self._lock:
            if self._proxy is None:
                raise NoBoardError(operation)
            put(self._form)


if TYPE_CHECKING:
    # mypy holds RemoteBoard to the operations a program runs on.
    _remote: BoardOperations = RemoteBoard("")
