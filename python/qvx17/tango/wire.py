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

# What the command line names a program sent to the device, in messages.
PROGRAM_NAME: Final = "the program text"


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
