"""What the Python benchmarks share: the environment of a process that runs
on the simulated board with a build's libraries and this source tree's
package, the instructions they load (those of qv_bench's BM_Program), and
BM_Program's own times, which they set against C.

The benchmarks import it from this folder, the first on their path when
they run as ``python3 bench/NAME.py``.
"""

import json
import os
import subprocess
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent


def environment(build: Path) -> dict[str, str]:
    """This process's environment without the simulator's settings and a
    card choice, for the simulated board with its defaults, ``build``'s
    libraries and the package from this source tree."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("QVSIM_") and k not in ("QVX17_CARD", "PYTHONUNBUFFERED")}
    env["QVX17_PLATFORM"] = "sim"
    env["QVX17_LIBRARY_DIR"] = str(build / "lib")
    env["PYTHONPATH"] = str(SOURCE / "python")
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


def fields(i: int) -> dict[str, float]:
    """Instruction i: every field varies a little and stays valid (the same
    formula as bench/program_bench.cpp's BM_Program)."""
    n = i & 0xFFFF
    return dict(sel_a=n & 15, sel_b=(n >> 4) & 15, flag_b=n & 1, sel_c=(n >> 8) & 15,
                flag_c=(n >> 1) & 1, flags=n & 0x3FF, opcode=n % 9, operand=2 + (n & 0xFFF),
                length=100.0 + 10.0 * (n & 63))


def bm_program_times(build: Path, count: int, runs: int) -> list[float]:
    """BM_Program/count's time per instruction in each of ``runs`` runs, in
    seconds."""
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch) / "bench.json"
        subprocess.run(
            [str(build / "bin" / "qv_bench"), f"--benchmark_filter=^BM_Program/{count}$",
             f"--benchmark_repetitions={runs}", f"--benchmark_out={out}",
             "--benchmark_out_format=json"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=environment(build))
        results = json.loads(out.read_text())["benchmarks"]
    return [r["time/instruction"] for r in results
            if r["name"].startswith(f"BM_Program/{count}") and r.get("run_type") == "iteration"]
