"""The timing board, through the board programming library."""

import ctypes
import functools
import sys
import time
from collections.abc import Callable, Iterable, Sequence
from types import TracebackType
from typing import TYPE_CHECKING, Any, Literal, NoReturn, TypeVar, cast

from .arguments import check_int, check_real, describe
from .errors import (
    ArgumentError,
    BoardInUseError,
    Error,
    NoBoardError,
    NotAcknowledgedError,
    ReleaseError,
    raise_for,
)
from .instruction import Instruction, Operand
from .instruction_array import RECORD_SIZE
from .library import LOCK, library
from .operations import BoardOperations, Entries
from .plan import Plan, load_frequencies, load_phases, single_operand
from .results import ARGUMENT_OUT_OF_RANGE, NO_CARD, NOT_ACKNOWLEDGED, OK, RELEASE_NOT_CONFIRMED
from .words import INT_MAX, cycles_per_ns

_Method = TypeVar("_Method", bound=Callable[..., Any])

# The pause between the parts of load_program_in_parts.
_PART_PAUSE_SECONDS = 0.001


def _serialised(method: _Method) -> _Method:
    """The method, carried out whole under the package's lock: its calls into
    the libraries come one after the other, with no other thread's between."""

    @functools.wraps(method)
    def serialised(self: "Board", *args: Any, **kwargs: Any) -> Any:
        with LOCK:
            return method(self, *args, **kwargs)

    return cast(_Method, serialised)


def _flush_python_output() -> None:
    """What Python printed, out before the library prints with C stdio. A
    standard output that cannot be written (closed, full, a closed pipe) is
    no reason to refuse the card, nor to keep it: what prints there next
    finds that out for itself."""
    try:
        if sys.stdout is not None:
            sys.stdout.flush()
    except (OSError, ValueError):
        pass


class Board:
    """The board, held from open() to close(), or for the duration of a
    ``with`` block.

    ``open()`` takes hold of it (QVX17HW_Init) and ``close()`` lets it go
    (QVX17HW_Close); ``with`` opens it and closes it, also when the block
    raises. The library holds one card for the whole process, so only one
    Board can be held at a time.

    Every method runs whole under the package's lock, so a Board may be used
    from several threads. Only the Board holding the card reaches it: on any
    other the card's operations raise NoBoardError and status() is -1, as
    with no card held, and the settings raise BoardInUseError while another
    Board holds the card.

    The methods are the board library's operations (BoardOperations, and
    put_instruction and next_index besides). Each checks its
    arguments in Python before any call, returns nothing (put_instruction
    returns an Instruction, status the status) and raises an Error when the
    library reports a failure: NoBoardError (-1), NotAcknowledgedError (-2),
    ArgumentError (-99) or Error with the code.
    """

    _held: "Board | None" = None  # the Board holding the card in this process

    def __init__(self) -> None:
        self._lib = library()
        self._c = self._lib.board

    def _card(self, operation: str) -> Any:
        """The board library, for an operation on the card, which only the
        Board holding it makes; any other finds no card, as the library would
        with none held, without a call that would reach the holder's card."""
        if Board._held is not self:
            raise NoBoardError(operation)
        return self._c

    def _settings(self) -> Any:
        """The board library, for its settings and its instruction count:
        these outlast the card, so they are anyone's while no Board is held,
        and the holder's while one is."""
        if Board._held is not None and Board._held is not self:
            raise BoardInUseError()
        return self._c

    # -- holding the board -------------------------------------------------

    @property
    def is_open(self) -> bool:
        """Whether this Board holds the card."""
        return Board._held is self

    # The check, Init and noting the holder are one step, as are Close and
    # forgetting it: two threads never both get in, nor both let go.
    @_serialised
    def open(self) -> None:
        """Takes hold of the card (QVX17HW_Init). Raises BoardInUseError when
        a Board (this one too) already holds it, NoBoardError when Init takes
        none."""
        if Board._held is not None:
            raise BoardInUseError()
        # The library prints with C stdio (messages, the card prompt): what
        # Python printed before comes out first, and the library's lines
        # before anything Python prints after.
        _flush_python_output()
        result = self._lib.hw.QVX17HW_Init()
        self._lib.c_flush()
        if result == NO_CARD:
            raise NoBoardError()
        if result != OK:
            raise Error(f"Init failed with code {result}", result)
        Board._held = self

    @_serialised
    def close(self) -> None:
        """Lets the card go (QVX17HW_Close); nothing on a Board that does not
        hold it. The card is not held afterwards, even when the release
        failed: then it raises ReleaseError (the driver confirmed no
        release), or the Error of the library's code."""
        if Board._held is not self:
            return
        _flush_python_output()
        result = self._lib.hw.QVX17HW_Close()
        self._lib.c_flush()
        Board._held = None
        if result == OK:
            return
        if result == NO_CARD:
            raise NoBoardError("letting the board go")
        if result == RELEASE_NOT_CONFIRMED:
            raise ReleaseError()
        raise Error(f"letting the board go failed with code {result}", result)

    def __enter__(self) -> "Board":
        self.open()
        return self

    @_serialised
    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 traceback: TracebackType | None) -> Literal[False]:
        try:
            if Board._held is not self:
                # Not the holder (closed within the block, or never opened):
                # no card to let go, and another Board's stays.
                raise NoBoardError("letting the board go")
            self.close()
        except Error as failure:
            if exc is None:
                raise
            # The caller's exception goes on; the failed release rides along.
            exc.add_note(f"and then: {failure}")
        return False

    def _call(self, operation: str, *arguments: Any) -> None:
        """The board library's qv_<operation> on the card; a result other
        than 0 raises its Error, named by the operation."""
        result = getattr(self._card(operation), f"qv_{operation}")(*arguments)
        if result != OK:
            raise_for(result, operation)

    # -- settings ----------------------------------------------------------

    @_serialised
    def use_port_base(self, base: int) -> None:
        """Register n is then the low 16 bits of base + n (0x340 at first)."""
        base = check_int("base", base)
        self._settings().qv_use_port_base(base)

    @_serialised
    def define_clock(self, clock_mhz: float) -> None:
        """The board clock in MHz (127 at first); words and cycle counts are
        worked out from it."""
        clock_mhz = check_real("clock_mhz", clock_mhz)
        self._settings().qv_define_clock(clock_mhz)
        self._lib.clock_mhz = clock_mhz
        self._lib.cycles_per_ns = cycles_per_ns(clock_mhz)

    # -- loads -------------------------------------------------------------

    @_serialised
    def open_load(self, target: int) -> None:
        """0 the program, 1 the frequencies, 2 and 3 the phase banks."""
        target = check_int("target", target)
        self._call("open_load", target)

    @_serialised
    def put_frequency(self, frequency_mhz: float) -> None:
        frequency_mhz = check_real("frequency_mhz", frequency_mhz)
        self._call("put_frequency", frequency_mhz)

    @_serialised
    def put_phase(self, degrees: float) -> None:
        degrees = check_real("degrees", degrees)
        self._call("put_phase", degrees)

    # Whole under the lock: open_load and every value after it, with no other
    # thread's write between them.
    @_serialised
    def load_frequencies(self, frequencies_mhz: Iterable[float]) -> None:
        """open_load(1), then put_frequency for each value."""
        load_frequencies(self, frequencies_mhz)

    @_serialised
    def load_phases(self, bank: int, degrees: Iterable[float]) -> None:
        """Phase bank 1 (target 2) or 2 (target 3): open_load, then put_phase
        for each value."""
        load_phases(self, bank, degrees)

    @_serialised
    def put_instruction(self, *, sel_a: int = 0, sel_b: int = 0, flag_b: int = 1, sel_c: int = 0,
                        flag_c: int = 1, flags: int = 0, opcode: int = 0, operand: Operand = 0,
                        length: float) -> Instruction:
        """Appends one instruction; returns it as an Instruction with the
        index the board gave it. ``operand`` may be an earlier Instruction."""
        instruction = Instruction(sel_a=sel_a, sel_b=sel_b, flag_b=flag_b, sel_c=sel_c,
                                  flag_c=flag_c, flags=flags, opcode=opcode, operand=operand,
                                  length=length)
        operand = single_operand(instruction, self._lib.cycles_per_ns, self._lib.clock_mhz)
        result = self._card("put_instruction").qv_put_instruction(*instruction.fields(operand))
        if result < 0:
            raise_for(result, "put_instruction")
        instruction._index = result
        return instruction

    @_serialised
    def next_index(self) -> int:
        """The index the next instruction appended will get."""
        return cast(int, self._settings().qv_put_instructions(None, 0, None))

    @_serialised
    def load_program(self, instructions: Entries) -> Sequence[Instruction]:
        """open_load(0), then every instruction through one bulk call.

        The entries are Instructions or mappings of put_instruction's
        keyword arguments (with an optional ``label``); an operand may be an
        Instruction or the label of an earlier entry. Everything is checked
        before the first write. Returns the Instructions with their indexes."""
        plan, base, records = self._open_program(instructions)
        count = len(plan.instructions)
        stopped_at = ctypes.c_int(0)
        result = self._card("load_program").qv_put_instructions(
            records, count, ctypes.byref(stopped_at))
        if result < 0:
            self._refused(result, plan, stopped_at.value, count)
        return plan.assign_indexes(result if count else base)

    def load_program_in_parts(self, instructions: Entries, part: int,
                              progress: Callable[[int, int], None]) -> Sequence[Instruction]:
        """load_program, with the records handed to the library ``part``
        instructions at a time: the same port writes, in the same order.

        Everything is checked before the first write, as load_program checks
        it. The package's lock is let go between the parts, so that another
        thread may read the status meanwhile; the caller keeps every other
        operation on the board away until this one returns (a write between
        two parts would land in the middle of the program). ``progress`` is
        told ``(written, count)`` once the load is open and after each part."""
        part = check_int("part", part, 1, INT_MAX, allowed="1 or more")
        with LOCK:
            plan, base, records = self._open_program(instructions)
        count = len(plan.instructions)
        # The records stay where they are; each part is handed over by its
        # address, without a copy.
        address = ctypes.cast(records, ctypes.c_void_p).value or 0
        progress(0, count)
        written = 0
        while written < count:
            size = min(part, count - written)
            stopped_at = ctypes.c_int(0)
            with LOCK:
                result = self._card("load_program").qv_put_instructions(
                    ctypes.c_char_p(address + RECORD_SIZE * written), size,
                    ctypes.byref(stopped_at))
            if result < 0:
                self._refused(result, plan, written + stopped_at.value, count)
            written += size
            progress(written, count)
            # A thread that waits for the lock takes it now: let go and taken
            # again at once, it would mostly stay with this one.
            time.sleep(_PART_PAUSE_SECONDS)
        return plan.assign_indexes(base)

    def _open_program(self, instructions: Entries) -> tuple[Plan, int, Any]:
        """The load's plan, checked whole, then open_load(0): the plan, the
        index of its first entry and its records for qv_put_instructions."""
        plan = Plan(instructions, self._lib.cycles_per_ns, self._lib.clock_mhz)
        self.open_load(0)
        base = self.next_index()
        if base != 0:
            plan.check_operands(base)
        return plan, base, plan.packed(base)

    def _refused(self, result: int, plan: Plan, position: int, count: int) -> NoReturn:
        """The Error of qv_put_instructions' ``result``, entry ``position``
        of the list being sent."""
        if result == NOT_ACKNOWLEDGED:
            raise NotAcknowledgedError("load_program", position)
        if result == NO_CARD:
            raise NoBoardError("load_program")
        if result == ARGUMENT_OUT_OF_RANGE:
            entry = plan.instructions[position] if position < count else None
            raise ArgumentError(
                f"load_program: the library refused {describe(position, entry and entry.label)}"
                f" as out of range (code {ARGUMENT_OUT_OF_RANGE})",
                None,
                position,
            )
        raise Error(
            f"load_program, instruction {position + 1} of the list: the board call failed "
            f"with code {result}",
            result,
        )

    @_serialised
    def close_load(self) -> None:
        """Ends the data: once, after the last load."""
        self._call("close_load")

    # -- running -----------------------------------------------------------

    @_serialised
    def run(self) -> None:
        self._call("run")

    @_serialised
    def halt(self) -> None:
        self._call("halt")

    @_serialised
    def status(self) -> int:
        """The board's status, as the library reads it: 0 while every port
        write since Init was acknowledged, -2 once one was not, -1 with no
        board held (also on a Board other than the one holding the card)."""
        if Board._held is not self:
            return NO_CARD
        return cast(int, self._c.qv_read_status())


if TYPE_CHECKING:
    # mypy holds Board to the operations a program runs on.
    _board: BoardOperations = Board()
