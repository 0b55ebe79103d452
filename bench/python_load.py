#!/usr/bin/env python3
"""Loading a program from Python against loading it from C, in one run.

Runs qv_bench's BM_Program/100000 (open the program load, 10^5
qv_put_instruction calls, close the load, on the simulated memory board) and
then the same program through the Python package on the same board, built two
ways from the benchmark's arguments (prepared beforehand, not timed): 10^5
Instruction objects from one mapping of keyword arguments each, and an
InstructionArray from one list per argument; each is loaded with
Board.load_program (open, one bulk call, the indexes) and close_load. Prints
the time per instruction of C, and for each Python form the time to build,
the time to load and their ratios to C. The two sides take turns, several
rounds of several runs each, so that both meet the same moments of the
machine's other load, and the fastest run of each counts, as qv_bench's
ratios do: on a shared machine other load only ever adds time. With
--memory it prints instead the peak of Python's allocations while 10^5 and
10^6 instructions are built and loaded each way.

    python3 bench/python_load.py [--build build-release] [--rounds 3] [--runs 3] [--memory]

Nothing here is a test, and no timing is checked anywhere.
"""

import argparse
import os
import sys
import time
from pathlib import Path

from sim_bench import SOURCE, bm_program_times, environment, fields

INSTRUCTIONS = 100_000
CLOCK_MHZ = 100.0
RECORD_BYTES = 40


def c_times(build, runs):
    """BM_Program/100000's time per instruction in each of ``runs`` runs, in
    seconds."""
    return bm_program_times(build, INSTRUCTIONS, runs)


def python_times(board, runs):
    """Per instruction in seconds, in each of ``runs`` runs: the time to
    build the Instruction objects, to load them, to build the
    InstructionArray from the columns, and to load it."""
    import qvx17
    from qvx17.instruction import FIELDS
    from qvx17.results import OK

    argument_sets = [fields(i) for i in range(INSTRUCTIONS)]
    # The same arguments as columns, one list per argument.
    columns = {name: [each[name] for each in argument_sets] for name in FIELDS}
    times = {"objects": ([], []), "array": ([], [])}

    def measure(kind, build):
        start = time.perf_counter()
        program = build()
        built = time.perf_counter()
        loaded = board.load_program(program)
        board.close_load()
        done = time.perf_counter()
        if board.status() != OK or loaded[-1].index != INSTRUCTIONS - 1:
            raise SystemExit("the program load failed")
        times[kind][0].append((built - start) / INSTRUCTIONS)
        times[kind][1].append((done - built) / INSTRUCTIONS)

    for _ in range(runs):
        measure("objects", lambda: [qvx17.Instruction(**each) for each in argument_sets])
        measure("array", lambda: qvx17.InstructionArray(**columns))
    return times


def memory(board, counts):
    """For each count, the most memory that building and loading a program
    of that many instructions took in Python allocations (tracemalloc's
    peak, the arguments themselves not counted), in bytes per instruction,
    for the list of Instruction objects and for the InstructionArray."""
    import tracemalloc

    import qvx17
    from qvx17.instruction import FIELDS

    def peak(count, kind):
        argument_sets = [fields(i) for i in range(count)]
        if kind == "objects":
            def build():
                return [qvx17.Instruction(**each) for each in argument_sets]
        else:
            columns = {name: [each[name] for each in argument_sets] for name in FIELDS}

            def build():
                return qvx17.InstructionArray(**columns)
        tracemalloc.start()
        program = build()
        board.load_program(program)
        board.close_load()
        result = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        return result / count

    figures = {}
    for count in counts:
        for kind in ("objects", "array"):
            figures[kind, count] = peak(count, kind)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=SOURCE / "build-release",
                        help="the build tree (a Release build; default build-release)")
    parser.add_argument("--rounds", type=int, default=3, help="turns of each side (default 3)")
    parser.add_argument("--runs", type=int, default=3, help="runs of each side a turn (default 3)")
    parser.add_argument("--memory", action="store_true",
                        help="instead, the memory that 10^5 and 10^6 instructions take")
    options = parser.parse_args()
    build = options.build.resolve()

    # The package from this source tree, the libraries from that build, the
    # simulated board with its default settings.
    for name in [n for n in os.environ if n.startswith("QVSIM_")]:
        del os.environ[name]
    os.environ.update(environment(build))
    sys.path.insert(0, str(SOURCE / "python"))
    import qvx17

    if options.memory:
        counts = (INSTRUCTIONS, 10 * INSTRUCTIONS)
        with qvx17.Board() as board:
            board.define_clock(CLOCK_MHZ)
            figures = memory(board, counts)
        print("The most memory in Python allocations that building and loading took, the "
              "arguments not counted,")
        print(f"per instruction (a record is {RECORD_BYTES} bytes):")
        for kind, what in (("objects", "a list of Instruction objects"),
                           ("array", "an InstructionArray from columns")):
            cells = ", ".join(f"{count}: {figures[kind, count]:5.0f} bytes "
                              f"({figures[kind, count] / RECORD_BYTES:.1f} records)"
                              for count in counts)
            print(f"  {what + ':':34s} {cells}")
        return

    c_runs = []
    times = {"objects": ([], []), "array": ([], [])}
    with qvx17.Board() as board:
        board.define_clock(CLOCK_MHZ)
        for _ in range(options.rounds):
            c_runs += c_times(build, options.runs)
            for kind, (builds, loads) in python_times(board, options.runs).items():
                times[kind][0].extend(builds)
                times[kind][1].extend(loads)

    c_time = min(c_runs)
    print(f"{INSTRUCTIONS} instructions on the simulated board, {build}, fastest of "
          f"{len(c_runs)} runs each:")
    print(f"  C, BM_Program/{INSTRUCTIONS}:                      {c_time * 1e9:6.0f} ns/instruction")
    for kind, what in (("objects", "a list of Instruction objects"),
                       ("array", "an InstructionArray from columns")):
        build_time, load_time = min(times[kind][0]), min(times[kind][1])
        print(f"  Python, {what}:")
        print(f"    building it:                            {build_time * 1e9:6.0f} ns/instruction")
        print(f"    load_program + close_load:              {load_time * 1e9:6.0f} ns/instruction")
        print(f"    ratio, load / C:                        {load_time / c_time:6.2f}")
        print(f"    ratio, build and load / C:              {(build_time + load_time) / c_time:6.2f}")

if __name__ == "__main__":
    main()
