"""The Tango device class QVX17Board: one timing board, held by one server
process.

Initialising the device takes hold of the card and deleting it (the server's
shutdown, the Init command) lets it go. The library holds one card per
process, so a server process serves one device: a second one goes to FAULT.

Calls are carried out one at a time, each whole: Tango's default serial
model lets one client call into the device at a time, and every command
also runs under the package's lock, which every call into the libraries
takes.

States: ON with the card held and the board idle, RUNNING after a start
until a halt or a load (each load halts the board first),
FAULT when no card is held (Status says why, and the commands that need the
card answer with that reason) or when a call failed or the board's status
is no longer 0. With the card still held, the board can be loaded, started
and halted again from FAULT; after an unacknowledged write the status stays
-2 until the Init command takes hold of the card afresh.
"""

import sys
from collections.abc import Callable
from typing import NoReturn

from tango import DevState, Except, Util
from tango.server import Device, attribute, command, device_property

from .. import program as program_files
from ..arguments import printable
from ..board import Board
from ..errors import (
    ArgumentError,
    BoardInUseError,
    Error,
    NoBoardError,
    NotAcknowledgedError,
    ProgramError,
    ReleaseError,
)
from ..library import LOCK
from ..model import Model, WriteCount, format_write
from ..results import NO_CARD, NOT_ACKNOWLEDGED, OK
from ..words import INITIAL_PORT_BASE, INT_MAX, INT_MIN
from . import wire
from .holding import Fault, known_platform, take_hold
from .recorder import Recorder

# The largest number of values a spectrum attribute shows: more than a
# program file within its size limit can hold (two bytes a value at least).
_MAX_VALUES = program_files.MAX_FILE_BYTES // 2

# The most port writes that Check returns. Tango refuses a reply of more
# than 256 MiB, and a write takes up to 20 bytes of one ("0xffff <- 0xff",
# its length and its end): ten million would reach the limit after holding
# gigabytes of strings. A program of more is refused before any list is made,
# its writes counted first; ``qvx17 check FILE`` prints them all.
MAX_CHECK_WRITES = 2_000_000

# The device's properties, each a DevLong (a C int), and their defaults.
_PROPERTIES = {"Card": 0, "PortBase": INITIAL_PORT_BASE}

# The device of this process that the card belongs to, by its name.
_claimant: str | None = None


def _fault_of(error: Exception) -> Fault:
    """The reason that a failure of the package's gives, with its sentence."""
    if isinstance(error, ProgramError):
        reason = wire.PROGRAM_ERROR
    elif isinstance(error, NotAcknowledgedError):
        reason = wire.NOT_ACKNOWLEDGED
    elif isinstance(error, ArgumentError):
        reason = wire.BAD_ARGUMENT
    elif isinstance(error, NoBoardError):
        reason = wire.NO_BOARD
    elif isinstance(error, BoardInUseError):
        reason = wire.BOARD_IN_USE
    elif isinstance(error, ReleaseError):
        reason = wire.RELEASE_ERROR
    else:
        reason = wire.CALL_FAILED
    return Fault(reason, str(error))


def _integer(text: str) -> int:
    """A property's text as an integer, in decimal or with 0x, 0o or 0b;
    raises ValueError."""
    try:
        return int(text, 0)
    except ValueError:
        return int(text, 10)  # 010: decimal, as PyTango reads it


def _property_fault(name: str, values: list[str]) -> Fault | None:
    """Why the property ``name``, stored as ``values``, cannot be used."""
    if len(values) != 1:
        return Fault(wire.BAD_ARGUMENT, f"the device property {name} holds {len(values)} values: "
                                        "expected one integer")
    shown = printable(values[0])
    try:
        value = _integer(values[0])
    except ValueError:
        return Fault(wire.BAD_ARGUMENT,
                     f"the device property {name} is '{shown}': expected an integer")
    if not INT_MIN <= value <= INT_MAX:
        return Fault(wire.BAD_ARGUMENT, f"the device property {name} is {shown}: allowed "
                                        f"{INT_MIN} to {INT_MAX} (a DevLong)")
    return None


def _throw(fault: Fault, origin: str) -> NoReturn:
    Except.throw_exception(fault.reason, fault.sentence, f"QVX17Board.{origin}")
    raise AssertionError("throw_exception returned")  # it never does


class QVX17Board(Device):
    """One timing board: load it from a program file's text, start it, halt it."""

    Card = device_property(
        dtype="DevLong", default_value=_PROPERTIES["Card"],
        doc="Which of the matching cards to take, from 1 (as QVX17_CARD); 0: the only one")
    PortBase = device_property(
        dtype="DevLong", default_value=_PROPERTIES["PortBase"],
        doc="The board's port base, before a program file's port_base")

    # -- the properties ----------------------------------------------------

    def get_device_properties(self, ds_class: object = None) -> None:
        # PyTango reads a DevLong property with int(), and a text that is no
        # integer stops the server with a ValueError that names no property.
        # Each property is read here again from its stored text: the first
        # that cannot be used is the device's fault, named, and the server
        # goes on serving the device in FAULT.
        self._property: Fault | None = None
        try:
            super().get_device_properties(ds_class)
        except ValueError:
            pass  # named below
        if not Util._UseDb:
            return  # no database, no properties: their defaults
        stored = Util.instance().get_database().get_device_property(
            self.get_name(), list(_PROPERTIES))
        for name, default in _PROPERTIES.items():
            values = [str(value) for value in stored[name]]
            fault = _property_fault(name, values) if values else None
            if fault is not None:
                self._property = fault
                return
            setattr(self, name, _integer(values[0]) if values else default)

    # -- holding the card --------------------------------------------------

    def init_device(self) -> None:
        super().init_device()
        global _claimant
        with LOCK:
            self._board: Board | None = None
            self._fault: Fault | None = self._property
            self._card = 0
            self._count = 0
            # What the board was loaded with outlasts the Init command: the
            # board keeps its memories and goes on running when its card is
            # let go and taken again. Another card starts afresh.
            self._last: tuple[int, Recorder] | None = getattr(self, "_last", None)
            self._recorder = Recorder()
            self._platform = known_platform()
            name = self.get_name()
            if self._fault is not None:
                pass  # a property that cannot be used: no card is taken
            elif _claimant is not None and _claimant != name:
                self._fault = Fault(
                    wire.BOARD_IN_USE,
                    f"the device {_claimant} holds this server process's card: the library "
                    "holds one card per process, so run one server instance per card")
            else:
                _claimant = name
                self._take_hold()
            self._show()

    def _take_hold(self) -> None:
        try:
            hold = take_hold(int(self.Card))
        except Exception as error:  # what the package does not foresee: said, not raised
            self._fault = Fault(wire.NO_BOARD, f"QVX17HW_Init: {error}")
            return
        if hold.board is None:
            self._fault = hold.fault
            return
        if self._last is not None and self._last[0] == hold.card:
            self._recorder = self._last[1]
        self._board = hold.board
        self._recorder.board = hold.board
        self._card, self._count = hold.card, hold.count
        self._last = (hold.card, self._recorder)

    def delete_device(self) -> None:
        global _claimant
        with LOCK:
            if _claimant == self.get_name():
                _claimant = None
            board, self._board = self._board, None
            self._recorder.board = None
            self._card = 0
            if board is None:
                return
            try:
                board.close()
            except Error as error:
                fault = _fault_of(error)
                self._fault = fault
                self._show()
                if Util.instance().is_svr_shutting_down():
                    # Nobody to answer: the server's log says it.
                    print(f"qvx17-tango: {self.get_name()}: {fault.sentence}", file=sys.stderr,
                          flush=True)
                    return
                # The Init command's caller hears of it; the next Init takes
                # hold afresh.
                _throw(fault, "delete_device")

    # -- the state shown ---------------------------------------------------

    def _show(self) -> None:
        if self._fault is not None:
            self.set_state(DevState.FAULT)
            self.set_status(self._fault.sentence)
            return
        running = self._recorder.running
        self.set_state(DevState.RUNNING if running else DevState.ON)
        self.set_status(
            f"The board is held: card {self._card} of {self._count} on the "
            f"{self._platform or 'unknown'} "
            f"platform, {'running' if running else 'idle'}.")

    def _held(self, origin: str) -> Board:
        """The Board, for a command that needs the card."""
        if self._board is None:
            assert self._fault is not None
            _throw(self._fault, origin)
        return self._board

    def _after(self, origin: str, error: Exception | None) -> None:
        """The state after a command on the card: FAULT when it failed or
        the board's status is no longer 0, and the failure thrown."""
        status = self._held(origin).status()
        failed = _fault_of(error) if error is not None else None
        if failed is not None:
            self._fault = Fault(failed.reason, f"{origin}: {failed.sentence}")
        elif status == NOT_ACKNOWLEDGED:
            self._fault = Fault(
                wire.NOT_ACKNOWLEDGED,
                f"{origin}: the board's status is {status}: a port write since the card was "
                "taken went unacknowledged, so run the Init command to take hold of it afresh")
        elif status != OK:
            self._fault = Fault(wire.CALL_FAILED, f"{origin}: the board's status is {status}")
        else:
            self._fault = None
        self._show()
        if failed is not None:
            _throw(failed, origin)

    # -- commands ----------------------------------------------------------

    # Run and Check take a DevString, which Tango carries up to its first NUL
    # byte: what a client sends after one never arrives, and cannot be seen
    # missing. RunFile and CheckFile take the file's bytes, all of them, so
    # that a NUL in a file (one zero-filled after a crash, say) is refused as
    # the command line refuses it, instead of its first part being run.

    @command(dtype_in="DevString", dtype_out="DevLong",
             doc_in="A program file's text (TOML, UTF-8), up to its first NUL byte, where "
                    "Tango ends a string: RunFile takes the whole file",
             doc_out="The board's status after the loads and the start")
    def Run(self, text: str) -> int:
        return self._run(wire.wire_bytes(text), text, "Run")

    @command(dtype_in="DevVarCharArray", dtype_out="DevLong",
             doc_in="A program file's bytes (TOML, UTF-8), every one of them",
             doc_out="The board's status after the loads and the start")
    def RunFile(self, data: bytes) -> int:
        file = bytes(data)
        return self._run(file, file.decode("latin-1"), "RunFile")

    @command(dtype_in="DevString", dtype_out="DevVarStringArray",
             doc_in="A program file's text (TOML, UTF-8), up to its first NUL byte, where "
                    "Tango ends a string: CheckFile takes the whole file",
             doc_out="The port writes that Run would make, one per line ('0x346 <- 0x10')")
    def Check(self, text: str) -> list[str]:
        return self._check(wire.wire_bytes(text), "Check")

    @command(dtype_in="DevVarCharArray", dtype_out="DevVarStringArray",
             doc_in="A program file's bytes (TOML, UTF-8), every one of them",
             doc_out="The port writes that RunFile would make, one per line ('0x346 <- 0x10')")
    def CheckFile(self, data: bytes) -> list[str]:
        return self._check(bytes(data), "CheckFile")

    def _run(self, data: bytes, shown: str, origin: str) -> int:
        """Runs the program file ``data``; ``shown`` is what the Program
        attribute shows of it, the text as it crossed Tango (see wire)."""
        program = self._parse(data, origin)
        with LOCK:
            board = self._held(origin)
            self._recorder.program = shown
            failure: Error | None = None
            try:
                board.use_port_base(int(self.PortBase))
                program.execute(self._recorder)
            except Error as error:
                failure = error
            self._after(origin, failure)
            return board.status()

    def _check(self, data: bytes, origin: str) -> list[str]:
        program = self._parse(data, origin)
        counted = WriteCount()
        program.execute(counted)
        if counted.count > MAX_CHECK_WRITES:
            _throw(Fault(wire.TOO_MANY_WRITES,
                         f"{wire.PROGRAM_NAME} makes {counted.count} port writes, more than the "
                         f"{MAX_CHECK_WRITES} that {origin} returns: run qvx17 check FILE "
                         "locally for them all"), origin)
        model = Model()
        program.execute(model)
        return [format_write(port, value) for port, value in model.writes]

    @command(doc_in="Start the board")
    def Start(self) -> None:
        self._on_card("Start", self._recorder.run)

    @command(doc_in="Halt the board")
    def Halt(self) -> None:
        self._on_card("Halt", self._recorder.halt)

    @command(dtype_out="DevLong",
             doc_out="The board's status: 0 while every port write was acknowledged, -2 once "
                     "one was not, -1 with no card held")
    def ReadStatus(self) -> int:
        with LOCK:
            if self._board is None:
                return NO_CARD
            return self._board.status()

    def _parse(self, data: bytes, origin: str) -> program_files.Program:
        try:
            return program_files.from_bytes(data, wire.PROGRAM_NAME)
        except ProgramError as error:
            _throw(_fault_of(error), origin)

    def _on_card(self, origin: str, call: Callable[[], None]) -> None:
        with LOCK:
            self._held(origin)
            failure: Error | None = None
            try:
                call()
            except Error as error:
                failure = error
            self._after(origin, failure)

    # -- attributes --------------------------------------------------------

    @attribute(dtype="DevDouble", unit="MHz", doc="The board clock of the last load")
    def ClockMHz(self) -> float:
        return self._recorder.clock_mhz

    @attribute(dtype=("DevDouble",), max_dim_x=_MAX_VALUES, unit="MHz",
               doc="The frequencies last loaded")
    def Frequencies(self) -> list[float]:
        return self._recorder.frequencies_mhz

    @attribute(dtype=("DevDouble",), max_dim_x=_MAX_VALUES, unit="deg",
               doc="The phases last loaded into bank 1")
    def PhaseBank1(self) -> list[float]:
        return self._recorder.phase_banks_deg[1]

    @attribute(dtype=("DevDouble",), max_dim_x=_MAX_VALUES, unit="deg",
               doc="The phases last loaded into bank 2")
    def PhaseBank2(self) -> list[float]:
        return self._recorder.phase_banks_deg[2]

    @attribute(dtype="DevLong", doc="How many instructions the last program load wrote")
    def Instructions(self) -> int:
        return self._recorder.instructions

    @attribute(dtype="DevString", doc="The program text last run, by Run or RunFile")
    def Program(self) -> str:
        return self._recorder.program

    @attribute(dtype="DevString", doc="The platform backend (QVX17_PLATFORM)")
    def Platform(self) -> str:
        return wire.to_wire(self._platform or "unknown")

    # Named as the property that chooses it; the method's name is Python's.
    @attribute(name="Card", dtype="DevLong",
               doc="The card held, from 1 among the matching ones; 0: none")
    def card_held(self) -> int:
        return self._card
