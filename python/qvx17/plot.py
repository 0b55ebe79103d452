"""A picture of a program, drawn with matplotlib: ``qvx17 plot FILE`` and,
for scripts and notebooks, ``draw(program, axes)``.

    from matplotlib.figure import Figure
    import qvx17.plot

    figure = Figure(figsize=(12, 8))
    qvx17.plot.draw(qvx17.program.load("examples/demo.toml"), figure.add_subplot())
    figure.savefig("demo.svg")

The picture is the program as written: its instructions one after the
other, each as long as the board runs it at the clock. The board sends a
length of ``length`` ns as the cycle count ``int(length * clock - 3)`` and
runs each instruction three cycles longer than its count (qvx17.words:
cycle_count, FETCH_CYCLES), so an instruction lasts ``(count + 3)`` cycles,
``(count + 3) * 1000 / clock_mhz`` ns: its length cut down to whole cycles.
What an opcode does is the board's business: loops and branches are not
followed, and the title says so.

One lane for each of the ten flag bits and for flag_b and flag_c, high or
low, and one for each selector (sel_a, sel_b, sel_c) as a stepped value from
0 to 15. Each lane is one line through the points where its value changes,
found with numpy over the program's columns, whatever the number of
instructions. Each instruction's index, label and opcode (with its operand,
a label as written) stand at its start when at most ANNOTATED instructions
are drawn; beyond that, only the labelled ones, while at most ANNOTATED of
them are drawn, and the title asks for a range.

matplotlib (Debian: python3-matplotlib) and numpy, which comes with it, are
imported when a picture is drawn: the rest of the package works without
them, and ``qvx17 plot`` says in one line that they are missing.
"""

import importlib
import io
import logging
import os
import re
from collections.abc import Callable, Mapping, Sequence
from pathlib import Path
from typing import TYPE_CHECKING, Any, Final, cast

from . import program as program_files
from .arguments import printable, show
from .errors import ArgumentError, ArgumentTypeError, ProgramError
from .exits import EXIT_OK, EXIT_UNUSABLE
from .instruction import RECORD, Instruction
from .instruction_array import RECORD_SIZE, InstructionArray
from .plan import Plan
from .program import Program
from .words import FETCH_CYCLES, MAX_SELECTOR, cycles_per_ns

if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt

# Each instruction's text stands at its start when at most this many
# instructions are drawn: beyond it they no longer fit side by side on a
# page's width. The labelled ones keep theirs while at most this many of
# them are drawn.
ANNOTATED: Final = 200

# What the title says of every picture: the board gives the opcodes their
# meaning, and nothing here runs the program.
AS_WRITTEN: Final = "instructions in order as written; loops and branches not unrolled"

# The formats that the command writes, by the output's extension.
FORMATS: Final = {".svg": "svg", ".png": "png", ".pdf": "pdf"}

# The Debian package that brings matplotlib (and numpy).
MATPLOTLIB_PACKAGE: Final = "python3-matplotlib"

# The lanes from the top: the ten flag bits, flag_b and flag_c (high or low),
# then the selectors (0 to 15). Each is drawn between LOW and HIGH within its
# lane's unit of height.
FLAG_LANES: Final = tuple(f"flags {bit}" for bit in range(10)) + ("flag_b", "flag_c")
SELECTOR_LANES: Final = ("sel_a", "sel_b", "sel_c")
LANES: Final = FLAG_LANES + SELECTOR_LANES
LOW: Final = 0.15
HIGH: Final = 0.75
# How far each lane's ground reaches below LOW and above HIGH.
GROUND: Final = 0.1
# The room left and right of the program, in parts of its span.
MARGIN: Final = 0.015
# The band above the lanes where the instructions' texts stand, in lanes.
TEXT_BAND: Final = 4.0

# The settings a picture is drawn and saved with: the same program gives the
# same file, byte for byte (the SVG's ids are hashed with a fixed salt and it
# carries no date), and an SVG's texts stay texts.
RC: Final = {
    "svg.hashsalt": "qvx17",
    "svg.fonttype": "none",
    "font.family": "DejaVu Sans",
    "font.size": 9.0,
    # Long lanes are rendered in pieces (PNG), which Agg needs beyond some
    # 10^5 points.
    "agg.path.chunksize": 10000,
}
METADATA: Final = {"svg": {"Date": None}, "pdf": {"CreationDate": None}, "png": {}}

FIGURE_INCHES: Final = (12.0, 8.0)
FIGURE_DPI: Final = 100

_FLAG_COLOUR = "#1f5fa8"
_SELECTOR_COLOUR = "#2a7f3f"


class MissingMatplotlib(Exception):
    """matplotlib cannot be imported."""


def draw(program: Program | Sequence[Instruction], axes: Any,
         instructions: slice | range | None = None, *, clock_mhz: float | None = None,
         name: str | None = None) -> None:
    """Draws ``program`` on the matplotlib Axes ``axes``.

    ``program`` is a Program (a program file's, drawn at its clock) or a
    sequence of instructions (a list of Instruction, an InstructionArray),
    drawn at ``clock_mhz``, which it then needs; either is checked as a load
    checks it (ArgumentError, ArgumentTypeError). ``instructions`` is a
    slice or range A:B of positions from 0 (step 1): only those are drawn,
    at their times in the whole program. ``name`` opens the title (a file's
    name, say).
    """
    import numpy as np

    if isinstance(program, Program):
        if clock_mhz is not None:
            raise ArgumentError("clock_mhz: a Program is drawn at its own clock", "clock_mhz")
        clock_mhz = program.clock_mhz
        entries: Any = program.instructions
    else:
        if clock_mhz is None:
            raise ArgumentError("clock_mhz is missing: a list of instructions is drawn at a clock",
                                "clock_mhz")
        if isinstance(clock_mhz, bool) or not isinstance(clock_mhz, (int, float)):
            raise ArgumentTypeError(f"clock_mhz must be a number, not {type(clock_mhz).__name__}",
                                    "clock_mhz")
        clock_mhz = float(clock_mhz)
        if not 0 < clock_mhz < float("inf"):
            raise ArgumentError(f"clock_mhz is {show(clock_mhz)}: allowed a finite number above 0",
                                "clock_mhz")
        entries = program
    plan = Plan(entries, cycles_per_ns(clock_mhz), clock_mhz)
    checked = plan.instructions
    count = len(checked)
    if instructions is None:
        chosen = range(count)
    elif isinstance(instructions, (slice, range)):
        if instructions.step not in (None, 1):
            raise ArgumentError(f"instructions: a step of {instructions.step}: only 1 is drawn",
                                "instructions")
        chosen = select(count, instructions.start, instructions.stop,
                        f"instructions {_shown(instructions.start)}:{_shown(instructions.stop)}")
    else:
        raise ArgumentTypeError(
            f"instructions must be a slice or a range, not {type(instructions).__name__}",
            "instructions")

    ints, lengths = _columns(checked)
    starts = _starts(lengths, clock_mhz)
    first, end = chosen.start, chosen.stop
    times = starts[first:end + 1]
    span = float(times[-1] - times[0]) if end > first else 0.0
    unit, scale = _unit(span)
    x = times / scale

    lanes = [(ints[:, 5] >> bit) & 1 for bit in range(10)]
    lanes += [ints[:, 2], ints[:, 4]]
    lanes += [ints[:, 0], ints[:, 1], ints[:, 3]]
    top = len(LANES)
    for row, (lane, values) in enumerate(zip(LANES, lanes)):
        base = top - 1 - row
        part = values[first:end]
        levels: Any = (base + LOW + (HIGH - LOW) * part / MAX_SELECTOR
                       if lane in SELECTOR_LANES else base + np.where(part != 0, HIGH, LOW))
        # The lane's own ground, which sets it off from its neighbours.
        axes.axhspan(base + LOW - GROUND, base + HIGH + GROUND, color="#f2f2f2", linewidth=0,
                     zorder=0).set_gid(f"{_gid(lane)}-lane")
        if end > first:
            xs, ys = _steps(x, levels)
            line = axes.plot(xs, ys, color=_SELECTOR_COLOUR if lane in SELECTOR_LANES
                             else _FLAG_COLOUR, linewidth=1.2, solid_joinstyle="miter")[0]
            line.set_gid(_gid(lane))

    annotate = end - first <= ANNOTATED
    labels = _labels(checked)
    texts: list[int]
    if annotate:
        texts = list(chosen)
    else:
        texts = [p for p in sorted(labels) if first <= p < end]
        if len(texts) > ANNOTATED:
            texts = []
    for position in texts:
        text = axes.text(x[position - first], top + 0.1, _text(checked, position, ints, labels),
                         rotation=90, rotation_mode="anchor", ha="left", va="center",
                         fontsize=7, clip_on=True, parse_math=False)
        text.set_gid(f"instruction-{position}")
    if annotate and end > first:
        from matplotlib.collections import LineCollection

        marks = LineCollection([((t, 0.0), (t, top)) for t in x[:-1].tolist()],
                               colors="#c8c8c8", linewidths=0.5, zorder=0)
        marks.set_gid("starts")
        axes.add_collection(marks)
        for row, lane in enumerate(LANES):
            if lane not in SELECTOR_LANES:
                continue
            values = lanes[row][first:end]
            changed = np.flatnonzero(np.diff(values, prepend=-1)).tolist()
            for position in changed:
                value = axes.text(x[position], top - 1 - row + HIGH + 0.02, str(values[position]),
                                  fontsize=6, color=_SELECTOR_COLOUR, clip_on=True)
                value.set_gid(f"{_gid(lane)}-{first + position}")

    # A margin on either side, where the texts of the first and the last
    # instruction (the last may be short) stand whole.
    width = float(x[-1] - x[0]) if span > 0 else 1.0
    axes.set_xlim(float(x[0]) - MARGIN * width, float(x[0]) + (1 + MARGIN) * width)
    axes.set_ylim(0.0, top + TEXT_BAND)
    axes.set_yticks([top - 1 - row + (LOW + HIGH) / 2 for row in range(top)], list(LANES))
    axes.tick_params(axis="y", length=0)
    axes.set_xlabel(f"time from the program's start ({unit}); each instruction lasts its "
                    f"cycle count + 3 cycles at {show(clock_mhz)} MHz")
    for side in ("top", "right", "left"):
        axes.spines[side].set_visible(False)
    axes.set_title("\n".join(_title(name, chosen, count, clock_mhz, annotate, bool(texts))),
                   fontsize=9, loc="left", parse_math=False)


def select(count: int, start: int | None, stop: int | None, what: str) -> range:
    """The positions A:B of a program of ``count`` instructions: from 0,
    A included and B not, either left out for the ends; ArgumentError,
    beginning with ``what``, for a range that is empty or goes beyond the
    program."""
    for value in (start, stop):
        if value is not None and (isinstance(value, bool) or not isinstance(value, int)):
            raise ArgumentTypeError(f"{what}: the ends must be integers, not "
                                    f"{type(value).__name__}", "instructions")
    first = 0 if start is None else start
    end = count if stop is None else stop
    if first < 0 or first >= count or end > count:
        held = ("the program has no instructions" if count == 0 else
                f"the program has {count} instruction{'s' if count != 1 else ''}, "
                f"0 to {count - 1}")
        raise ArgumentError(f"{what}: out of range: {held}", "instructions")
    if first >= end:
        raise ArgumentError(f"{what}: an empty range: B must be above A", "instructions")
    return range(first, end)


def _shown(value: object) -> str:
    return "" if value is None else str(value)


def _gid(lane: str) -> str:
    """The id of a lane's line in an SVG: ``flags-3``, ``sel_b``."""
    return lane.replace(" ", "-")


def _columns(instructions: Any) -> "tuple[npt.NDArray[np.int32], npt.NDArray[np.float64]]":
    """The eight int fields (one row per instruction) and the lengths, read
    from the 40-byte records: an InstructionArray's as it holds them, a
    list's joined from its Instructions."""
    import numpy as np

    if isinstance(instructions, InstructionArray):
        records: Any = instructions._records
    else:
        records = b"".join(map(_record, instructions))
    count = len(records) // RECORD_SIZE
    if count == 0:
        return np.zeros((0, 8), dtype=np.int32), np.zeros(0, dtype=np.float64)
    with memoryview(records) as raw, raw.cast("i") as ints, raw.cast("d") as doubles:
        fields = np.array(ints, dtype=np.int32).reshape(count, RECORD_SIZE // 4)[:, :8].copy()
        lengths = np.array(doubles[4::RECORD_SIZE // 8], dtype=np.float64)
    return fields, lengths


def _record(entry: Instruction) -> bytes:
    """An Instruction's record, packed here for one that gets it at its load
    (a label, a referring operand: which then counts as 0)."""
    if entry._record is not None:
        return entry._record
    fields = entry.fields()
    operand = fields[7] if isinstance(fields[7], int) else 0
    return RECORD.pack(*fields[:7], operand, fields[8])


def _starts(lengths: "npt.NDArray[np.float64]", clock_mhz: float) -> "npt.NDArray[np.float64]":
    """The start of each instruction and the end of the last, in ns from the
    program's start: each lasts its cycle count + 3 cycles. The count is
    length * cycles_per_ns - 3 in two rounded double operations, as the
    library computes it, cut toward zero; the cycles are summed exactly."""
    import numpy as np

    counts = np.trunc(lengths * cycles_per_ns(clock_mhz) - FETCH_CYCLES).astype(np.int64)
    cycles = np.concatenate(([0], np.cumsum(counts + int(FETCH_CYCLES))))
    return cycles * 1000.0 / clock_mhz  # type: ignore[no-any-return]


def _unit(span_ns: float) -> tuple[str, float]:
    """The largest of ns, µs, ms and s of which the span holds one."""
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if span_ns >= scale:
            return unit, scale
    return "ns", 1.0


def _steps(x: "npt.NDArray[np.float64]", levels: Any) -> tuple[Any, Any]:
    """The corners of a step line through the runs of equal levels: each
    run from its first instruction's start to the next run's start."""
    import numpy as np

    runs = np.flatnonzero(np.diff(levels, prepend=np.nan))
    edges = np.append(x[runs], x[-1])
    return np.repeat(edges, 2)[1:-1], np.repeat(levels[runs], 2)


def _labels(instructions: Any) -> Mapping[int, str]:
    """The labels, position -> label."""
    if isinstance(instructions, InstructionArray):
        return instructions.labels
    return {p: entry.label for p, entry in enumerate(instructions) if entry.label is not None}


def _text(instructions: Any, position: int, ints: Any, labels: Mapping[int, str]) -> str:
    """An instruction's text: its index, its label, and its opcode with the
    operand as written when the opcode is not 0."""
    parts = [str(position)]
    label = labels.get(position)
    if label is not None:
        parts.append(f"[{printable(label)}]")
    opcode = int(ints[position, 6])
    if opcode != 0:
        operand: object = int(ints[position, 7])
        if not isinstance(instructions, InstructionArray):
            written = instructions[position].operand
            if isinstance(written, str):
                operand = printable(written)
            elif isinstance(written, Instruction):
                operand = _named(instructions, written)
        parts.append(f"op {opcode}: {operand}")
    return " ".join(parts)


def _named(instructions: Sequence[Instruction], target: Instruction) -> str:
    """How an instruction's text names an Instruction given as an operand:
    its label, else its position in the list, else its index."""
    if target.label is not None:
        return printable(target.label)
    for position, entry in enumerate(instructions):
        if entry is target:
            return str(position)
    return str(target.index)


def _title(name: str | None, chosen: range, count: int, clock_mhz: float, annotate: bool,
           texts: bool) -> list[str]:
    if count == 0:
        what = "no instructions"
    elif len(chosen) == count:
        what = f"{count} instruction{'s' if count != 1 else ''}"
    else:
        what = f"instructions {chosen.start} to {chosen.stop - 1} of {count}"
    lines = [f"{printable(name) + ': ' if name else ''}{what} at {show(clock_mhz)} MHz",
             AS_WRITTEN]
    if not annotate:
        shown = "the labelled ones marked; " if texts else ""
        lines.append(f"{len(chosen)} instructions drawn: {shown}pick a range of at most "
                     f"{ANNOTATED} with --instructions A:B to mark each")
    return lines


# -- the command ---------------------------------------------------------------

_RANGE = re.compile(r"([0-9]*):([0-9]*)")


# A position of more digits than this lies beyond any program, and stands
# for one that does (Python turns no more than some thousands of digits into
# an int).
_MAX_DIGITS = 18


def _parse_range(text: str) -> tuple[int | None, int | None] | None:
    found = _RANGE.fullmatch(text)
    if found is None:
        return None
    return cast(tuple[int | None, int | None], tuple(
        None if not digits else int(digits) if len(digits) <= _MAX_DIGITS else 10**_MAX_DIGITS
        for digits in found.groups()))


def default_output(file: str) -> str:
    """Where ``qvx17 plot FILE`` writes without -o: FILE's name with .svg in
    place of its extension, in the current folder."""
    return Path(file).with_suffix(".svg").name if Path(file).name else "program.svg"


def render(program: Program, format: str, instructions: range | None = None,
           name: str | None = None) -> bytes:
    """The picture of ``program`` in ``format`` (svg, png or pdf), as the
    command writes it; MissingMatplotlib when matplotlib cannot be imported."""
    try:
        import matplotlib
        from matplotlib.figure import Figure
    except ImportError as error:
        raise MissingMatplotlib(str(error)) from None
    with matplotlib.rc_context(RC):
        figure = Figure(figsize=FIGURE_INCHES, dpi=FIGURE_DPI)
        axes = figure.add_axes((0.07, 0.08, 0.91, 0.82))
        draw(program, axes, instructions, name=name)
        data = io.BytesIO()
        figure.savefig(data, format=format, metadata=METADATA[format])
    return data.getvalue()


def plot_file(file: str, out: str | None, instructions: str | None,
              write: Callable[[str], None], fail: Callable[[object], None]) -> int:
    """``qvx17 plot FILE [-o OUT] [--instructions A:B]``: writes the picture
    and prints ``wrote OUT``; returns the exit status (an output failure is
    the caller's)."""
    target = default_output(file) if out is None else out
    shown = printable(target)
    format = FORMATS.get(os.path.splitext(target)[1].lower())
    if format is None:
        fail(f"{shown}: the picture is written as SVG, PNG or PDF: name the output "
             "with -o NAME.svg, NAME.png or NAME.pdf")
        return EXIT_UNUSABLE
    wanted = None
    if instructions is not None:
        wanted = _parse_range(instructions)
        if wanted is None:
            fail(f"--instructions {printable(instructions)}: expected A:B, the positions from 0 "
                 "of the first instruction drawn and of the one after the last, such as 0:100")
            return EXIT_UNUSABLE
    # What matplotlib would log on standard error (a font cache made for the
    # first time, a cache folder of its own) is not the command's to say:
    # its lines are its own.
    logging.getLogger("matplotlib").setLevel(logging.ERROR)
    try:
        importlib.import_module("matplotlib")
    except ImportError as error:
        fail(f"plot needs matplotlib (Debian: {MATPLOTLIB_PACKAGE}): {printable(str(error))}")
        return EXIT_UNUSABLE
    try:
        program = program_files.load(file)
    except ProgramError as error:
        fail(error)
        return EXIT_UNUSABLE
    try:
        if os.path.samefile(file, target):
            fail(f"{shown}: that is the program file itself: name another output with -o")
            return EXIT_UNUSABLE
    except OSError:
        pass  # no such output yet
    chosen = None
    if wanted is not None:
        try:
            chosen = select(len(program.instructions), *wanted,
                            f"--instructions {printable(instructions or '')}")
        except ArgumentError as error:
            fail(error)
            return EXIT_UNUSABLE
    try:
        data = render(program, format, chosen, file)
    except MissingMatplotlib as error:
        fail(f"plot needs matplotlib (Debian: {MATPLOTLIB_PACKAGE}): {printable(str(error))}")
        return EXIT_UNUSABLE
    try:
        _write(target, data)
    except OSError as error:
        fail(f"{shown}: cannot write the picture: {printable(str(error.strerror or error))}")
        return EXIT_UNUSABLE
    write(f"wrote {shown}\n")
    return EXIT_OK


def _write(target: str, data: bytes) -> None:
    """Writes the picture; a regular file left half written is removed."""
    with open(target, "wb") as file:
        try:
            file.write(data)
            file.flush()
        except OSError:
            if os.path.isfile(target):
                os.unlink(target)
            raise
