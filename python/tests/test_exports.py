"""What the package binds against what each shared library exports: the
lists in the source tree (devaccess/exports.txt for QVX17HW,
board/exports.txt for qvboard, diag/exports.txt for qvx17diag), from which the build makes the libraries'
export tables. Every function the package binds must be exported by its own
library, and every exported name it leaves unbound must be one it says it
leaves out, so that a new export cannot go by without a decision about
Python. Nothing here loads a library."""

from pathlib import Path

import pytest

from qvx17.library import (
    _BOARD_FUNCTIONS,
    _BOARD_UNBOUND,
    _DIAG_FUNCTIONS,
    _DIAG_UNBOUND,
    _HW_FUNCTIONS,
    _HW_UNBOUND,
)

SOURCE = Path(__file__).resolve().parents[2]

# library: (its list, the functions the package binds, the names it leaves out)
LIBRARIES = {
    "QVX17HW": (SOURCE / "devaccess" / "exports.txt", _HW_FUNCTIONS, _HW_UNBOUND),
    "qvboard": (SOURCE / "board" / "exports.txt", _BOARD_FUNCTIONS, _BOARD_UNBOUND),
    "qvx17diag": (SOURCE / "diag" / "exports.txt", _DIAG_FUNCTIONS, _DIAG_UNBOUND),
}


def exported(path: Path) -> list[str]:
    """The names a list holds, in its order: one a line, # to the end of a
    line is a comment, blank lines are skipped (as the build reads it,
    cmake/QvExports.cmake)."""
    names = []
    for line in path.read_text().splitlines():
        name = line.split("#", 1)[0].strip()
        if name:
            names.append(name)
    return names


@pytest.mark.parametrize("name", LIBRARIES)
def test_the_list_names_functions(name: str) -> None:
    names = exported(LIBRARIES[name][0])
    assert names, f"{LIBRARIES[name][0]} lists nothing"
    assert all(n.isidentifier() for n in names), names


@pytest.mark.parametrize("name", LIBRARIES)
def test_every_bound_function_is_exported_by_its_library(name: str) -> None:
    path, bound, _ = LIBRARIES[name]
    missing = sorted(set(bound) - set(exported(path)))
    assert not missing, f"bound from {name} but not in {path}: {missing}"


@pytest.mark.parametrize("name", LIBRARIES)
def test_the_exports_left_unbound_are_those_said_to_be(name: str) -> None:
    path, bound, unbound = LIBRARIES[name]
    rest = set(exported(path)) - set(bound)
    assert not set(bound) & set(unbound), "both bound and said to be left out"
    assert sorted(rest - set(unbound)) == [], (
        f"{path} exports these, which {name}'s table in qvx17/library.py neither binds "
        "nor says it leaves out"
    )
    assert sorted(set(unbound) - rest) == [], (
        f"said to be left out of {name} but not exported by it ({path})"
    )
    assert all(reason.strip() for reason in unbound.values()), unbound
