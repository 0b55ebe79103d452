"""The fuzz target of the Python package's program files: a text through the
whole path a file or a Tango client's bytes take (qvx17.program.from_bytes,
then the program executed on qvx17.model.Model and its writes formatted as
``check`` prints them).

A mutation fuzzer of the standard library's, run as libFuzzer targets are
(run_fuzzer.cmake):

    python3 program_file_fuzz.py -max_total_time=S [-timeout=T]
        [-artifact_prefix=DIR/] [-seed=N] [-print_final_stats=1] CORPUS
    python3 program_file_fuzz.py CORPUS_OR_FILE...   # each seed once

Each input is a seed of the corpus, changed by a few mutations: bytes
flipped, inserted, removed or copied from another input, and the shapes that
make a TOML parser work hard (deep arrays and inline tables, long dotted
keys, long runs of digits, long strings and comments) or that are not text
at all (NULs, broken UTF-8). What is expected of every input: the program,
or a ProgramError of one line whose checks foresaw it (no chained cause);
the same outcome when the text is parsed whole as when it is read a few
hundred [[instruction]] tables at a time; and that within the time and
memory the bounds promise. The interpreter's
address space is limited to what it holds after the start plus
MEMORY_PER_BYTE times the largest input, so a cost that grows faster than
the text ends in MemoryError, and an input that takes more than -timeout
seconds is stopped. Any other outcome is a finding: the input is written to
the artifact prefix (crash-, oom- or timeout- and its hash, as libFuzzer
names them), with what happened on standard error, and the run fails.

Inputs that end in a kind of message not met before join the inputs that are
mutated (the first MAX_KEPT of them the corpus folder too, which
run_fuzzer.cmake makes a copy of the seeds): the checks' messages stand in
for the coverage that libFuzzer would follow.
"""

from __future__ import annotations

import hashlib
import random
import re
import resource
import signal
import sys
import time
import traceback
from collections.abc import Callable
from pathlib import Path
from types import FrameType

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))

from qvx17 import program  # noqa: E402
from qvx17.model import Model, format_write  # noqa: E402

# The largest input made, and the memory the interpreter may take beyond what
# it holds at the start: a bounded multiple of the input, with room for the
# interpreter's own pieces.
MAX_LEN = 64 * 1024
MEMORY_PER_BYTE = 1024
MEMORY_SLACK = 128 * 1024 * 1024
# The inputs kept beside the seeds, to mutate further (their memory is within
# the limit too).
MAX_KEPT = 256

NAME = "fuzz.toml"


class Finding(Exception):
    """An outcome that the expectations do not allow; ``kind`` names the
    artifact (crash, oom, timeout)."""

    def __init__(self, kind: str, what: str) -> None:
        super().__init__(what)
        self.kind = kind


class _Timeout(BaseException):
    """Raised in the input's run when -timeout seconds have gone by."""


def _on_alarm(signum: int, frame: FrameType | None) -> None:
    raise _Timeout


def _outcome(data: bytes, whole: bool) -> object:
    """What from_bytes makes of the input: the Program's values, or the
    message; ``whole`` has the whole text parsed at once."""
    read_in_parts = program._read_in_parts
    if whole:
        program._read_in_parts = lambda text, headers: None
    try:
        read = program.from_bytes(data, NAME)
    except program.ProgramError as error:
        return str(error)
    finally:
        program._read_in_parts = read_in_parts
    return (read.clock_mhz, read.port_base, read.frequencies_mhz, read.phase_bank_1_deg,
            read.phase_bank_2_deg, read.run,
            [(entry.fields(), entry.label) for entry in read.instructions])


def run_one(data: bytes, timeout: float) -> str:
    """Runs one input; returns what it ended in (the message with its numbers
    left out, or "ok"), or raises Finding."""
    signal.setitimer(signal.ITIMER_REAL, timeout)
    try:
        try:
            in_parts, whole = _outcome(data, False), _outcome(data, True)
            if in_parts != whole:
                raise Finding("crash", f"read in parts: {in_parts!r}\nread whole: {whole!r}")
            checked = program.from_bytes(data, NAME)
            model = Model()
            checked.execute(model)
            "".join(format_write(port, value) + "\n" for port, value in model.writes)
        except program.ProgramError as error:
            message = str(error)
            if error.__cause__ is not None:
                raise Finding("crash", "a ProgramError that no check foresaw:\n" + "".join(
                    traceback.format_exception(error.__cause__)))
            if "\n" in message or not message.startswith(NAME + ": "):
                raise Finding("crash", f"a ProgramError not of one line: {message!r}")
            # The kind of message: without what it echoes, the numbers or
            # where it was.
            kind = re.sub(r"\"[^\"]*\"|'[^']*'|\(at [^)]*\)|^[^ ]*: ", "",
                          message[len(NAME) + 2:])
            return " ".join(re.findall(r"[a-z]{3,}", kind)[:5])
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
    except _Timeout:
        raise Finding("timeout", f"the input took more than {timeout} s") from None
    except MemoryError:
        raise Finding("oom", "the input took more memory than a bounded multiple of it") from None
    except RecursionError:
        raise Finding("crash", "RecursionError:\n" + traceback.format_exc()) from None
    except Finding:
        raise
    except Exception:
        raise Finding("crash", traceback.format_exc()) from None
    return "ok"


# The pieces of program files and of TOML that insertions take.
TOKENS = [
    *program.TOP_KEYS, *sorted(program.KEYS), "[[instruction]]", "[instruction]", "=", " = ",
    ",", ".", "[", "]", "{", "}", "\n", "\r\n", "\r", "#", '"', "'", '"""', "'''", "\\", "\\u",
    "\\U0010FFFF", "true", "false", "inf", "-inf", "nan", "0x", "0o", "0b", "1e9", "1e400",
    "-0.0", "_", "+", "-", ":", "1979-05-27T07:32:00Z", "07:32:00", "2147483648", "0x340",
    "0x1FF", "-2147483649", "9223372036854775808", "\t", " ", "label", '"start"',
]
BAD_BYTES = [b"\x00", b"\xff", b"\xc3", b"\xed\xa0\x80", b"\xc0\xaf", b"\xf4\x90\x80\x80",
             b"\xe2\x80\xae", b"\x1b[2J", b"\x7f", b"\xc2\x85"]


def _count(rng: random.Random, room: int) -> int:
    """A repeat count: small, near the bounds, or as large as the room."""
    choice = rng.random()
    if choice < 0.4:
        count = rng.randint(1, 8)
    elif choice < 0.8:
        count = rng.randint(30, 200)
    else:
        count = rng.randint(1, max(1, room))
    return max(1, min(count, max(1, room)))


def mutate(data: bytes, pool: list[bytes], rng: random.Random) -> bytes:
    """``data`` changed by one to four mutations, at most MAX_LEN bytes."""
    out = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        at = rng.randint(0, len(out))
        room = max(0, MAX_LEN - len(out))
        kind = rng.randrange(14)
        if kind == 0 and out:  # a byte changed
            out[rng.randrange(len(out))] = rng.randrange(256)
        elif kind == 1 and out:  # some bytes removed
            end = min(len(out), at + _count(rng, 64))
            del out[at:end]
        elif kind == 2:  # a token
            out[at:at] = rng.choice(TOKENS).encode()
        elif kind == 3:  # a piece of another input
            other = rng.choice(pool)
            if other:
                start = rng.randrange(len(other))
                out[at:at] = other[start:start + _count(rng, 256)]
        elif kind == 4:  # a byte that is no text, or a control sequence
            out[at:at] = rng.choice(BAD_BYTES)
        elif kind == 5:  # arrays or inline tables inside one another
            count = _count(rng, room // 4)
            opening = rng.choice(["[", "{a=", "[{a=", "[ ", "[\n"])
            closing = {"[": "]", "{a=": "}", "[{a=": "}]", "[ ": "]", "[\n": "]"}[opening]
            inner = rng.choice(["", "1", "0.5", '"s"'])
            text = opening * count + inner + closing * count * rng.randint(0, 1)
            out[at:at] = text.encode()
        elif kind == 6:  # a dotted key, as a statement or a header
            count = _count(rng, room // 4)
            part = rng.choice(["a", '"a"', "'a'", "clock_mhz", " a ", '""'])
            key = ".".join([part] * count)
            text = rng.choice([f"\n{key} = 1\n", f"\n[{key}]\n", f"\n[[{key}]]\n", f"{{{key}=1}}"])
            out[at:at] = text.encode()
        elif kind == 7:  # a long run of digits
            count = _count(rng, room - 4)
            digits = rng.choice(["0", "9", "1_", "F"])
            prefix = rng.choice(["", "0x", "1.", "1e", "-", "0b1"])
            out[at:at] = (prefix + digits * count)[:room].encode()
        elif kind == 8:  # a long key, bare or quoted
            count = _count(rng, room - 8)
            name = rng.choice(["k", "_", "-", "é"]) * count
            text = rng.choice([f"\n{name} = 1\n", f'\n"{name}" = 1\n', f"\n[{name}]\n"])
            out[at:at] = text.encode()[:room]
        elif kind == 9:  # a long string or comment, of characters that are TOML's signs
            count = _count(rng, room // 2)
            body = rng.choice(["[", "\\\"", "\\\n", ".", "'", '"', "#", "\\u0000"]) * count
            text = rng.choice([f'"{body}"', f"'{body}'", f'"""{body}"""', f"'''{body}'''",
                               f"# {body}\n"])
            out[at:at] = text.encode()[:room]
        elif kind == 10 and out:  # a line repeated
            lines = bytes(out).split(b"\n")
            line = rng.choice(lines) + b"\n"
            count = _count(rng, room // max(1, len(line)))
            out[at:at] = (line * count)[:room]
        elif kind == 11:  # a value changed for a number at an edge
            out[at:at] = rng.choice(["0", "-1", "16", "1024", "1048577", "4294967296", "1e-300",
                                     "1e308", "5e-324", "0x7FFFFFFF", "-0x80000000"]).encode()
        elif kind == 12 and out:  # a cut
            del out[rng.randint(0, len(out)):]
        elif kind == 13:  # an instruction
            out[at:at] = rng.choice([
                b"\n[[instruction]]\nlength = 1e9\n",
                b'\n[[instruction]]\nlabel = "l"\nopcode = 2\noperand = "l"\nlength = 50\n',
                b"\ninstruction = [{length = 1e9}, {length = 2e9, opcode = 6}]\n",
            ])
    return bytes(out[:MAX_LEN])


def _address_space() -> int:
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmSize in /proc/self/status")


def limit_memory(largest: int) -> int:
    """Limits the address space to what the interpreter holds now plus a
    bounded multiple of the largest input and room for the inputs kept;
    returns the limit."""
    limit = _address_space() + MEMORY_SLACK + (MEMORY_PER_BYTE + MAX_KEPT) * largest
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    if hard != resource.RLIM_INFINITY:
        limit = min(limit, hard)
    resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
    return limit


def seeds(paths: list[Path]) -> list[Path]:
    files: list[Path] = []
    for path in paths:
        files += sorted(p for p in path.iterdir() if p.is_file()) if path.is_dir() else [path]
    return files


def report(finding: Finding, data: bytes, prefix: str) -> None:
    name = f"{prefix}{finding.kind}-{hashlib.sha1(data).hexdigest()}"
    Path(name).write_bytes(data)
    print(f"finding ({finding.kind}): {finding}\ninput ({len(data)} bytes) written to {name}",
          file=sys.stderr)


def main(argv: list[str]) -> int:
    options = {"max_total_time": None, "timeout": "10", "artifact_prefix": "", "seed": None,
               "print_final_stats": "0"}
    paths: list[Path] = []
    for argument in argv:
        option = re.fullmatch(r"-(\w+)=(.*)", argument)
        if option:
            if option[1] not in options:
                print(f"unknown option {argument}", file=sys.stderr)
                return 2
            options[option[1]] = option[2]
        else:
            paths.append(Path(argument))
    files = seeds(paths)
    if not files:
        print("usage: program_file_fuzz.py [-max_total_time=S] [-timeout=T] "
              "[-artifact_prefix=DIR/] [-seed=N] CORPUS_OR_FILE...", file=sys.stderr)
        return 2
    timeout = float(options["timeout"] or 10)
    prefix = options["artifact_prefix"] or ""
    pool = [path.read_bytes() for path in files]
    signal.signal(signal.SIGALRM, _on_alarm)
    # The interpreter's own first pieces (the parser's patterns, the model)
    # before the address space is measured.
    run_one(pool[0], timeout)
    limit = limit_memory(max(MAX_LEN, *map(len, pool)))

    run: Callable[[bytes], str] = lambda data: run_one(data, timeout)
    seen: set[str] = set()
    for path, data in zip(files, pool):
        print(f"running {path} ({len(data)} bytes)", file=sys.stderr)
        try:
            seen.add(run(data))
        except Finding as finding:
            report(finding, data, prefix)
            return 1
    if options["max_total_time"] is None:
        return 0

    seed = int(options["seed"]) if options["seed"] else random.SystemRandom().randrange(2**32)
    rng = random.Random(seed)
    corpus = paths[0] if paths[0].is_dir() else None
    print(f"fuzzing for {options['max_total_time']} s, seed {seed}, address space limited to "
          f"{limit >> 20} MiB", file=sys.stderr)
    end = time.monotonic() + float(options["max_total_time"])
    runs = 0
    while time.monotonic() < end:
        data = mutate(rng.choice(pool), pool, rng)
        runs += 1
        try:
            outcome = run(data)
        except Finding as finding:
            report(finding, data, prefix)
            return 1
        if outcome not in seen:
            seen.add(outcome)
            if len(pool) < len(files) + MAX_KEPT:
                pool.append(data)
                if corpus is not None:
                    (corpus / hashlib.sha1(data).hexdigest()).write_bytes(data)
            else:
                pool[rng.randrange(len(files), len(pool))] = data
    if options["print_final_stats"] != "0":
        print(f"stat::number_of_executed_units: {runs}\nstat::outcomes_seen: {len(seen)}\n"
              f"stat::corpus_size: {len(pool)}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
