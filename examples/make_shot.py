"""Writes a laser-cooling shot as a program file whose instructions are a
CSV table: shot.toml (the clock, the frequency and phase loads, and
instruction_table = "shot.csv") and shot.csv, one row per instruction.

    python3 examples/make_shot.py [FOLDER]     # examples/ by default
    qvx17 check examples/shot.toml
    qvx17 run examples/shot.toml

The shot: the MOT loads, is compressed by a ramp of the cooling laser's
detuning (a run of short steps), is released into an optical molasses whose
repump power ramps down, and is imaged by a train of probe pulses; a
labelled loop then strobes the probe until the board is halted. The flags
are this lab's TTL lines (bits 0 to 4) and a 5-bit DAC code (bits 5 to 9);
sel_a chooses the frequency word of the cooling laser's synthesizer.
"""

import csv
import sys
from pathlib import Path

CLOCK_MHZ = 100.0
# The TTL lines, bits 0 to 4 of flags.
MOT_COILS, COOLING, REPUMP, PROBE, CAMERA = (1 << bit for bit in range(5))
# Bits 5 to 9: the code of the DAC that sets the detuning or the power.
DAC_SHIFT = 5
DAC_MAX = 31
# The sequencer's opcodes for this shot: 2 goes back to the instruction
# that its operand names (here by the label of an earlier row), 6 goes back
# to the first instruction at the end of the shot.
LOOP_BACK = 2
RESTART = 6

KEYS = ("label", "sel_a", "flags", "opcode", "operand", "length")
Row = dict[str, str]

MS = 1e6  # ns
US = 1e3


def row(flags: int, length_ns: float, *, label: str = "", sel_a: int = 0, opcode: int = 0,
        operand: int | str = 0) -> Row:
    """One instruction as the table writes it: flags in hex, the length (ns)
    as Python writes a float, so that it reads back exactly."""
    return dict(label=label, sel_a=str(sel_a), flags=f"0x{flags:03X}", opcode=str(opcode),
                operand=str(operand), length=repr(float(length_ns)))


def shot() -> list[Row]:
    rows = [row(0, 1 * MS, label="start")]
    # Loading the MOT: coils, cooling and repump on, at the loading detuning.
    mot = MOT_COILS | COOLING | REPUMP
    rows.append(row(mot, 2000 * MS, label="load", sel_a=1))
    # Compressing it: the detuning's DAC code from 0 to 31 in 160 steps of 50 us.
    steps = 160
    for step in range(steps):
        code = step * (DAC_MAX + 1) // steps
        rows.append(row(mot | code << DAC_SHIFT, 50 * US, label="compress" if step == 0 else "",
                        sel_a=2))
    # Molasses: the coils off, the repump's power down in 64 steps of 80 us.
    steps = 64
    for step in range(steps):
        code = DAC_MAX - step * (DAC_MAX + 1) // steps
        rows.append(row(COOLING | REPUMP | code << DAC_SHIFT, 80 * US,
                        label="molasses" if step == 0 else "", sel_a=3))
    # Imaging: 40 probe pulses of 20 us, the camera exposed on each, 230 us apart.
    for pulse in range(40):
        rows.append(row(PROBE | CAMERA, 20 * US, label="image" if pulse == 0 else ""))
        rows.append(row(REPUMP, 230 * US))
    # Strobing the probe until the board is halted: a labelled loop.
    rows.append(row(PROBE, 10 * US, label="strobe"))
    rows.append(row(0, 990 * US, opcode=LOOP_BACK, operand="strobe"))
    # Never reached while the loop runs; the end of the shot as written.
    rows.append(row(0, 1 * MS, opcode=RESTART, operand="start"))
    return rows


PROGRAM = f"""\
# A laser-cooling shot whose instructions are the CSV table shot.csv, one row
# per instruction; both written by make_shot.py:
#   python3 examples/make_shot.py && qvx17 check examples/shot.toml

clock_mhz = {CLOCK_MHZ!r}

frequencies_mhz = [6.25, 6.25]
phase_bank_1_deg = [0.0, 90.0]
phase_bank_2_deg = [0.0, 180.0]

instruction_table = "shot.csv"    # beside this file
"""


def write(folder: Path) -> None:
    with open(folder / "shot.csv", "w", encoding="utf-8", newline="") as file:
        writer = csv.DictWriter(file, KEYS, lineterminator="\n")
        writer.writeheader()
        writer.writerows(shot())
    (folder / "shot.toml").write_text(PROGRAM, encoding="utf-8")


if __name__ == "__main__":
    write(Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent)
