"""What the tests share: the paths of this build, a clean environment for the
processes they start, and the simulator's trace read back.

Every test that touches a board runs the package in an interpreter of its
own (the libraries' settings and the simulated world last for a process).
ctest names this build's folders in the environment; run by hand from the
source tree, the tests fall back to build/.
"""

import os
import re
import shutil
import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

SOURCE = Path(__file__).resolve().parents[2]
PYTHON_DIR = SOURCE / "python"
EXAMPLES = SOURCE / "examples"
DEMO = EXAMPLES / "demo.toml"

LIBRARY_DIR = Path(os.environ.get("QVX17_LIBRARY_DIR") or SOURCE / "build" / "lib")
BIN_DIR = Path(os.environ.get("QVX17_TEST_BIN_DIR") or SOURCE / "build" / "bin")
BUILD_DIR = Path(os.environ.get("QVX17_TEST_BUILD_DIR") or SOURCE / "build")
CMAKE = os.environ.get("QVX17_TEST_CMAKE") or shutil.which("cmake") or "cmake"
KQ5_TEST = BIN_DIR / "kq5_test"

TIMEOUT = 120


def project_version():
    """The project's version as CMake has it (ctest hands it over), not a
    second reading of CMakeLists.txt."""
    stated = os.environ.get("QVX17_TEST_PROJECT_VERSION")
    if stated:
        return stated
    # Run by hand: the version this build was configured with.
    cache = (BUILD_DIR / "CMakeCache.txt").read_text()
    found = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.+)$", cache, re.M)
    assert found, f"no project version in {BUILD_DIR / 'CMakeCache.txt'}"
    return found[1]


def clean_env(**settings):
    """The caller's environment without any simulator setting or card choice,
    on the simulated platform, with this source tree's package and this
    build's libraries; then ``settings`` (a value of None removes a name).
    Python's output stays buffered, as a user's is when piped (unbuffered,
    Python would make C's stdio unbuffered too)."""
    env = {
        name: value
        for name, value in os.environ.items()
        if not name.startswith("QVSIM_") and name not in ("QVX17_CARD", "PYTHONUNBUFFERED")
    }
    env["QVX17_PLATFORM"] = "sim"
    env["QVX17_LIBRARY_DIR"] = str(LIBRARY_DIR)
    env["PYTHONPATH"] = str(PYTHON_DIR)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    for name, value in settings.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = str(value)
    return env


def run(command, env, stdin=""):
    # From the root folder, which holds no package: ``-m`` and ``-c`` put the
    # working folder first on the module path.
    return subprocess.run(
        command,
        cwd="/",
        env=env,
        input=stdin,
        capture_output=True,
        text=True,
        timeout=TIMEOUT,
        check=False,
    )


def cmake_install(prefix: Path, *options: str) -> Path:
    """``cmake --install`` of this build into ``prefix``, with ``options``
    (--component NAME); the test fails when it does."""
    result = run([CMAKE, "--install", str(BUILD_DIR), "--prefix", str(prefix), *options],
                 clean_env())
    assert result.returncode == 0, result.stdout + result.stderr
    return prefix


def qvx17(*args, env, stdin=""):
    """``python3 -m qvx17 ARGS`` in a fresh interpreter."""
    return run([sys.executable, "-m", "qvx17", *map(str, args)], env, stdin)


# Standard outputs that cannot be written, and why the command says it could
# not write to each: descriptor 1 closed before the start (``>&-``), a
# device on which every write fails, and a pipe whose reader has gone.
UNWRITABLE = {
    "closed": "it is closed",
    "/dev/full": "No space left on device",
    "a closed pipe": "Broken pipe",
}


def qvx17_writing_to(stdout: str, *args: object,
                     env: dict[str, str]) -> subprocess.CompletedProcess[str]:
    """``python3 -m qvx17 ARGS`` with the standard output ``stdout`` (a key
    of UNWRITABLE); standard error is captured."""
    command = [sys.executable, "-m", "qvx17", *map(str, args)]
    options = dict(cwd="/", env=env, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                   text=True, timeout=TIMEOUT, check=False)
    if stdout == "closed":
        return subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh", *command],
                              stdout=subprocess.DEVNULL, **options)
    if stdout == "/dev/full":
        with open("/dev/full", "wb") as full:
            return subprocess.run(command, stdout=full, **options)
    reader, writer = os.pipe()
    os.close(reader)
    try:
        return subprocess.run(command, stdout=writer, **options)
    finally:
        os.close(writer)


def install_deps_list(purpose):
    """The Debian packages that ``scripts/install-deps PURPOSE`` installs."""
    result = subprocess.run(
        ["bash", str(SOURCE / "scripts" / "install-deps"), "--list", purpose],
        capture_output=True, text=True, timeout=TIMEOUT, check=True)
    return result.stdout.split()


def snippet(code, env, stdin=""):
    """A piece of Python in a fresh interpreter."""
    return run([sys.executable, "-c", code], env, stdin)


class Trace:
    """The simulator's trace file: the port-write lines and the '#' lines."""

    def __init__(self, path):
        self.path = Path(path)

    @property
    def exists(self):
        return self.path.exists()

    def lines(self):
        return self.path.read_text().splitlines()

    @property
    def writes(self):
        return [line for line in self.lines() if not line.startswith("#")]

    @property
    def notes(self):
        return [line for line in self.lines() if line.startswith("#")]


@pytest.fixture
def trace(tmp_path):
    return Trace(tmp_path / "trace.txt")


def as_trace(writes, card=1):
    """(port, value) writes as the trace shows them: the board sees the low 4
    bits of the port as the register."""
    return [f"{card} {port & 0xF} <- 0x{value:02x}" for port, value in writes]


def parse_check(output):
    """The writes that ``check`` printed, as (port, value)."""
    writes = []
    for line in output.splitlines():
        port, arrow, value = line.split()
        assert arrow == "<-", line
        writes.append((int(port, 16), int(value, 16)))
    return writes


@pytest.fixture(scope="session")
def kq5_trace(tmp_path_factory):
    """kq5_test's own trace on the simulated board: the reference."""
    path = tmp_path_factory.mktemp("kq5") / "trace.txt"
    result = run([str(KQ5_TEST)], clean_env(QVSIM_TRACE=path))
    assert (result.returncode, result.stdout) == (0, "status: 0\n"), result.stderr
    return Trace(path)


def fake_pci_card(root, location, memory_base=0xFEBF0000, io_base=0xE000):
    """A board's card in a fake sysfs tree at ``root``, as the kernel shows
    it: 0x100 bytes of memory in BAR 0, 0x20 ports in BAR 1, interrupt 16,
    decoding on. Returns its folder."""
    card = Path(root) / "bus" / "pci" / "devices" / location
    card.mkdir(parents=True)
    (card / "vendor").write_text("0x10e8\n")
    (card / "device").write_text("0x8852\n")
    (card / "irq").write_text("16\n")
    bars = [(memory_base, 0x100, 0x40200), (io_base, 0x20, 0x40101)]
    lines = [f"0x{start:016x} 0x{start + size - 1:016x} 0x{flags:016x}" for start, size, flags in bars]
    lines += ["0x0000000000000000 0x0000000000000000 0x0000000000000000"] * (7 - len(bars))
    (card / "resource").write_text("\n".join(lines) + "\n")
    config = bytearray(256)
    config[0:4] = (0x10E8 | 0x8852 << 16).to_bytes(4, "little")
    config[4] = 0x03  # memory and I/O decoding on
    config[0x10:0x14] = memory_base.to_bytes(4, "little")
    config[0x14:0x18] = (io_base | 1).to_bytes(4, "little")
    config[0x3C] = 16
    (card / "config").write_bytes(bytes(config))
    (card / "enable").write_text("1\n")
    for number, (_, size, _) in enumerate(bars):
        (card / f"resource{number}").write_bytes(bytes(size))
    return card


class Servers(list):  # type: ignore[type-arg]
    """The Tango servers a test started, and the session's Tango system they
    are registered in."""

    def __init__(self, system: Any) -> None:
        super().__init__()
        self.system = system


@pytest.fixture
def servers(tango_system: Any) -> Iterator[Servers]:
    """The Tango servers a test starts (tango_servers.start appends them); all
    killed at its end if still running, and taken out of the database."""
    started = Servers(tango_system)
    yield started
    for server in started:
        if server.process.poll() is None:
            server.kill()
        server.unregister()


@pytest.fixture(scope="session")
def tango_system(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Any]:
    """One Tango control system (MariaDB, the Tango database, DataBaseds) on
    the loopback interface for the whole test session: tango_system.py. A
    machine without its packages fails the test, naming them."""
    from tango_system import TangoSystem, Unavailable

    system = TangoSystem(tmp_path_factory.mktemp("tango-system") / "system")
    try:
        system.start()
    except Unavailable as error:
        pytest.fail(str(error), pytrace=False)
    yield system
    system.stop()
