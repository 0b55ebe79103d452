"""``qvx17 plot`` and ``qvx17.plot.draw``: the picture read back from the SVG
the command writes (the instructions' texts, and where each lane's line goes
high and low against the lengths at the file's clock), the ranges of
``--instructions``, programs of 10^5 instructions, and each way the command
refuses, in one line and exit status 2.

The lanes' lines, their grounds and the instructions' texts carry ids in the
SVG (``flags-3``, ``flags-3-lane``, ``instruction-2``), by which the tests
find them; a line's corners are read from its path data, in the picture's
points, and held to the instructions' times as parts of the time drawn.
"""

from __future__ import annotations

import importlib
import io
import math
import os
import re
import subprocess
import sys
import tomllib
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import Any

import pytest

from conftest import DEMO, PYTHON_DIR, TIMEOUT, clean_env, qvx17_writing_to
from qvx17 import Instruction

SVG = "{http://www.w3.org/2000/svg}"
FLAG_LANES = [f"flags-{bit}" for bit in range(10)]
SELECTORS = {"sel_a": 0, "sel_b": 1, "sel_c": 3}
FIELD_INDEX = {"flag_b": 2, "flag_c": 4}
# What the title says of every picture.
AS_WRITTEN = "instructions in order as written; loops and branches not unrolled"


@pytest.fixture(scope="module")
def matplotlib_here() -> None:
    try:
        importlib.import_module("matplotlib")
    except ImportError as error:
        pytest.fail(f"the plot tests need matplotlib (Debian: python3-matplotlib; "
                    f"scripts/install-deps test): {error}", pytrace=False)


def plot(*args: object, cwd: Path, env: dict[str, str] | None = None
         ) -> subprocess.CompletedProcess[str]:
    """``python3 -m qvx17 plot ARGS`` in ``cwd``."""
    return subprocess.run([sys.executable, "-m", "qvx17", "plot", *map(str, args)], cwd=cwd,
                          env=env or clean_env(), stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=TIMEOUT, check=False)


def by_id(svg: bytes) -> dict[str, ElementTree.Element]:
    return {element.get("id", ""): element for element in ElementTree.fromstring(svg).iter()
            if element.get("id")}


def corners(element: ElementTree.Element) -> list[tuple[float, float]]:
    """The points of the one path in a group, as the SVG's path data has them."""
    paths = list(element.iter(f"{SVG}path"))
    assert len(paths) == 1, ElementTree.tostring(element)
    numbers = [float(n) for n in re.findall(r"-?[0-9.]+(?:e-?[0-9]+)?", paths[0].get("d", ""))]
    return list(zip(numbers[0::2], numbers[1::2]))


def text_of(element: ElementTree.Element) -> str:
    return "".join(element.itertext()).strip()


def lines_of(svg: Path) -> list[str]:
    """Every text of the picture, one line each."""
    return [text_of(e) for e in ElementTree.parse(svg).iter(f"{SVG}text")]


def starts(document: dict[str, Any]) -> list[float]:
    """Each instruction's start and the end of the last, in ns: each lasts
    the cycle count the library sends for its length at the file's clock,
    plus the three cycles of the fetch."""
    from qvx17.words import cycle_count, cycles_per_ns

    clock = document["clock_mhz"]
    times = [0.0]
    for table in document["instruction"]:
        count = cycle_count(float(table["length"]), cycles_per_ns(clock))
        assert count is not None
        times.append(times[-1] + (count + 3) * 1000.0 / clock)
    return times


def level_of(y: float, ground: list[tuple[float, float]]) -> float:
    """Where ``y`` lies in its lane's ground, from 0 at the ground's foot to
    1 at its top (the SVG's y grows downwards)."""
    top, foot = min(y for _, y in ground), max(y for _, y in ground)
    return (foot - y) / (foot - top)


def expected_level(value: int, selector: bool) -> float:
    from qvx17.plot import GROUND, HIGH, LOW

    fraction = value / 15 if selector else float(value != 0)
    return (GROUND + (HIGH - LOW) * fraction) / (HIGH - LOW + 2 * GROUND)


# Three instructions whose lengths are no whole number of cycles at 100 MHz:
# 59.9 ns is sent as the count 2 and lasts 5 cycles, as 50 ns does, and
# 120.5 ns lasts 12; their flags and selectors change at each.
UNEVEN = """\
clock_mhz = 100.0

[[instruction]]
label = "a"
flags = 0x201
sel_a = 15
length = 50

[[instruction]]
flags = 0x002
flag_b = 0
sel_a = 7
opcode = 5
operand = "a"
length = 59.9

[[instruction]]
label = "$c$"         # a dollar sign is text, not mathematics
flags = 0x201
sel_c = 1
opcode = 4
operand = 12
length = 120.5
"""


@pytest.mark.parametrize("program, instructions, texts", [
    ("demo", None, {0: "0 [start]", 1: "1 op 6: 0", 2: "2 op 6: start"}),
    ("demo", "0:3", {0: "0 [start]", 1: "1 op 6: 0", 2: "2 op 6: start"}),
    ("demo", "1:3", {1: "1 op 6: 0", 2: "2 op 6: start"}),
    ("demo", "1:", {1: "1 op 6: 0", 2: "2 op 6: start"}),
    ("demo", ":1", {0: "0 [start]"}),
    ("demo", "1:2", {1: "1 op 6: 0"}),
    ("demo", "2:", {2: "2 op 6: start"}),
    ("uneven", None, {0: "0 [a]", 1: "1 op 5: a", 2: "2 [$c$] op 4: 12"}),
    ("uneven", "1:3", {1: "1 op 5: a", 2: "2 [$c$] op 4: 12"}),
], ids=lambda case: None if isinstance(case, dict) else str(case))
def test_the_picture_shows_each_lane_where_the_lengths_put_it(
        program: str, instructions: str | None, texts: dict[int, str], tmp_path: Path,
        matplotlib_here: None) -> None:
    file = DEMO if program == "demo" else tmp_path / "uneven.toml"
    if program == "uneven":
        file.write_text(UNEVEN)
    document = tomllib.loads(file.read_text())
    tables = document["instruction"]
    chosen = range(len(tables))[slice(*[int(n) if n else None
                                        for n in (instructions or ":").split(":")])]
    options = [] if instructions is None else ["--instructions", instructions]
    result = plot(file, "-o", tmp_path / "picture.svg", *options, cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    assert result.stdout == f"wrote {tmp_path / 'picture.svg'}\n"
    found = by_id((tmp_path / "picture.svg").read_bytes())

    # The texts of the instructions drawn, and none of the others.
    shown = {int(key.removeprefix("instruction-")): text_of(element)
             for key, element in found.items() if key.startswith("instruction-")}
    assert shown == texts
    assert AS_WRITTEN in lines_of(tmp_path / "picture.svg")

    # Each lane: its corners at the instructions' starts, as parts of the
    # time drawn, and at the level of its value there.
    times = starts(document)[chosen.start:chosen.stop + 1]
    parts = [(t - times[0]) / (times[-1] - times[0]) for t in times]
    lanes = {lane: [(table.get("flags", 0) >> bit) & 1 for table in tables]
             for bit, lane in enumerate(FLAG_LANES)}
    lanes |= {lane: [table.get(lane, 1) for table in tables] for lane in FIELD_INDEX}
    lanes |= {lane: [table.get(lane, 0) for table in tables] for lane in SELECTORS}
    for lane, values in lanes.items():
        values = values[chosen.start:chosen.stop]
        # The expected corners: one run for each stretch of equal values.
        want: list[tuple[float, float]] = []
        for position, value in enumerate(values):
            if position == 0 or value != values[position - 1]:
                if want:
                    want.append((parts[position], want[-1][1]))
                want.append((parts[position], expected_level(value, lane in SELECTORS)))
        want.append((parts[-1], want[-1][1]))
        points = corners(found[lane])
        ground = corners(found[f"{lane}-lane"])
        left, right = points[0][0], points[-1][0]
        got = [((x - left) / (right - left), level_of(y, ground)) for x, y in points]
        assert len(got) == len(want), (lane, got, want)
        for (x, level), (want_x, want_level) in zip(got, want):
            assert math.isclose(x, want_x, abs_tol=1e-8), (lane, got, want)
            assert math.isclose(level, want_level, abs_tol=1e-6), (lane, got, want)


# What the demonstration's times are made of: 10^8 cycles, 10^8 cycles, 200
# cycles at 100 MHz, so its first high-to-low edge lies just before the
# middle of the time drawn, not at it.
def test_the_demonstrations_edge_lies_where_its_cycles_put_it(tmp_path: Path,
                                                              matplotlib_here: None) -> None:
    result = plot(DEMO, "-o", tmp_path / "demo.svg", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    points = corners(by_id((tmp_path / "demo.svg").read_bytes())["flags-0"])
    (left, high), (edge, high_again), (edge_again, low), (right, low_again) = points
    assert (high, edge) == (high_again, edge_again) and low == low_again and high < low
    assert math.isclose((edge - left) / (right - left), 1e9 / (2e9 + 2000), abs_tol=1e-8)
    assert not math.isclose((edge - left) / (right - left), 0.5, abs_tol=1e-8)


@pytest.mark.parametrize("args, picture, start", [
    ([], "demo.svg", b"<?xml"),
    (["-o", "p.png"], "p.png", b"\x89PNG\r\n\x1a\n"),
    (["-o", "p.PDF"], "p.PDF", b"%PDF-"),
    (["-o", "sub/p.svg"], "sub/p.svg", b"<?xml"),
])
def test_the_picture_goes_where_o_says_in_the_format_of_its_extension(
        args: list[str], picture: str, start: bytes, tmp_path: Path,
        matplotlib_here: None) -> None:
    (tmp_path / "sub").mkdir()
    result = plot(DEMO, *args, cwd=tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == (0, f"wrote {picture}\n", "")
    assert (tmp_path / picture).read_bytes().startswith(start)
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted({"sub", picture.split("/")[0]})


# A stand-in for matplotlib that cannot be imported, first on the path.
NO_MATPLOTLIB = 'raise ImportError("no matplotlib in this test")\n'
MISSING_MATPLOTLIB = ("plot needs matplotlib (Debian: python3-matplotlib): "
                      "no matplotlib in this test")
NOT_A_FORMAT = ("the picture is written as SVG, PNG or PDF: name the output with -o NAME.svg, "
                "NAME.png or NAME.pdf")
NOT_A_RANGE = ("expected A:B, the positions from 0 of the first instruction drawn and of the "
               "one after the last, such as 0:100")
OUT_OF_RANGE = "out of range: the program has 3 instructions, 0 to 2"
EMPTY = "an empty range: B must be above A"


@pytest.mark.parametrize("args, message, matplotlib", [
    # Each with matplotlib, unless the row says False.
    (["demo.toml", "-o", "demo.txt"], f"demo.txt: {NOT_A_FORMAT}", True),
    (["demo.toml", "-o", "demo"], f"demo: {NOT_A_FORMAT}", True),
    (["demo.toml", "-o", "demo.svg.gz"], f"demo.svg.gz: {NOT_A_FORMAT}", True),
    (["demo.toml", "--instructions", "1"], f"--instructions 1: {NOT_A_RANGE}", True),
    (["demo.toml", "--instructions", "a:b"], f"--instructions a:b: {NOT_A_RANGE}", True),
    (["demo.toml", "--instructions=-1:2"], f"--instructions -1:2: {NOT_A_RANGE}", True),
    (["demo.toml", "--instructions", "0:1:2"], f"--instructions 0:1:2: {NOT_A_RANGE}", True),
    (["demo.toml", "--instructions", "2:1"], f"--instructions 2:1: {EMPTY}", True),
    (["demo.toml", "--instructions", "1:1"], f"--instructions 1:1: {EMPTY}", True),
    (["demo.toml", "--instructions", "0:4"], f"--instructions 0:4: {OUT_OF_RANGE}", True),
    (["demo.toml", "--instructions", "3:"], f"--instructions 3:: {OUT_OF_RANGE}", True),
    (["demo.toml", "--instructions", "1:" + "9" * 5000],
     f"--instructions 1:{'9' * 5000}: {OUT_OF_RANGE}", True),
    (["empty.toml", "--instructions", ":"],
     "--instructions :: out of range: the program has no instructions", True),
    (["missing.toml"], "missing.toml: cannot read the file: No such file or directory", True),
    (["bad.toml"], "bad.toml: instruction 1: sel_a is 16: allowed 0 to 15", True),
    (["demo.toml", "-o", "nowhere/demo.svg"],
     "nowhere/demo.svg: cannot write the picture: No such file or directory", True),
    (["demo.toml", "-o", "folder.svg"],
     "folder.svg: cannot write the picture: Is a directory", True),
    (["demo.toml", "-o", "full.svg"],
     "full.svg: cannot write the picture: No space left on device", True),
    (["same.svg"], "same.svg: that is the program file itself: name another output with -o", True),
    (["demo.toml"], MISSING_MATPLOTLIB, False),
], ids=lambda case: " ".join(case)[:40] if isinstance(case, list) else str(case)[:30])
def test_the_command_refuses_in_one_line_with_exit_status_2(
        args: list[str], message: str, matplotlib: bool, tmp_path: Path) -> None:
    (tmp_path / "demo.toml").write_bytes(DEMO.read_bytes())
    (tmp_path / "same.svg").write_bytes(DEMO.read_bytes())
    (tmp_path / "empty.toml").write_text("clock_mhz = 100.0\n")
    (tmp_path / "bad.toml").write_text("clock_mhz = 100.0\n[[instruction]]\nsel_a = 16\n"
                                       "length = 100\n")
    (tmp_path / "folder.svg").mkdir()
    (tmp_path / "full.svg").symlink_to("/dev/full")
    env = clean_env()
    if not matplotlib:
        fake = tmp_path / "fake" / "matplotlib"
        fake.mkdir(parents=True)
        (fake / "__init__.py").write_text(NO_MATPLOTLIB)
        env["PYTHONPATH"] = f"{fake.parent}{os.pathsep}{PYTHON_DIR}"
    before = sorted(p.name for p in tmp_path.iterdir())
    result = plot(*args, cwd=tmp_path, env=env)
    assert (result.returncode, result.stdout, result.stderr) == (2, "", f"qvx17: {message}\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == before
    assert (tmp_path / "same.svg").read_bytes() == DEMO.read_bytes()


def test_a_picture_written_whose_line_could_not_be_printed_exits_4(
        tmp_path: Path, matplotlib_here: None) -> None:
    result = qvx17_writing_to("/dev/full", "plot", DEMO, "-o", tmp_path / "demo.svg",
                              env=clean_env())
    assert (result.returncode, result.stderr) == (
        4, "qvx17: standard output could not be written: No space left on device\n")
    assert (tmp_path / "demo.svg").read_bytes().startswith(b"<?xml")


N = 100_000


def big_columns() -> dict[str, Any]:
    return dict(flags=[(i * 7) & 0x3FF for i in range(N)], sel_a=[i & 15 for i in range(N)],
                flag_b=[(i >> 3) & 1 for i in range(N)], opcode=6,
                length=[100.0 + 10.0 * (i & 63) for i in range(N)])


def test_draw_takes_an_instruction_array_of_10_5_instructions(matplotlib_here: None) -> None:
    from matplotlib.figure import Figure

    import qvx17
    from qvx17.plot import ANNOTATED, RC, draw

    import matplotlib

    array = qvx17.InstructionArray(**big_columns())
    with matplotlib.rc_context(RC):
        figure = Figure(figsize=(12, 8))
        axes = figure.add_subplot()
        draw(array, axes, clock_mhz=100.0, name="big")
        svg = io.BytesIO()
        figure.savefig(svg, format="svg")
    found = by_id(svg.getvalue())
    assert set(FLAG_LANES) | set(SELECTORS) | set(FIELD_INDEX) <= set(found)
    assert not any(key.startswith("instruction-") for key in found)
    title = axes.get_title(loc="left").splitlines()
    assert title == ["big: 100000 instructions at 100 MHz", AS_WRITTEN,
                     f"100000 instructions drawn: pick a range of at most {ANNOTATED} with "
                     "--instructions A:B to mark each"]
    # The lines reach from the first start to the last end.
    total = sum(int((100.0 + 10.0 * (i & 63)) * 0.1 - 3) + 3 for i in range(N)) * 10.0
    assert math.isclose(axes.lines[0].get_xdata()[-1], total / 1e6, rel_tol=1e-12)  # ms


@pytest.mark.parametrize("instructions, marked", [
    (None, None),
    (f"{N - 150}:", range(N - 150, N)),
])
def test_the_command_plots_a_file_of_10_5_instructions(
        instructions: str | None, marked: range | None, tmp_path: Path,
        matplotlib_here: None) -> None:
    # The instructions in a CSV table, the form a program of this size takes.
    file = tmp_path / "big.toml"
    file.write_text('clock_mhz = 100.0\ninstruction_table = "big.csv"\n')
    columns = big_columns()
    (tmp_path / "big.csv").write_text("flags,length\n" + "".join(
        f"{columns['flags'][i]:#x},{columns['length'][i]:g}\n" for i in range(N)))
    options = [] if instructions is None else ["--instructions", instructions]
    result = plot(file, "-o", "big.svg", *options, cwd=tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == (0, "wrote big.svg\n", "")
    found = by_id((tmp_path / "big.svg").read_bytes())
    shown = sorted(int(key.removeprefix("instruction-")) for key in found
                   if key.startswith("instruction-"))
    assert shown == ([] if marked is None else list(marked))
    assert set(FLAG_LANES) <= set(found)


@pytest.mark.parametrize("call, error, message", [
    (lambda draw, demo, axes: draw(demo, axes, clock_mhz=50.0),
     "ArgumentError", "clock_mhz: a Program is drawn at its own clock"),
    (lambda draw, demo, axes: draw(list(demo.instructions), axes),
     "ArgumentError", "clock_mhz is missing: a list of instructions is drawn at a clock"),
    (lambda draw, demo, axes: draw(list(demo.instructions), axes, clock_mhz=0.0),
     "ArgumentError", "clock_mhz is 0: allowed a finite number above 0"),
    (lambda draw, demo, axes: draw(demo, axes, slice(0, 3, 2)),
     "ArgumentError", "instructions: a step of 2: only 1 is drawn"),
    (lambda draw, demo, axes: draw(demo, axes, range(1, 5)),
     "ArgumentError", "instructions 1:5: out of range: the program has 3 instructions, 0 to 2"),
    (lambda draw, demo, axes: draw(demo, axes, slice(2, 1)),
     "ArgumentError", "instructions 2:1: an empty range: B must be above A"),
    (lambda draw, demo, axes: draw(demo, axes, [0, 1]),
     "ArgumentTypeError", "instructions must be a slice or a range, not list"),
    (lambda draw, demo, axes: draw([Instruction(length=40.0)], axes, clock_mhz=100.0),
     "ArgumentError", "instruction 1: length is 40: the cycle count length * clock - 3 must lie "
     "in 2 to 4294967295 at the current clock 100 MHz"),
], ids=["clock with a Program", "no clock", "clock 0", "a step", "out of range", "empty",
        "a list of positions", "a length the clock refuses"])
def test_draw_refuses_what_cannot_be_drawn(call: Any, error: str, message: str,
                                           matplotlib_here: None) -> None:
    from matplotlib.figure import Figure

    import qvx17
    from qvx17.plot import draw
    from qvx17.program import load

    with pytest.raises(getattr(qvx17, error)) as raised:
        call(draw, load(DEMO), Figure().add_subplot())
    assert str(raised.value) == message
