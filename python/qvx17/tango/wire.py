"""What the device server and its clients agree on: the device class, the
reasons of its errors, and how text crosses Tango.

Program files are UTF-8, and so are the messages that echo their labels.
PyTango 9.3 does not carry all strings alike:
- a DevString argument or result of a command, and a DevString attribute,
  go as Latin-1: PyTango decodes what arrives as Latin-1, and a string that
  Latin-1 cannot encode crashes the process that sends it. Both sides
  therefore send UTF-8 bytes: as bytes where PyTango takes them, or as the
  Latin-1 string of those bytes (``to_wire``), which PyTango turns back into
  the same bytes. A DevString ends at its first NUL byte on the way;
- a DevVarCharArray carries bytes as they are, every one: a program file
  goes so (RunFile, CheckFile);
- the Status goes as UTF-8 both ways;
- a DevFailed's description is sent as UTF-8 and read as Latin-1 (so a
  client reads it back with ``from_wire``).
A client in another language sees plain UTF-8 in all of them.

Nothing here imports PyTango, so the command line can name what it lacks.
"""

from typing import Final

DEVICE_CLASS: Final = "QVX17Board"

# The reasons of the DevFailed errors, one per kind of failure.
PROGRAM_ERROR: Final = "QVX17_ProgramError"  # a program text that cannot be used
BAD_ARGUMENT: Final = "QVX17_BadArgument"  # the library refused an argument (-99)
NOT_ACKNOWLEDGED: Final = "QVX17_NotAcknowledged"  # a port write went unacknowledged (-2)
NO_BOARD: Final = "QVX17_NoBoard"  # no card held (-1): none found, or not usable
BOARD_IN_USE: Final = "QVX17_BoardInUse"  # the process's card belongs to another device
RELEASE_ERROR: Final = "QVX17_ReleaseError"  # the driver confirmed no release
CALL_FAILED: Final = "QVX17_CallFailed"  # a board call failed with another code
TOO_MANY_WRITES: Final = "QVX17_TooManyWrites"  # more port writes than Check returns
BUSY: Final = "QVX17_Busy"  # a load is under way: another load, Start, Halt or Init is refused

# What a Tango client shows of the device: its description, and where its
# documentation is (the class property doc_url, which the server puts in the
# Tango database when the database holds none of its own).
DEVICE_DESCRIPTION: Final = (
    "One timing board on this PC's PCI card: load it (program files, programs as numbers, "
    "its settings as attributes), start it, halt it")
DOC_URL: Final = "docs/tango.md"

# The most values that the spectrum attributes (Frequencies, PhaseBank1,
# PhaseBank2) show: 2^20, as many as the instruction memory's 20-bit operands
# address. The register protocol counts no frequency or phase words; a
# memory loaded with more (by a program file) reads as not known.
MAX_SPECTRUM_VALUES: Final = 1 << 20

# The commands that take a program as numbers (below).
RUN_OPERATIONS: Final = "RunOperations"
LOAD_PROGRAM: Final = "LoadProgram"

# What the command line names a program sent to the device, in messages.
PROGRAM_NAME: Final = "the program text"
# ... and a program sent as numbers (RunOperations).
NUMBERS_NAME: Final = "the program as numbers"


def to_wire(text: str) -> str:
    """``text`` as a DevString that reaches the other side as its UTF-8 bytes."""
    return text.encode("utf-8").decode("latin-1")


def from_wire(text: str) -> str:
    """The text that a DevString sent by ``to_wire`` (or a UTF-8 client)
    carries. A string that holds a character beyond Latin-1 came from a
    client that did not send bytes: it is taken as it is."""
    try:
        data = text.encode("latin-1")
    except UnicodeEncodeError:
        return text
    return data.decode("utf-8", "replace")


def wire_bytes(text: str) -> bytes:
    """The bytes that a DevString carried (see from_wire)."""
    try:
        return text.encode("latin-1")
    except UnicodeEncodeError:
        return text.encode("utf-8")


# -- programs as numbers ---------------------------------------------------
#
# RunOperations takes a program as a DevVarDoubleArray, which any Tango
# client (C++, Java, MATLAB, PyTango) can build without a TOML writer: the
# board's operations one after another, each as its code, the count of its
# values, then those values. A program of instructions is nine values per
# instruction, the arguments of qv_put_instruction in their order (sel_a,
# sel_b, flag_b, sel_c, flag_c, flags, opcode, operand, length in ns), with
# every operand as the index it stands for (a load starts at index 0).
# Integers go as doubles, which hold every C int exactly.

OP_PORT_BASE: Final = 1  # one value: the port base (an integer)
OP_CLOCK: Final = 2  # one value: the board clock in MHz
OP_FREQUENCIES: Final = 3  # the frequencies in MHz, any number of them
OP_PHASES_1: Final = 4  # phase bank 1, in degrees
OP_PHASES_2: Final = 5  # phase bank 2, in degrees
OP_PROGRAM: Final = 6  # nine values per instruction
OP_CLOSE_LOAD: Final = 7  # no values: ends the loads' data
OP_RUN: Final = 8  # no values: starts the board
OP_HALT: Final = 9  # no values: stops the board

VALUES_PER_INSTRUCTION: Final = 9

OPERATION_NAMES: Final = {
    OP_PORT_BASE: "use_port_base",
    OP_CLOCK: "define_clock",
    OP_FREQUENCIES: "load_frequencies",
    OP_PHASES_1: "load_phases(1)",
    OP_PHASES_2: "load_phases(2)",
    OP_PROGRAM: "load_program",
    OP_CLOSE_LOAD: "close_load",
    OP_RUN: "run",
    OP_HALT: "halt",
}
