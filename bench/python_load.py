#!/usr/bin/env python3
"""Loading a program from Python against loading it from C, in one run.

Runs qv_bench's BM_Program/100000 (open the program load, 10^5
qv_put_instruction calls, close the load, on the simulated memory board) and
then the same program through the Python package on the same board: 10^5
Instruction objects built with the benchmark's arguments, loaded with
Board.load_program (open, one bulk call, the indexes set) and close_load.
Prints the time per instruction of each and their ratio, and apart from
them the time to build the Instruction objects. The two sides take turns,
several rounds of several runs each, so that both meet the same moments of
the machine's other load, and the fastest run of each counts, as qv_bench's
ratios do: on a shared machine other load only ever adds time.

    python3 bench/python_load.py [--build build-release] [--rounds 3] [--runs 3]

Nothing here is a test, and no timing is checked anywhere.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
INSTRUCTIONS = 100_000
CLOCK_MHZ = 100.0


def c_times(build, runs):
    """BM_Program/100000's time per instruction in each of ``runs`` runs, in
    seconds."""
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch) / "bench.json"
        subprocess.run(
            [
                str(build / "bin" / "qv_bench"),
                f"--benchmark_filter=^BM_Program/{INSTRUCTIONS}$",
                f"--benchmark_repetitions={runs}",
                f"--benchmark_out={out}",
                "--benchmark_out_format=json",
            ],
            check=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            env=clean_environment(build),
        )
        results = json.loads(out.read_text())["benchmarks"]
    return [
        r["time/instruction"]
        for r in results
        if r["name"].startswith(f"BM_Program/{INSTRUCTIONS}") and r.get("run_type") == "iteration"
    ]


def clean_environment(build):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QVSIM_") and k != "QVX17_CARD"}
    env["QVX17_PLATFORM"] = "sim"
    env["QVX17_LIBRARY_DIR"] = str(build / "lib")
    return env


def arguments(i):
    """Instruction i of BM_Program: every argument varies a little and stays
    valid (the same formula as bench/program_bench.cpp)."""
    n = i & 0xFFFF
    return dict(sel_a=n & 15, sel_b=(n >> 4) & 15, flag_b=n & 1, sel_c=(n >> 8) & 15,
                flag_c=(n >> 1) & 1, flags=n & 0x3FF, opcode=n % 9, operand=2 + (n & 0xFFF),
                length=100.0 + 10.0 * (n & 63))


def python_times(board, runs):
    """The time to build the Instructions and the time to load them, each
    per instruction in seconds, in each of ``runs`` runs."""
    import qvx17
    from qvx17.results import OK

    argument_sets = [arguments(i) for i in range(INSTRUCTIONS)]
    builds = []
    loads = []
    for _ in range(runs):
        start = time.perf_counter()
        program = [qvx17.Instruction(**each) for each in argument_sets]
        built = time.perf_counter()
        loaded = board.load_program(program)
        board.close_load()
        done = time.perf_counter()
        if board.status() != OK or loaded[-1].index != INSTRUCTIONS - 1:
            raise SystemExit("the program load failed")
        builds.append((built - start) / INSTRUCTIONS)
        loads.append((done - built) / INSTRUCTIONS)
        del program, loaded
    return builds, loads


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=SOURCE / "build-release",
                        help="the build tree (a Release build; default build-release)")
    parser.add_argument("--rounds", type=int, default=3, help="turns of each side (default 3)")
    parser.add_argument("--runs", type=int, default=3, help="runs of each side a turn (default 3)")
    options = parser.parse_args()
    build = options.build.resolve()

    # The package from this source tree, the libraries from that build, the
    # simulated board with its default settings.
    for name in [n for n in os.environ if n.startswith("QVSIM_")]:
        del os.environ[name]
    os.environ.update(clean_environment(build))
    sys.path.insert(0, str(SOURCE / "python"))
    import qvx17

    c_runs, builds, loads = [], [], []
    with qvx17.Board() as board:
        board.define_clock(CLOCK_MHZ)
        for _ in range(options.rounds):
            c_runs += c_times(build, options.runs)
            round_builds, round_loads = python_times(board, options.runs)
            builds += round_builds
            loads += round_loads

    c_time, build_time, load_time = min(c_runs), min(builds), min(loads)
    print(f"{INSTRUCTIONS} instructions on the simulated board, {build}, fastest of "
          f"{len(c_runs)} runs each:")
    print(f"  C, BM_Program/{INSTRUCTIONS}:                     {c_time * 1e9:6.0f} ns/instruction")
    print(f"  Python, load_program + close_load:          {load_time * 1e9:6.0f} ns/instruction")
    print(f"  Python, building the Instruction objects:   {build_time * 1e9:6.0f} ns/instruction")
    print(f"  ratio, Python load / C:                     {load_time / c_time:6.2f}")
    print(f"  ratio, Python build and load / C:           {(build_time + load_time) / c_time:6.2f}")


if __name__ == "__main__":
    main()
