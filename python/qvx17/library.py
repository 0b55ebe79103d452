"""Finding and binding the shared libraries through ctypes.

The device-access library (QVX17HW) and the board programming library
(qvboard, which links QVX17HW) are looked for, in this order:

1. the directory named by QVX17_LIBRARY_DIR;
2. the build tree, when the package is used from the source tree
   (python/qvx17/../../build/lib, or build/bin for Windows DLLs);
3. the system loader's path, by the libraries' sonames.

QVX17HW is loaded first and qvboard from the same place, so that qvboard
binds to that very QVX17HW. The diagnosis library (qvx17diag, which is
installed beside them) is loaded from that same place too, at its first
use. Nothing is loaded before a Board is made or a diagnosis asked for, so
the pure-Python parts (the model, program files, ``check``) never need them.

No library is safe to call from two threads at once, and QVX17HW holds one
card for the whole process: every call into them is made under LOCK, which
is also held while they are loaded.
"""

import ctypes
import os
import sys
import threading
from collections.abc import Callable, Mapping
from pathlib import Path
from typing import Any

from .errors import LibraryNotFoundError
from .words import INITIAL_CYCLES_PER_NS

if sys.platform == "win32":
    HW_NAME, BOARD_NAME, DIAG_NAME = "QVX17HW.dll", "qvboard.dll", "qvx17diag.dll"
    BUILD_SUBDIR = "bin"
elif sys.platform == "darwin":
    HW_NAME, BOARD_NAME = "libQVX17HW.1.dylib", "libqvboard.1.dylib"
    DIAG_NAME = "libqvx17diag.1.dylib"
    BUILD_SUBDIR = "lib"
else:
    HW_NAME, BOARD_NAME, DIAG_NAME = "libQVX17HW.so.1", "libqvboard.so.1", "libqvx17diag.so.1"
    BUILD_SUBDIR = "lib"

ENV_DIR = "QVX17_LIBRARY_DIR"

_c_int = ctypes.c_int
_c_double = ctypes.c_double

# name: (result, argument types)
_HW_FUNCTIONS: dict[str, tuple[Any, tuple[Any, ...]]] = {
    "QVX17HW_Init": (_c_int, ()),
    "QVX17HW_Close": (_c_int, ()),
}
_BOARD_FUNCTIONS: dict[str, tuple[Any, tuple[Any, ...]]] = {
    "qv_use_port_base": (None, (_c_int,)),
    "qv_define_clock": (None, (_c_double,)),
    "qv_open_load": (_c_int, (_c_int,)),
    "qv_put_frequency": (_c_int, (_c_double,)),
    "qv_put_phase": (_c_int, (_c_double,)),
    "qv_put_instruction": (_c_int, (_c_int,) * 8 + (_c_double,)),
    # The records go as the bytes they were packed into, without a copy.
    "qv_put_instructions": (_c_int, (ctypes.c_char_p, _c_int, ctypes.POINTER(_c_int))),
    "qv_close_load": (_c_int, ()),
    "qv_run": (_c_int, ()),
    "qv_halt": (_c_int, ()),
    "qv_read_status": (_c_int, ()),
}

# The diagnosis library's questions: each writes its answer into the buffer
# it is given, of the size given after it.
_DIAG_FUNCTIONS: dict[str, tuple[Any, tuple[Any, ...]]] = {
    "QVX17Diag_GetPlatform": (_c_int, (ctypes.c_char_p, _c_int)),
    "QVX17Diag_CountCards": (_c_int, (ctypes.c_char_p, _c_int)),
    "QVX17Diag_CheckCard": (_c_int, (_c_int, ctypes.c_char_p, _c_int)),
}

# What each library exports (devaccess/exports.txt, board/exports.txt,
# diag/exports.txt) and Python leaves unbound, with how it does without: every exported name is
# either bound above or here (python/tests/test_exports.py holds both tables
# to the lists), so a new export needs a decision about Python.
_HW_UNBOUND: dict[str, str] = {
    "QVX17HW_outp": "Python writes no port itself; the board library's operations do",
    "qv_outp": "QVX17HW_outp under the board library's name",
    "InitTavrin": "QVX17HW_Init under the board library's name",
    "CloseTavrin": "QVX17HW_Close under the board library's name",
    "qv_inp": "read through qv_read_status, which is qv_inp(0)",
}
_BOARD_UNBOUND: dict[str, str] = {
    "qv_put_instruction_ab": "a short form of qv_put_instruction, whose keyword defaults Python has",
    "qv_put_timing": "a short form of qv_put_instruction, whose keyword defaults Python has",
}
_DIAG_UNBOUND: dict[str, str] = {}


def _source_tree_build_dir() -> Path | None:
    """build/lib of the source tree this package lies in, or None when the
    package is not used from a source tree (an installed copy, say)."""
    package = Path(__file__).resolve().parent
    root = package.parent.parent
    if package.parent.name != "python" or not (root / "CMakeLists.txt").is_file():
        return None
    return root / "build" / BUILD_SUBDIR


def _load_pair(hw: str, board: str) -> tuple[ctypes.CDLL, ctypes.CDLL]:
    """Loads both, QVX17HW first; raises OSError naming what failed."""
    # qvboard's own dependency on QVX17HW is then met by the one already
    # loaded, which the loader knows by its soname.
    hw_lib = ctypes.CDLL(hw)
    board_lib = ctypes.CDLL(board)
    return hw_lib, board_lib


# Where the pair was found: a directory, or None for the system loader's path.
_Found = tuple[ctypes.CDLL, ctypes.CDLL, Path | None]


def _from_directory(directory: Path) -> _Found:
    hw = directory / HW_NAME
    board = directory / BOARD_NAME
    missing = [str(p) for p in (hw, board) if not p.is_file()]
    if missing:
        raise OSError(f"no {' and no '.join(missing)}")
    return *_load_pair(str(hw), str(board)), directory


def _from_loader_path() -> _Found:
    return *_load_pair(HW_NAME, BOARD_NAME), None


def _find() -> _Found:
    """QVX17HW and qvboard, and where they were found, from the first place
    that has both; raises LibraryNotFoundError saying every place looked in."""
    looked: list[str] = []
    places: list[tuple[str, Callable[[], _Found]]] = []
    env_dir = os.environ.get(ENV_DIR)
    if env_dir:
        env_path = Path(env_dir)
        places.append((f"{ENV_DIR}={env_dir}", lambda: _from_directory(env_path)))
    build = _source_tree_build_dir()
    if build is not None:
        build_path = build
        places.append((f"the build tree {build}", lambda: _from_directory(build_path)))
    places.append(("the system loader's path", _from_loader_path))
    for where, load in places:
        try:
            return load()
        except OSError as error:
            looked.append(f"{where} ({error})")
    raise LibraryNotFoundError(
        f"cannot load {HW_NAME} and {BOARD_NAME}; looked in " + "; ".join(looked)
    )


def find_libraries() -> tuple[ctypes.CDLL, ctypes.CDLL]:
    """(QVX17HW, qvboard) as ctypes libraries, from the first place that has
    both; raises LibraryNotFoundError saying every place looked in."""
    hw, board, _ = _find()
    return hw, board


def _load_diagnosis(directory: Path | None) -> ctypes.CDLL:
    """qvx17diag from where QVX17HW was found; raises LibraryNotFoundError."""
    if directory is None:
        path, where = DIAG_NAME, "the system loader's path"
    else:
        path, where = str(directory / DIAG_NAME), str(directory)
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        raise LibraryNotFoundError(
            f"cannot load {DIAG_NAME} from {where}, where {HW_NAME} was found ({error})"
        ) from None


def _bind(lib: ctypes.CDLL, functions: Mapping[str, tuple[Any, tuple[Any, ...]]]) -> None:
    for name, (result, arguments) in functions.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments


def _c_flush() -> Callable[[], object]:
    """fflush(NULL) of the C runtime that the library prints through."""
    try:
        if sys.platform == "win32":
            libc = ctypes.cdll.msvcrt
        else:
            libc = ctypes.CDLL(None)
        flush = libc.fflush
    except (OSError, AttributeError):
        return lambda: None
    flush.restype = _c_int
    flush.argtypes = (ctypes.c_void_p,)
    return lambda: flush(None)


class Library:
    """The bound entry points, and what the board library keeps of its
    settings that Python needs for its messages (the clock)."""

    def __init__(self) -> None:
        self.hw, self.board, self._directory = _find()
        _bind(self.hw, _HW_FUNCTIONS)
        _bind(self.board, _BOARD_FUNCTIONS)
        self._diagnosis: ctypes.CDLL | None = None
        self.c_flush = _c_flush()
        # The library's clock: 127 MHz until define_clock.
        self.cycles_per_ns = INITIAL_CYCLES_PER_NS
        self.clock_mhz = INITIAL_CYCLES_PER_NS * 1000.0

    def diagnosis(self) -> ctypes.CDLL:
        """The diagnosis library, bound, loaded at the first call from where
        the other two were found; raises LibraryNotFoundError."""
        with LOCK:
            if self._diagnosis is None:
                diagnosis = _load_diagnosis(self._directory)
                try:
                    _bind(diagnosis, _DIAG_FUNCTIONS)
                except AttributeError as error:  # another build's, older
                    raise LibraryNotFoundError(
                        f"{DIAG_NAME} from {self._directory or 'the system loader'}: {error}"
                    ) from None
                self._diagnosis = diagnosis
            return self._diagnosis


# Held around every call into the libraries, and around a Board operation
# made of several calls (a load, holding the card and letting it go), so that
# it is carried out whole; re-entrant, for an operation that is made of
# others.
LOCK = threading.RLock()

_library: Library | None = None


def library() -> Library:
    """The process's one Library, loaded at the first call."""
    global _library
    with LOCK:
        if _library is None:
            _library = Library()
        return _library
