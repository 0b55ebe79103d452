"""Scripting the timing board from Python.

    import qvx17

    with qvx17.Board() as board:
        board.define_clock(100.0)
        board.load_frequencies([6.25, 6.25])
        ...

Board wraps the board programming library and the device-access library
through ctypes; they are loaded when the first Board is made, so the rest of
the package (Instruction, the model, program files) works without them.
BoardOperations declares what Board and the model have in common: what a
program runs on.
"""

from ._version import __version__
from .board import Board
from .errors import (
    ArgumentError,
    ArgumentTypeError,
    BoardInUseError,
    Error,
    LibraryNotFoundError,
    NoBoardError,
    NotAcknowledgedError,
    ProgramError,
    ReleaseError,
    RemoteError,
)
from .instruction import Instruction
from .instruction_array import InstructionArray
from .model import Model
from .operations import BoardOperations
from .program import Program

__all__ = [
    "__version__",
    "ArgumentError",
    "ArgumentTypeError",
    "Board",
    "BoardInUseError",
    "BoardOperations",
    "Error",
    "Instruction",
    "InstructionArray",
    "LibraryNotFoundError",
    "Model",
    "NoBoardError",
    "NotAcknowledgedError",
    "Program",
    "ProgramError",
    "ReleaseError",
    "RemoteError",
]
