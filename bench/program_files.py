#!/usr/bin/env python3
"""Program files from the command line against C's load of the same program.

For each size (10^3 to 10^6 instructions by default) and each form of
program file, written beforehand and not timed, times ``qvx17 run FILE`` on
the simulated board and ``qvx17 check FILE`` (standard output to the null
device), each a fresh process from its start to its exit, with the peak
resident memory of each; and runs qv_bench's BM_Program at the same size
(open the program load, one qv_put_instruction call for each instruction,
close the load), whose time per instruction times the count is C's load of
the program. The forms:

- ``toml``: one [[instruction]] table per instruction, in the fewest bytes
  (the defaults left out);
- ``table``: a TOML file that names a CSV table (``instruction_table =
  "prog.csv"``), whose header is ``flags,opcode,operand,length`` and whose
  rows are the instructions. A package that does not read that form yet
  refuses the file; the form is then reported as unavailable.

The instructions are those of sim_bench.fields (flags, opcode, operand
and length vary; the table form holds those four columns and the TOML form
the same four keys where they differ from the defaults). Each command runs
several times and the fastest run counts, as in qv_bench's ratios: on a
shared machine other load only ever adds time. Memory per instruction is
the growth of the peak from the smallest size measured.

    /usr/bin/python3 bench/program_files.py [--build build-release] [--sizes 1000 ...]
        [--runs 3] [--forms toml table]

Nothing here is a test, and no timing is checked anywhere.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from sim_bench import SOURCE, bm_program_times, environment, fields

SIZES = (1_000, 10_000, 100_000, 1_000_000)
FORMS = ("toml", "table")
COMMANDS = ("run", "check")
PREAMBLE = "clock_mhz = 100.0\nfrequencies_mhz = [6.25, 6.25]\n"
DEFAULTS = dict(flags=0, opcode=0, operand=0)
TABLE_COLUMNS = ("flags", "opcode", "operand", "length")


def four_fields(i: int) -> dict[str, float]:
    """Instruction i's flags, opcode, operand and length (its selectors are
    left at their defaults here, as the table form holds only these four
    columns)."""
    return {key: value for key, value in fields(i).items() if key in TABLE_COLUMNS}


def write_toml(path: Path, count: int) -> None:
    parts = [PREAMBLE]
    for i in range(count):
        parts.append("[[instruction]]\n" + "".join(
            f"{key} = {value!r}\n" for key, value in four_fields(i).items()
            if DEFAULTS.get(key) != value))
    path.write_text("".join(parts))


def write_table(path: Path, count: int) -> None:
    table = path.with_suffix(".csv")
    rows = [",".join(TABLE_COLUMNS) + "\n"]
    for i in range(count):
        f = four_fields(i)
        rows.append(f"0x{f['flags']:x},{f['opcode']},{f['operand']},{f['length']!r}\n")
    table.write_text("".join(rows))
    path.write_text(PREAMBLE + f'instruction_table = "{table.name}"\n')


def command(env: dict[str, str], *args: str) -> tuple[float, int, int, str]:
    """``python3 -m qvx17 ARGS`` with standard output to the null device:
    its time from start to exit in seconds, its peak resident memory in
    bytes, its exit status and the first line of its standard error."""
    with tempfile.TemporaryFile() as errors, open(os.devnull, "wb") as null:
        start = time.perf_counter()
        process = subprocess.Popen([sys.executable, "-m", "qvx17", *args], env=env, cwd="/",
                                   stdin=subprocess.DEVNULL, stdout=null, stderr=errors)
        # wait4 reaps the process and says its own peak, not all children's.
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        errors.seek(0)
        lines = errors.read().decode(errors="replace").splitlines()
    return elapsed, usage.ru_maxrss * 1024, process.returncode, lines[0] if lines else ""


def c_load(build: Path, count: int, runs: int) -> float:
    """BM_Program/count's fastest time per instruction times count, in s."""
    return min(bm_program_times(build, count, runs)) * count


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=SOURCE / "build-release",
                        help="the build tree (a Release build; default build-release)")
    parser.add_argument("--sizes", type=int, nargs="+", default=list(SIZES),
                        help="the numbers of instructions (default 10^3 to 10^6)")
    parser.add_argument("--runs", type=int, default=3, help="runs of each command (default 3)")
    parser.add_argument("--forms", nargs="+", choices=FORMS, default=list(FORMS),
                        help="the forms of program file (default both)")
    options = parser.parse_args()
    build = options.build.resolve()
    env = environment(build)
    sizes = sorted(options.sizes)

    # (form, command, size) -> (fastest time, lowest peak), or the refusal.
    figures: dict[tuple[str, str, int], tuple[float, int] | str] = {}
    c_times = {}
    with tempfile.TemporaryDirectory() as scratch:
        for count in sizes:
            c_times[count] = c_load(build, count, options.runs)
            for form in options.forms:
                path = Path(scratch) / f"{form}-{count}.toml"
                (write_toml if form == "toml" else write_table)(path, count)
                for name in COMMANDS:
                    results = []
                    for _ in range(options.runs):
                        elapsed, peak, status, error = command(env, name, str(path))
                        if status != 0:
                            figures[form, name, count] = f"unavailable (exit {status}: {error})"
                            break
                        results.append((elapsed, peak))
                    else:
                        figures[form, name, count] = (min(r[0] for r in results),
                                                      min(r[1] for r in results))
                path.unlink()
                path.with_suffix(".csv").unlink(missing_ok=True)

    print(f"Program files on the simulated board, {build}, fastest of {options.runs} runs:")
    print(f"  {'instructions':>12} {'C load':>9}")
    for count in sizes:
        print(f"  {count:12d} {c_times[count]:8.3f}s")
    base = sizes[0]
    for form in options.forms:
        for name in COMMANDS:
            print(f"  {form} form, qvx17 {name}:")
            for count in sizes:
                figure = figures[form, name, count]
                if isinstance(figure, str):
                    print(f"  {count:12d} {figure}")
                    continue
                elapsed, peak = figure
                line = (f"  {count:12d} {elapsed:8.3f}s {elapsed / count * 1e6:7.1f} us/instr "
                        f"ratio to C {elapsed / c_times[count]:7.1f}   peak {peak / 2**20:7.1f} MiB")
                smallest = figures[form, name, base]
                if count > base and not isinstance(smallest, str):
                    line += f" ({(peak - smallest[1]) / (count - base):5.0f} B/instr above {base})"
                print(line)


if __name__ == "__main__":
    main()
