"""The package as Python users install it: ``pip install ./python`` into a
virtual environment, without the network, and the command ``qvx17`` and
``qvx17.__version__`` from there, run from outside the source tree;
``__version__`` in every other way the package is used; and how CMake's
install components python and tango (the Debian packages python3-qvx17 and
qvx17-tango) share the package out.

pip builds from a copy of the source tree's CMakeLists.txt and python/, so
that the build leaves its files there and not in the source tree; what it
leaves is held to .gitignore. The version expected is CMake's own (this
build's project version, which ctest hands over), not a second reading of
CMakeLists.txt.
"""

from __future__ import annotations

import os
import shutil
import socket
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

from conftest import (DEMO, EXAMPLES, PYTHON_DIR, SOURCE, TIMEOUT, Trace, clean_env,
                      cmake_install, project_version, run)


# Prints the version and the folder the package was imported from.
SHOW_VERSION = (
    "import pathlib, qvx17; print(qvx17.__version__); print(pathlib.Path(qvx17.__file__).parent)"
)


def shown_version(python: Path | str, env: dict[str, str]) -> tuple[str, Path]:
    result = run([str(python), "-c", SHOW_VERSION], env)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    version, folder = result.stdout.splitlines()
    return version, Path(folder)


def outside_env(**settings: object) -> dict[str, str]:
    """The tests' environment (this build's libraries, the simulated
    platform) with nothing that would find the source tree's package or the
    user's own packages."""
    return clean_env(**{"PYTHONPATH": None, "PYTHONNOUSERSITE": 1, **settings})


def copy_tree(destination: Path) -> Path:
    """The parts of the source tree that pip builds from, without anything
    an earlier build left in python/; returns the copy's python/."""
    destination.mkdir()
    shutil.copy2(SOURCE / "CMakeLists.txt", destination / "CMakeLists.txt")
    shutil.copytree(PYTHON_DIR, destination / "python",
                    ignore=shutil.ignore_patterns("__pycache__", "build", "dist", "*.egg-info"))
    return destination / "python"


def files_under(root: Path) -> set[str]:
    return {path.relative_to(root).as_posix() for path in root.rglob("*") if path.is_file()}


def make_venv(root: Path) -> Path:
    """A virtual environment of the interpreter that runs the tests; its
    python. With the system's packages: the build needs the wheel package,
    which a venv's own pip and setuptools come without."""
    result = run([sys.executable, "-m", "venv", "--system-site-packages", str(root)], outside_env())
    assert result.returncode == 0, result.stdout + result.stderr
    return root / "bin" / "python"


def pip_install(python: Path, what: Path) -> None:
    """pip install WHAT with no package index: setuptools and wheel come from
    the system."""
    result = run(
        [str(python), "-m", "pip", "install", "--no-index", "--no-build-isolation",
         "--no-cache-dir", "--disable-pip-version-check", str(what)],
        outside_env(PIP_CONFIG_FILE=os.devnull))
    assert result.returncode == 0, result.stdout + result.stderr


@dataclass
class Installed:
    venv: Path
    python: Path
    # What the build left in the copy of the tree, relative to its top.
    left: set[str]

    @property
    def command(self) -> Path:
        return self.venv / "bin" / "qvx17"


@pytest.fixture(scope="module")
def installed(tmp_path_factory: pytest.TempPathFactory) -> Installed:
    """pip install of a copy of python/ into a fresh venv."""
    scratch = tmp_path_factory.mktemp("pip")
    package = copy_tree(scratch / "tree")
    before = files_under(scratch / "tree")
    python = make_venv(scratch / "venv")
    pip_install(python, package)
    left = files_under(scratch / "tree") - before
    return Installed(scratch / "venv", python, left)


@pytest.fixture
def folder(tmp_path: Path) -> Path:
    """A working folder outside the source tree holding examples/demo.toml."""
    here = tmp_path / "here"
    (here / "examples").mkdir(parents=True)
    shutil.copy2(DEMO, here / "examples" / "demo.toml")
    return here


def in_folder(command: list[str], folder: Path,
              env: dict[str, str]) -> subprocess.CompletedProcess[str]:
    return subprocess.run(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=TIMEOUT, check=False)


Outcome = tuple[int, str, str]


def both(installed: Installed, folder: Path, *args: str) -> tuple[Outcome, Outcome]:
    """(exit status, stdout, stderr) of ``qvx17 ARGS`` from the venv and of
    ``python3 -m qvx17 ARGS`` from the source tree, both run in ``folder``."""
    mine = in_folder([str(installed.command), *args], folder, outside_env())
    source = in_folder([sys.executable, "-m", "qvx17", *args], folder, clean_env())
    return ((mine.returncode, mine.stdout, mine.stderr),
            (source.returncode, source.stdout, source.stderr))


def test_pip_installs_the_package_its_command_and_its_version(installed: Installed) -> None:
    assert installed.command.is_file()
    version, package = shown_version(installed.python, outside_env())
    assert version == project_version()
    assert package.is_relative_to(installed.venv), package
    assert (package / "py.typed").is_file()
    # The distribution's metadata, which pip shows, has the same version.
    result = run([str(installed.python), "-c",
                  "import importlib.metadata as m; print(m.version('qvx17'))"], outside_env())
    assert (result.returncode, result.stdout) == (0, project_version() + "\n"), result.stderr


def test_the_command_checks_as_python_m_qvx17_does(installed: Installed, folder: Path) -> None:
    mine, source = both(installed, folder, "check", "examples/demo.toml")
    assert mine == source
    assert mine[0] == 0 and len(mine[1].splitlines()) == 77, mine


def test_the_command_runs_the_demonstration(installed: Installed, folder: Path, trace: Trace,
                                            kq5_trace: Trace) -> None:
    result = in_folder([str(installed.command), "run", "examples/demo.toml"], folder,
                       outside_env(QVSIM_TRACE=trace.path))
    assert (result.returncode, result.stdout, result.stderr) == (0, "status: 0\n", "")
    assert trace.lines() == kq5_trace.lines()


@pytest.mark.parametrize("args", [["check", "bad.toml"], ["run", "bad.toml"], ["check"], []],
                         ids=["bad-file-check", "bad-file-run", "no-file", "no-command"])
def test_the_command_exits_as_python_m_qvx17_does(installed: Installed, folder: Path,
                                                  args: list[str]) -> None:
    (folder / "bad.toml").write_text("clock_mhz = 0.0\n")
    mine, source = both(installed, folder, *args)
    # The usage lines name the command as it was called.
    assert mine == (source[0], source[1], source[2].replace("python3 -m qvx17", "qvx17"))
    assert mine[0] == 2 and mine[2], mine


def test_the_tango_server_command_is_python_m_qvx17_tango(installed: Installed,
                                                           folder: Path) -> None:
    # Without an instance both explain themselves, naming the command as it
    # was called; and the server's subpackage came along with the package.
    mine = in_folder([str(installed.venv / "bin" / "qvx17-tango")], folder, outside_env())
    source = in_folder([sys.executable, "-m", "qvx17.tango"], folder, clean_env())
    assert (mine.returncode, mine.stdout) == (source.returncode, source.stdout) == (2, "")
    assert mine.stderr == source.stderr.replace("python3 -m qvx17.tango", "qvx17-tango")
    assert mine.stderr.startswith("usage: qvx17-tango INSTANCE"), mine.stderr


def test_the_pip_build_leaves_only_what_git_ignores(installed: Installed) -> None:
    if shutil.which("git") is None:
        pytest.skip("no git on this machine")
    inside = subprocess.run(["git", "-C", str(SOURCE), "rev-parse", "--is-inside-work-tree"],
                            capture_output=True, text=True, timeout=TIMEOUT, check=False)
    if inside.stdout.strip() != "true":
        pytest.skip("the source tree is not a git work tree")
    result = subprocess.run(
        ["git", "-C", str(SOURCE), "check-ignore", "--no-index", "--stdin"],
        input="".join(path + "\n" for path in sorted(installed.left)),
        capture_output=True, text=True, timeout=TIMEOUT, check=False)
    assert result.returncode in (0, 1), result.stderr
    assert sorted(installed.left - set(result.stdout.splitlines())) == []


def test_the_version_from_the_source_tree() -> None:
    version, package = shown_version(sys.executable, clean_env())
    assert version == project_version()
    assert package == PYTHON_DIR / "qvx17"


def test_the_version_installed_by_cmake(tmp_path: Path) -> None:
    prefix = cmake_install(tmp_path / "prefix")
    [init] = prefix.rglob("qvx17/__init__.py")
    version, package = shown_version(sys.executable, outside_env(PYTHONPATH=init.parent.parent))
    assert version == project_version()
    assert package == init.parent
    assert (package / "py.typed").is_file()


def test_the_version_of_a_source_distribution(tmp_path: Path) -> None:
    # Built as ``python -m build --sdist`` would, without the network; the
    # wheel is then built from the unpacked archive, away from CMakeLists.txt.
    package = copy_tree(tmp_path / "tree")
    dist = tmp_path / "dist"
    code = f"from setuptools import build_meta; print(build_meta.build_sdist({str(dist)!r}))"
    build = subprocess.run([sys.executable, "-c", code], cwd=package, env=outside_env(),
                           capture_output=True, text=True, timeout=TIMEOUT, check=False)
    assert build.returncode == 0, build.stdout + build.stderr
    archive = dist / build.stdout.splitlines()[-1]
    python = make_venv(tmp_path / "venv")
    pip_install(python, archive)
    version, folder = shown_version(python, outside_env())
    assert version == project_version()
    assert folder.is_relative_to(tmp_path / "venv"), folder


# The Tango server's modules: the install component tango (the Debian
# package qvx17-tango); the rest of qvx17.tango, its client side (qvx17 run
# --device, RemoteBoard), stays with the package in the component python
# (python3-qvx17), so that a desk PC runs files on a lab's device without the
# server.
SERVER_MODULES = ("__main__.py", "device.py", "holding.py", "recorder.py")
PACKAGE = "lib/python3/dist-packages/qvx17"


def install_component(prefix: Path, component: str) -> set[str]:
    """``cmake --install --component COMPONENT`` of this build into
    ``prefix``: the files it put there."""
    return files_under(cmake_install(prefix, "--component", component))


def test_the_python_and_tango_components_share_the_package_out(tmp_path: Path) -> None:
    python = install_component(tmp_path / "python", "python")
    tango = install_component(tmp_path / "tango", "tango")
    source = {f"{PACKAGE}/{name}" for name in files_under(PYTHON_DIR / "qvx17")
              if "__pycache__" not in name}
    server = {f"{PACKAGE}/tango/{name}" for name in SERVER_MODULES}
    assert server <= source
    assert python & tango == set()
    assert python - source == {"bin/qvx17", "share/man/man1/qvx17.1.gz",
                               "share/doc/python3-qvx17/examples/demo.toml",
                               "share/doc/python3-qvx17/examples/demo.py",
                               "share/doc/python3-qvx17/examples/shot.toml",
                               "share/doc/python3-qvx17/examples/shot.csv",
                               "share/doc/python3-qvx17/examples/make_shot.py"}
    assert python & source == source - server
    assert tango - source == {"bin/qvx17-tango", "lib/tango/QVX17Board",
                              "lib/systemd/system/qvx17-tango@.service",
                              "share/man/man1/qvx17-tango.1.gz"}
    assert tango & source == server
    examples = tmp_path / "python" / "share" / "doc" / "python3-qvx17" / "examples"
    assert (examples / "demo.toml").read_bytes() == DEMO.read_bytes()
    for name in ("shot.toml", "shot.csv"):
        assert (examples / name).read_bytes() == (EXAMPLES / name).read_bytes()
    assert os.access(tmp_path / "tango" / "lib" / "tango" / "QVX17Board", os.X_OK)


def test_the_python_component_alone_runs_files_on_a_remote_device(tmp_path: Path) -> None:
    # The command of the component python, without the server: where no
    # device listens it says so (or, without PyTango, that --device needs
    # it) in one line, as the source tree's command does.
    install_component(tmp_path / "prefix", "python")
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    name = f"tango://127.0.0.1:{port}/lab/timing/1#dbase=no"
    result = run([str(tmp_path / "prefix" / "bin" / "qvx17"), "run", "--device", name, str(DEMO)],
                 outside_env())
    assert (result.returncode, result.stdout) == (2, ""), result.stderr
    unreached = (f"qvx17: {name}: the device cannot be reached: nothing listens at "
                 f"127.0.0.1:{port}\n")
    no_pytango = "qvx17: --device needs PyTango (Debian: python3-tango): "
    assert result.stderr == unreached or (
        result.stderr.startswith(no_pytango) and result.stderr.count("\n") == 1), result.stderr
