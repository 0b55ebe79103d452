"""The Tango device class QVX17Board: one timing board, held by one server
process.

Initialising the device takes hold of the card and deleting it (the server's
shutdown, the Init command) lets it go. The library holds one card per
process, so a server process serves one device: a second one goes to FAULT.

Calls: Tango's default serial model lets one client call into the device at
a time, which keeps Tango's own data of the device (its state, its status,
each attribute's value on its way out) whole; a load holds that monitor
from its start to its end, so other clients' calls wait for it. Its
progress goes out as events meanwhile (State MOVING, and the Status). The
monitor is not let go during a load: PyTango 9.3's AutoTangoAllowThreads
lets it go in a loop that, when another thread takes the monitor at that
moment, spins for ever holding the interpreter's lock, which that thread
needs (the server hangs). The device's own state (the load under way and
how far it has come, the fault, what was loaded) is kept under a small lock
of its own, and every call into the libraries under the package's lock; a
call on the board made meanwhile from another thread of the process is
refused (wire.BUSY).

States: ON with the card held and the board idle (or, before this server's
first load, in whatever state an earlier server left it: the Status says
so), RUNNING after a start until a halt or a load (each load halts the board
first), MOVING while a load is under way, FAULT when no card is held (Status
says why, and the commands that need the card answer with that reason) or
when a call failed or the board's status is no longer 0. With the card still
held, the board can be loaded, started and halted again from FAULT; after an
unacknowledged write the status stays -2 until the Init command takes hold
of the card afresh.

What the attributes show is what this server knows: a value it has not
loaded since it started, or whose load failed part-way, or any with no card
held, reads with the quality ATTR_INVALID. The server pushes change and
archive events of State, Status and the attributes of what was loaded
whenever they change, with no polling configured.
"""

import sys
import threading
import time
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any, NoReturn

from tango import (
    AttrQuality,
    AttrWriteType,
    AutoTangoMonitor,
    DevState,
    Except,
    LatestDeviceImpl,
    Util,
)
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
from ..plan import Plan
from ..results import NO_CARD, NOT_ACKNOWLEDGED, OK
from ..words import INITIAL_PORT_BASE, INT_MAX, INT_MIN, cycles_per_ns
from . import numbers, wire
from .holding import Fault, known_platform, take_hold
from .recorder import Recorder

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



@dataclass
class _Load:
    """The load under way: the call that made it, and what it is doing."""

    origin: str
    doing: str


# The attributes whose changes are pushed as events, with the value that
# stands in an event of ATTR_INVALID quality, which carries none.
_PUSHED = {"ClockMHz": 0.0, "Frequencies": [], "PhaseBank1": [], "PhaseBank2": [],
           "Instructions": 0, "Program": ""}
_NOT_PUSHED = object()


class QVX17Board(Device):
    """One timing board on this PC's PCI card: load it (program files,
    programs as numbers, its settings as attributes), start it, halt it."""

    Card = device_property(
        dtype="DevLong", default_value=_PROPERTIES["Card"],
        doc="Which of the matching cards to take, from 1 (as QVX17_CARD); 0: the only one")
    PortBase = device_property(
        dtype="DevLong", default_value=_PROPERTIES["PortBase"],
        doc="The board's port base, applied before each load (a program file's port_base "
            "and the numbers' use_port_base come after it)")

    def __init__(self, cl: Any, name: str) -> None:
        # As Device.__init__, with the device's description in place of
        # Tango's "A Tango device".
        self._tango_properties: dict[str, Any] = {}
        LatestDeviceImpl.__init__(self, cl, name, wire.DEVICE_DESCRIPTION)
        self.init_device()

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
        # Within the Init command the guard and the events outlast the
        # card; at the first call they are made.
        if not hasattr(self, "_guard"):
            self._guard = threading.Lock()
            self._load: _Load | None = None
            self._pushed: dict[str, Any] = {}
            for name in ("State", "Status", *_PUSHED):
                self.set_change_event(name, True, False)
                self.set_archive_event(name, True, False)
        super().init_device()
        global _claimant
        with LOCK:
            with self._guard:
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
            self._recorder.on_progress = self._progress
        self._publish()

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
        with self._guard:
            self._board = hold.board
            self._recorder.board = hold.board
            self._card, self._count = hold.card, hold.count
        self._last = (hold.card, self._recorder)

    def delete_device(self) -> None:
        global _claimant
        shutting_down = Util.instance().is_svr_shutting_down()
        with self._guard:
            load = self._load
        if load is not None and not shutting_down:
            _throw(self._busy(load, "Init"), "delete_device")
        with LOCK:
            if _claimant == self.get_name():
                _claimant = None
            with self._guard:
                board, self._board = self._board, None
                self._recorder.board = None
                self._card = 0
            if board is None:
                return
            try:
                board.close()
            except Error as error:
                fault = _fault_of(error)
                with self._guard:
                    self._fault = fault
                self._publish()
                if shutting_down:
                    # Nobody to answer: the server's log says it.
                    print(f"qvx17-tango: {self.get_name()}: {fault.sentence}", file=sys.stderr,
                          flush=True)
                    return
                # The Init command's caller hears of it; the next Init takes
                # hold afresh.
                _throw(fault, "delete_device")

    # -- the state shown ---------------------------------------------------

    def _shown(self) -> tuple[DevState, str]:
        """The state and the Status, under the guard."""
        if self._load is not None:
            return DevState.MOVING, f"Loading ({self._load.origin}): {self._load.doing}."
        if self._fault is not None:
            return DevState.FAULT, self._fault.sentence
        platform = (f"the {self._platform} platform" if self._platform
                    else "a platform not known")
        held = f"The board is held: card {self._card} of {self._count} on {platform}"
        running = self._recorder.running
        state = DevState.RUNNING if running else DevState.ON
        if self._recorder.loaded:
            return state, f"{held}, {'running' if running else 'idle'}."
        earlier = "not loaded by this server since it started"
        if running is None:
            return state, (f"{held}; {earlier}: it may still hold, and run, what an earlier "
                           "server loaded.")
        if running:
            return state, f"{held}, running; {earlier}: it runs what an earlier server loaded."
        return state, f"{held}, idle; {earlier}: it may still hold what an earlier server loaded."

    def _value(self, name: str) -> Any:
        """What the attribute ``name`` shows, under the guard; None while it
        is not known."""
        recorder, held = self._recorder, self._board is not None
        if name == "Platform":
            return wire.to_wire(self._platform) if self._platform else None
        if not held:
            return None
        if name == "Card":
            return self._card
        if name == "ClockMHz":
            return recorder.clock_mhz
        if name == "Instructions":
            return recorder.instructions
        if name == "Program":
            return recorder.program
        values = (recorder.frequencies_mhz if name == "Frequencies"
                  else recorder.phase_banks_deg[1 if name == "PhaseBank1" else 2])
        if values is not None and len(values) > wire.MAX_SPECTRUM_VALUES:
            return None  # more than the attribute shows
        return values

    def _read(self, attr: Any) -> None:
        """Reads an attribute: its value, or ATTR_INVALID with none."""
        with self._guard:
            value = self._value(attr.get_name())
        if value is None:
            attr.set_quality(AttrQuality.ATTR_INVALID)
        else:
            attr.set_value(value)
            attr.set_quality(AttrQuality.ATTR_VALID)

    def _publish(self) -> None:
        """Shows the state and the Status, and pushes the events of what
        changed."""
        with AutoTangoMonitor(self):
            with self._guard:
                state, status = self._shown()
                values = {name: self._value(name) for name in _PUSHED}
            self.set_state(state)
            self.set_status(status)
            for name, value in (("State", state), ("Status", status), *values.items()):
                pushed = self._pushed.get(name, _NOT_PUSHED)
                if pushed is value or pushed == value:  # a list of 2^20 compared once
                    continue
                self._pushed[name] = value
                if name in ("State", "Status"):
                    self.push_change_event(name)
                    self.push_archive_event(name)
                    continue
                quality = AttrQuality.ATTR_VALID
                if value is None:
                    value, quality = _PUSHED[name], AttrQuality.ATTR_INVALID
                now = time.time()
                self.push_change_event(name, value, now, quality)
                self.push_archive_event(name, value, now, quality)

    def _progress(self, doing: str) -> None:
        """What the load under way is doing now (the Recorder tells it)."""
        with self._guard:
            if self._load is not None:
                self._load.doing = doing
        self._publish()

    def _busy(self, load: _Load, origin: str) -> Fault:
        return Fault(wire.BUSY,
                     f"{load.origin} is loading the board ({load.doing}): {origin} is refused "
                     "until that load has ended and the device has left MOVING")

    def _held(self, origin: str) -> Board:
        """The Board, for a command that needs the card."""
        with self._guard:
            board, fault = self._board, self._fault
        if board is None:
            assert fault is not None
            _throw(fault, origin)
        return board

    def _after(self, origin: str, error: Exception | None) -> int:
        """The state after a command on the card: FAULT when it failed or
        the board's status is no longer 0, and the failure thrown; else the
        board's status."""
        status = self._held(origin).status()
        failed = _fault_of(error) if error is not None else None
        if failed is not None:
            fault: Fault | None = Fault(failed.reason, f"{origin}: {failed.sentence}")
        elif status == NOT_ACKNOWLEDGED:
            fault = Fault(
                wire.NOT_ACKNOWLEDGED,
                f"{origin}: the board's status is {status}: a port write since the card was "
                "taken went unacknowledged, so run the Init command to take hold of it afresh")
        elif status != OK:
            fault = Fault(wire.CALL_FAILED, f"{origin}: the board's status is {status}")
        else:
            fault = None
        with self._guard:
            self._fault = fault
        self._publish()
        if failed is not None:
            _throw(failed, origin)
        return status

    def _loading(self, origin: str, doing: str, work: Callable[[], Error | None]) -> int:
        """Makes ``work`` the device's one load, Tango's monitor held
        throughout; then the state after it, and the board's status."""
        with self._guard:
            load = self._load
            if load is None:
                self._load = _Load(origin, doing)
        if load is not None:
            _throw(self._busy(load, origin), origin)
        self._publish()
        try:
            failure = work()
        except BaseException:
            with self._guard:
                self._load = None
            self._publish()
            raise
        # No other call comes between the load and the state after it.
        with self._guard:
            self._load = None
        return self._after(origin, failure)

    def _on_board(self, origin: str, calls: Callable[[Board], None]) -> Error | None:
        """Within a load: the calls on the Board, after the PortBase
        property; the failure, if any."""
        board = self._held(origin)
        try:
            board.use_port_base(int(self.PortBase))
            calls(board)
        except Error as error:
            return error
        return None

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

    @command(dtype_in="DevVarDoubleArray", dtype_out="DevLong",
             doc_in="A program as numbers: each operation as its code, the count of its "
                    "values, then its values (1 port base, 2 clock MHz, 3 frequencies MHz, "
                    "4 and 5 phase banks deg, 6 instructions, nine values each, 7 close_load, "
                    "8 run, 9 halt); checked whole before any write",
             doc_out="The board's status after the operations")
    def RunOperations(self, data: Any) -> int:
        def work() -> Error | None:
            operations = numbers.read(data)
            with self._guard:
                clock = self._recorder.clock_mhz
            numbers.check(operations, clock)
            return self._on_board(wire.RUN_OPERATIONS,
                                  lambda board: numbers.execute(operations, self._recorder))

        return self._loading(wire.RUN_OPERATIONS, "reading and checking the numbers",
                             _refusing(work, wire.RUN_OPERATIONS))

    @command(dtype_in="DevVarDoubleArray", dtype_out="DevLong",
             doc_in="Instructions, nine values each (sel_a, sel_b, flag_b, sel_c, flag_c, "
                    "flags, opcode, operand, length in ns), loaded from index 0 at the clock "
                    "ClockMHz shows, then the load closed; checked whole before any write",
             doc_out="The board's status after the load")
    def LoadProgram(self, data: Any) -> int:
        def work() -> Error | None:
            instructions = numbers.read_rows(data)
            with self._guard:
                clock = self._recorder.clock_mhz
            if clock is None:
                raise ProgramError(
                    f"{wire.NUMBERS_NAME}: no board clock was defined since the server started: "
                    "write ClockMHz first (lengths are turned into cycle counts at the clock)")
            try:
                Plan(instructions, cycles_per_ns(clock), clock)
            except ArgumentError as error:
                raise ProgramError(f"{wire.NUMBERS_NAME}: {error}") from None

            def calls(board: Board) -> None:
                self._recorder.load_program(instructions)
                self._recorder.close_load()

            return self._on_board(wire.LOAD_PROGRAM, calls)

        return self._loading(wire.LOAD_PROGRAM, "reading and checking the numbers",
                             _refusing(work, wire.LOAD_PROGRAM))

    def _run(self, data: bytes, shown: str, origin: str) -> int:
        """Runs the program file ``data``; ``shown`` is what the Program
        attribute shows of it, the text as it crossed Tango (see wire)."""
        def work() -> Error | None:
            program = self._parse(data, origin)
            self._progress("writing")
            failure = self._on_board(origin, lambda board: program.execute(self._recorder))
            if failure is None:
                with self._guard:
                    self._recorder.program = shown
            return failure

        return self._loading(origin, "reading and checking the program", work)

    def _check(self, data: bytes, origin: str) -> list[str]:
        program = self._parse(data, origin)
        counted = WriteCount()
        program.execute(counted)
        if counted.count > MAX_CHECK_WRITES:
            _throw(Fault(wire.TOO_MANY_WRITES,
                         f"{wire.PROGRAM_NAME} makes {counted.count} port writes, more than "
                         f"the {MAX_CHECK_WRITES} that {origin} returns: run qvx17 check "
                         "FILE locally for them all"), origin)
        model = Model()
        program.execute(model)
        return [format_write(port, value) for port, value in model.writes]

    @command
    def Start(self) -> None:
        """Starts the board on the program it holds (qv_run). Refused while a
        load is under way."""
        self._on_card("Start", lambda: self._recorder.run())

    @command
    def Halt(self) -> None:
        """Halts the board (qv_halt). Refused while a load is under way: a
        write of 0 to register 0 between its writes would break it, and the
        load halts the board itself."""
        self._on_card("Halt", lambda: self._recorder.halt())

    @command(dtype_out="DevLong",
             doc_out="The board's status: 0 while every port write was acknowledged, -2 once "
                     "one was not, -1 with no card held")
    def ReadStatus(self) -> int:
        with self._guard:
            board = self._board
        if board is None:
            return NO_CARD
        return board.status()

    def _parse(self, data: bytes, origin: str) -> program_files.Program:
        try:
            return program_files.from_bytes(data, wire.PROGRAM_NAME)
        except ProgramError as error:
            _throw(_fault_of(error), origin)

    def _on_card(self, origin: str, call: Callable[[], None]) -> None:
        with self._guard:
            load = self._load
        if load is not None:
            _throw(self._busy(load, origin), origin)
        self._held(origin)
        failure: Error | None = None
        try:
            call()
        except Error as error:
            failure = error
        self._after(origin, failure)

    # -- the settings, written -----------------------------------------------

    def _write_setting(self, name: str, key: str, value: Any) -> None:
        """Loads one setting as a program file that holds only its key (and
        the clock in effect) loads it: the same checks, the same calls."""
        values = value.tolist() if hasattr(value, "tolist") else value
        if name != "ClockMHz":
            values = list(values) if values is not None else []
            if not values:
                _throw(Fault(wire.BAD_ARGUMENT,
                             f"{name}: an empty list: a program file's empty {key} skips its "
                             "load, and so would this write; write at least one value"), name)
        with self._guard:
            clock = self._recorder.clock_mhz
        if name == "Frequencies" and clock is None:
            _throw(Fault(wire.BAD_ARGUMENT,
                         f"{name}: no board clock was defined since the server started: write "
                         "ClockMHz first (frequency words are fractions of the clock)"), name)
        try:
            # The program file's checks, with the clock that it needs.
            document: dict[str, Any] = {"clock_mhz": clock or 1.0, "run": False}
            document[key] = values
            program = program_files.parse(document)
        except ArgumentError as error:
            _throw(Fault(wire.BAD_ARGUMENT, f"{name}: {error}"), name)

        def calls(board: Board) -> None:
            recorder = self._recorder
            if name == "ClockMHz":
                recorder.define_clock(program.clock_mhz)
                return
            if name == "Frequencies":
                recorder.load_frequencies(program.frequencies_mhz)
            else:
                bank = 1 if name == "PhaseBank1" else 2
                recorder.load_phases(bank, program.phase_bank_1_deg if bank == 1
                                     else program.phase_bank_2_deg)
            recorder.close_load()

        def work() -> Error | None:
            failure = self._on_board(name, calls)
            with self._guard:
                self._recorder.program = None  # the board holds what no text says
            return failure

        self._loading(name, "writing", work)

    def _write_clock(self, value: float) -> None:
        self._write_setting("ClockMHz", "clock_mhz", value)

    def _write_frequencies(self, value: Any) -> None:
        self._write_setting("Frequencies", "frequencies_mhz", value)

    def _write_bank_1(self, value: Any) -> None:
        self._write_setting("PhaseBank1", "phase_bank_1_deg", value)

    def _write_bank_2(self, value: Any) -> None:
        self._write_setting("PhaseBank2", "phase_bank_2_deg", value)

    # -- attributes --------------------------------------------------------

    ClockMHz = attribute(
        dtype="DevDouble", access=AttrWriteType.READ_WRITE, fget="_read", fset="_write_clock",
        label="Board clock", unit="MHz", format="%.6f", min_value=0,
        doc="The board clock that frequency words and instruction lengths are worked out "
            "from, as this server last defined it; writing it defines the clock (no port "
            "write). Above 0. Invalid until this server defines it")
    Frequencies = attribute(
        dtype=("DevDouble",), max_dim_x=wire.MAX_SPECTRUM_VALUES,
        access=AttrWriteType.READ_WRITE, fget="_read", fset="_write_frequencies",
        label="Frequencies", unit="MHz", format="%.6f",
        doc="The frequency registers as this server last loaded them; writing loads them "
            "(at the clock ClockMHz shows) and ends the load. Invalid until this server "
            "loads them, or after a load of them failed part-way")
    PhaseBank1 = attribute(
        dtype=("DevDouble",), max_dim_x=wire.MAX_SPECTRUM_VALUES,
        access=AttrWriteType.READ_WRITE, fget="_read", fset="_write_bank_1",
        label="Phase bank 1", unit="deg", format="%.3f",
        doc="The first phase bank as this server last loaded it; writing loads it and ends "
            "the load. Invalid until this server loads it, or after a load of it failed "
            "part-way")
    PhaseBank2 = attribute(
        dtype=("DevDouble",), max_dim_x=wire.MAX_SPECTRUM_VALUES,
        access=AttrWriteType.READ_WRITE, fget="_read", fset="_write_bank_2",
        label="Phase bank 2", unit="deg", format="%.3f",
        doc="The second phase bank as this server last loaded it; writing loads it and ends "
            "the load. Invalid until this server loads it, or after a load of it failed "
            "part-way")
    Instructions = attribute(
        dtype="DevLong", fget="_read", label="Instructions", unit="instructions", format="%d",
        min_value=0,
        doc="How many instructions this server's last program load wrote into the "
            "instruction memory. Invalid until this server loads a program, or after a "
            "program load failed part-way")
    Program = attribute(
        dtype="DevString", fget="_read", label="Program text", format="%s",
        doc="The program file's text (UTF-8) that the board was last loaded from, by Run or "
            "RunFile. Invalid until then, and once the board is loaded otherwise (by "
            "RunOperations, LoadProgram or a settings attribute written)")
    Platform = attribute(
        dtype="DevString", fget="_read", label="Platform", format="%s",
        doc="The platform backend that reaches the card (QVX17_PLATFORM: pci, sim or "
            "driver). Invalid when it is not known")
    # Named as the property that chooses it.
    card_held = attribute(
        name="Card", dtype="DevLong", fget="_read", label="Card held", format="%d",
        doc="Which card this device holds, from 1 among the matching ones. Invalid with no "
            "card held")


def _refusing(work: Callable[[], Error | None], origin: str) -> Callable[[], Error | None]:
    """``work``, whose ProgramError is thrown as the DevFailed of its reason."""
    def refusing() -> Error | None:
        try:
            return work()
        except ProgramError as error:
            _throw(_fault_of(error), origin)

    return refusing
