"""The package's result codes are the public headers' ones: every constant of
qvx17.results equals the #define of the same name in QVX17HW.h, qv_board.h or
qvx17diag.h, and every result code the headers define has its constant, so
that neither side can change alone. Read from the source tree; nothing is loaded."""

import re
from pathlib import Path

import pytest

from qvx17 import results

SOURCE = Path(__file__).resolve().parents[2]
HEADERS = {
    "QVX17HW_": SOURCE / "devaccess" / "include" / "QVX17HW.h",
    "QV_": SOURCE / "board" / "include" / "qv_board.h",
    "QVX17DIAG_": SOURCE / "diag" / "include" / "qvx17diag.h",
}

COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)
DEFINE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)(?:[ \t]+(.*?))?[ \t]*$", re.M)
# A value made of digits, signs and parentheses is a number; the headers are
# valid C, so a negative one is parenthesised.
NUMBER_LIKE = re.compile(r"[-+()\s\d]+")
NUMBER = re.compile(r"(\d+)|\((-\d+)\)")


def header_results() -> dict[str, tuple[str, int]]:
    """Every result code the headers define: its name in Python (the #define
    without the header's prefix) mapped to the #define's name and value."""
    found: dict[str, tuple[str, int]] = {}
    for prefix, path in HEADERS.items():
        # A comment becomes a blank, as the preprocessor makes it.
        for name, value in DEFINE.findall(COMMENT.sub(" ", path.read_text())):
            if not name.startswith(prefix) or not NUMBER_LIKE.fullmatch(value):
                continue
            number = NUMBER.fullmatch(value)
            assert number, f"{path.name}: {name} is {value!r}, not a number C reads as one"
            code = int(number.group(1) or number.group(2))
            short = name.removeprefix(prefix)
            if short in found:
                other, other_code = found[short]
                assert other_code == code, f"{other} is {other_code} but {name} is {code}"
            found.setdefault(short, (name, code))
    return found


def python_results() -> dict[str, int]:
    return {
        name: value
        for name, value in vars(results).items()
        if name.isupper() and type(value) is int
    }


def test_the_headers_define_the_result_codes() -> None:
    # Without them the checks below would pass on nothing.
    assert {"OK", "NO_CARD", "NOT_ACKNOWLEDGED", "RELEASE_NOT_CONFIRMED",
            "ARGUMENT_OUT_OF_RANGE"} <= header_results().keys()


@pytest.mark.parametrize("name", sorted(python_results()))
def test_each_python_constant_is_the_headers(name: str) -> None:
    defined = header_results()
    assert name in defined, f"qvx17.results.{name} has no #define in {list(HEADERS.values())}"
    define, code = defined[name]
    assert python_results()[name] == code, f"qvx17.results.{name} is not {define} ({code})"


def test_each_header_result_has_its_python_constant() -> None:
    constants = python_results()
    missing = [define for short, (define, _) in header_results().items() if short not in constants]
    assert missing == [], f"no constant in qvx17.results for {missing}"
