#!/usr/bin/env python3
"""A run on a QVX17Board Tango device against the same run on this PC's board.

Starts the device server (``python3 -m qvx17.tango``, a file database, on
the loopback interface, the simulated board) and, for program files of
10^4, 10^5 and 10^6 instructions (written beforehand, not timed), times
``qvx17 run --device URL FILE`` against ``qvx17 run FILE``, each a fresh
process from its start to its exit (reading and checking the file
included). Then, in this process, for an InstructionArray of each size
(built beforehand), it times ``RemoteBoard.load_program`` + ``close_load``
against ``Board.load_program`` + ``close_load``. The two sides take turns,
several rounds each, and the fastest run of each counts: on a shared
machine other load only ever adds time. Prints each time and the ratio
remote / local.

    /usr/bin/python3 bench/remote_run.py [--build build-release] [--rounds 3] [--sizes 10000 ...]

Run it with the interpreter that has PyTango (Debian: python3-tango).
Nothing here is a test, and no timing is checked anywhere.
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from sim_bench import SOURCE, environment, fields

SIZES = (10_000, 100_000, 1_000_000)
CLOCK_MHZ = 100.0
DEVICE = "bench/qvx17/1"
STARTUP_SECONDS = 60


def write_program(path: Path, count: int) -> None:
    lines = [f"clock_mhz = {CLOCK_MHZ}\n", "frequencies_mhz = [6.25, 6.25]\n"]
    for i in range(count):
        f = fields(i)
        lines.append("[[instruction]]\n" + "".join(
            f"{name} = {value!r}\n" for name, value in f.items()))
    path.write_text("".join(lines))


class Server:
    """The device server on 127.0.0.1, with a file database."""

    def __init__(self, folder: Path, env: dict[str, str]) -> None:
        database = folder / "database.txt"
        database.write_text(f'QVX17Board/bench/DEVICE/QVX17Board: "{DEVICE}"\n')
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        self.log = folder / "server.log"
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                [sys.executable, "-m", "qvx17.tango", "bench", f"-file={database}",
                 "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
                cwd="/", env=env, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT)
        deadline = time.monotonic() + STARTUP_SECONDS
        while "Ready to accept request" not in self.log.read_text(errors="replace"):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise SystemExit(f"the server did not start:\n{self.log.read_text()}")
            time.sleep(0.05)
        self.url = f"tango://127.0.0.1:{self.port}/{DEVICE}#dbase=no"

    def stop(self) -> None:
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=STARTUP_SECONDS)


def timed_run(arguments: list[str], env: dict[str, str]) -> float:
    start = time.perf_counter()
    result = subprocess.run([sys.executable, "-m", "qvx17", "run", *arguments], cwd="/",
                            env=env, capture_output=True, text=True, check=False)
    elapsed = time.perf_counter() - start
    if (result.returncode, result.stdout) != (0, "status: 0\n"):
        raise SystemExit(f"qvx17 run {' '.join(arguments)} failed: {result.stderr}")
    return elapsed


def timed_load(board, program, count: int) -> float:
    start = time.perf_counter()
    loaded = board.load_program(program)
    board.close_load()
    elapsed = time.perf_counter() - start
    if board.status() != 0 or loaded[count - 1].index != count - 1:
        raise SystemExit("the program load failed")
    return elapsed


def array_of(count: int):
    import qvx17
    from qvx17.instruction import FIELDS

    rows = [fields(i) for i in range(count)]
    return qvx17.InstructionArray(**{name: [row[name] for row in rows] for name in FIELDS})


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=SOURCE / "build-release",
                        help="the build tree (a Release build; default build-release)")
    parser.add_argument("--rounds", type=int, default=3, help="turns of each side (default 3)")
    parser.add_argument("--sizes", type=int, nargs="+", default=list(SIZES),
                        help="program sizes in instructions (default 10^4 10^5 10^6)")
    parser.add_argument("--only", choices=("runs", "loads"),
                        help="only the command-line runs, or only the loads")
    options = parser.parse_args()
    build = options.build.resolve()
    env = environment(build)
    for name in [n for n in os.environ if n.startswith("QVSIM_")]:
        del os.environ[name]
    os.environ.update(env)
    sys.path.insert(0, str(SOURCE / "python"))
    import qvx17
    from qvx17.tango import RemoteBoard

    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        files = {}
        if options.only != "loads":
            for count in options.sizes:
                files[count] = folder / f"program-{count}.toml"
                write_program(files[count], count)
        server = Server(folder, env)
        try:
            runs = {(count, side): [] for count in options.sizes for side in ("local", "remote")}
            for _ in range(options.rounds if options.only != "loads" else 0):
                for count in options.sizes:
                    file = str(files[count])
                    runs[count, "local"].append(timed_run([file], env))
                    runs[count, "remote"].append(timed_run(["--device", server.url, file], env))
            loads = {key: [] for key in runs}
            with qvx17.Board() as local, RemoteBoard(server.url) as remote:
                for board in (local, remote):
                    board.define_clock(CLOCK_MHZ)
                for count in options.sizes if options.only != "runs" else ():
                    program = array_of(count)
                    for _ in range(options.rounds):
                        loads[count, "local"].append(timed_load(local, program, count))
                        loads[count, "remote"].append(timed_load(remote, program, count))
        finally:
            server.stop()

    print(f"On the simulated board, {build}, the server on 127.0.0.1, fastest of "
          f"{options.rounds} runs each:")
    for title, figures in (("qvx17 run FILE, a process from start to exit", runs),
                           ("load_program + close_load of an InstructionArray", loads)):
        if not any(figures.values()):
            continue
        print(f"  {title}:")
        print(f"    {'instructions':>12}  {'local':>9}  {'remote':>9}  {'remote / local':>14}")
        for count in options.sizes:
            local_time = min(figures[count, "local"])
            remote_time = min(figures[count, "remote"])
            print(f"    {count:>12}  {local_time:8.3f}s  {remote_time:8.3f}s  "
                  f"{remote_time / local_time:14.2f}")


if __name__ == "__main__":
    main()
