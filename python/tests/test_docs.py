"""The README and the pages of docs/ hold to the programs they describe.

What a page shows as a command with its output is run against this build and
compared. Such a block is a fenced block whose info string starts with
``console``:

    ```console
    $ QVSIM_FAIL=register:1 build/bin/kq5_test
    Failed locking device.
    status: -1
    ```

A line that starts with ``$ `` is a command; the lines up to the next command
are what it writes, standard output and standard error together, in order. A
line ``...`` stands for any number of lines. The commands of a block run in
order in one bash (so ``export`` and ``echo $?`` work) with standard input
empty, in a scratch folder that holds:

- ``build``: this build tree; ``examples`` and ``python``: the source's
  folders; and the environment of the Python tests (this build's libraries
  in QVX17_LIBRARY_DIR, the simulated platform, no QVSIM_* setting), without
  PYTHONPATH, which a command sets itself when it needs it;
- the commands ``qvx17`` and ``qvx17-tango`` on PATH, in a block that runs
  them, as they are installed: this build's, installed into a scratch
  prefix (the one of ``/opt/qvx17`` below);
- every fenced block of the pages whose info string names a file
  (```` ```c file=app.c ````), under that name;
- ``/opt/qvx17``, in a block that names it, stands for a scratch prefix
  that this build is installed into;
- ``console fake-sysfs``: QVX17_SYSFS_ROOT names a fake sysfs tree with
  one card at 0000:03:00.0 (see ``fake_sysfs`` below), and QVX17_LOCK_DIR
  a lock folder of its own.

Besides: the README's two commands are the ones CI runs and say what the
first one prints, every relative link of the pages names a file (and a
heading) that exists, and the commands the pages show run the installed
``qvx17`` and ``qvx17-tango`` rather than ``python3 -m`` and the module,
which only the interpreter that has the package can run.
"""

from __future__ import annotations

import re
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

from conftest import (BUILD_DIR, KQ5_TEST, SOURCE, TIMEOUT, clean_env, cmake_install,
                      fake_pci_card, install_deps_list, run)

PAGES = [SOURCE / "README.md", *sorted((SOURCE / "docs").glob("*.md"))]
PREFIX_IN_DOCS = "/opt/qvx17"

FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```$", re.M | re.S)
# The installed commands as a shown command runs them: a word of its own,
# not part of a path or another name.
INSTALLED_COMMAND = re.compile(r"(?<![\w/.-])qvx17(?:-tango)?(?=\s|$)")


@dataclass
class Block:
    page: Path
    line: int
    info: list[str]
    text: str

    @property
    def where(self) -> str:
        return f"{self.page.relative_to(SOURCE)}:{self.line}"


def blocks(page: Path) -> list[Block]:
    text = page.read_text()
    return [
        Block(page, text.count("\n", 0, m.start()) + 1, m.group(1).split(), m.group(2))
        for m in FENCE.finditer(text)
    ]


ALL_BLOCKS = [block for page in PAGES for block in blocks(page)]
CONSOLE_BLOCKS = [block for block in ALL_BLOCKS if block.info[:1] == ["console"]]


def file_blocks() -> dict[str, Block]:
    """The blocks that name a file (``file=NAME``), by name."""
    found: dict[str, Block] = {}
    for block in ALL_BLOCKS:
        for word in block.info:
            if word.startswith("file="):
                name = word.removeprefix("file=")
                assert name not in found, f"{block.where}: a second {name}"
                found[name] = block
    return found


FILE_BLOCKS = file_blocks()


def commands(block: Block) -> list[tuple[str, list[str]]]:
    """The block's commands, each with the lines it is shown to write."""
    steps: list[tuple[str, list[str]]] = []
    for line in block.text.splitlines():
        if line.startswith("$ "):
            steps.append((line[2:], []))
        else:
            assert steps, f"{block.where}: output before the first command"
            steps[-1][1].append(line)
    assert steps, f"{block.where}: no command"
    return steps


def matches(expected: list[str], actual: list[str]) -> bool:
    """``expected`` with each ``...`` line standing for any number of lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and matches(expected[1:], actual[1:])


def fake_sysfs(root: Path) -> None:
    """One board's card at 0000:03:00.0 as the kernel shows it: 0x100 bytes
    of memory in BAR 0, 0x20 ports in BAR 1, interrupt 16."""
    fake_pci_card(root, "0000:03:00.0")


@pytest.fixture(scope="session")
def installed(tmp_path_factory: pytest.TempPathFactory) -> Path:
    return cmake_install(tmp_path_factory.mktemp("docs") / "prefix")


@pytest.mark.parametrize("block", CONSOLE_BLOCKS, ids=lambda block: block.where)
def test_a_shown_command_writes_what_the_page_shows(
    block: Block, tmp_path: Path, request: pytest.FixtureRequest
) -> None:
    text = block.text
    if "pkg-config" in text and not (shutil.which("pkg-config") and shutil.which("cc")):
        pytest.skip("no pkg-config or cc on this machine")
    if PREFIX_IN_DOCS in text:
        text = text.replace(PREFIX_IN_DOCS, str(request.getfixturevalue("installed")))
    steps = commands(Block(block.page, block.line, block.info, text))
    runs_installed = any(INSTALLED_COMMAND.search(command) for command, _ in steps)

    folder = tmp_path / "here"
    folder.mkdir()
    (folder / "build").symlink_to(BUILD_DIR)
    for name in ("examples", "python"):
        (folder / name).symlink_to(SOURCE / name)
    for name, file_block in FILE_BLOCKS.items():
        (folder / name).write_text(file_block.text)
    # python3 is the interpreter that runs these tests.
    shims = tmp_path / "shims"
    shims.mkdir()
    (shims / "python3").symlink_to(sys.executable)
    env = clean_env(PYTHONPATH=None)
    path = [str(shims)]
    if runs_installed:  # as they are installed, where the block runs them
        path.append(str(request.getfixturevalue("installed") / "bin"))
    env["PATH"] = ":".join([*path, env.get("PATH", "/usr/bin:/bin")])
    if "fake-sysfs" in block.info:
        fake_sysfs(tmp_path / "sysfs")
        env["QVX17_SYSFS_ROOT"] = str(tmp_path / "sysfs")
        # The card's lock file beside the tree, not in the machine's
        # /run/lock, where a test running meanwhile may hold the same card.
        (tmp_path / "lock").mkdir()
        env["QVX17_LOCK_DIR"] = str(tmp_path / "lock")

    # A record separator before each command marks where its output starts;
    # $? carries over the separator to the next command.
    script = ["status=0"]
    for command, _ in steps:
        script += ["printf '\\036'; (exit $status); " + command, "status=$?"]
    result = subprocess.run(
        ["bash", "-c", "\n".join(script)],
        cwd=folder,
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        timeout=TIMEOUT,
        check=False,
    )
    outputs = result.stdout.split("\036")[1:]
    assert len(outputs) == len(steps), result.stdout
    for (command, expected), output in zip(steps, outputs):
        actual = output.splitlines()
        if "..." in expected:
            assert matches(expected, actual), f"{block.where}: $ {command}\n{output}"
        else:
            assert actual == expected, f"{block.where}: $ {command}"


def the_two_commands() -> tuple[list[str], str]:
    readme = (SOURCE / "README.md").read_text()
    section = readme[readme.index("## The two commands\n") :]
    section = section[: section.index("\n## ")]
    commands = re.findall(r"^```sh\n(.*?)\n```$", section, re.M | re.S)
    assert len(commands) == 2, commands
    return commands, section


def test_the_readmes_first_command_prints_what_the_readme_says() -> None:
    (first, _), section = the_two_commands()
    program = "build/bin/kq5_test"
    assert first.endswith(" && " + program)
    said = re.search(r"It prints `([^`]*)` and exits (\d+)\.", section)
    assert said, "the README does not say what the first command prints"
    result = run([str(KQ5_TEST)], clean_env())
    assert (result.stdout, result.returncode) == (said[1] + "\n", int(said[2])), result.stderr


def test_ci_runs_the_readmes_two_commands_and_installs_what_they_need() -> None:
    (first, test), section = the_two_commands()
    ci = (SOURCE / ".ci" / "run").read_text()
    # set -e alone would not stop at a failure inside a && list.
    for command in (first, test):
        assert f"{command} || exit 1" in ci.splitlines(), command
    # Each command installs what it needs first, and CI what it needs on top,
    # before either.
    assert first.startswith("scripts/install-deps kq5_test && ")
    assert test.startswith("scripts/install-deps test && ")
    assert ci.index("scripts/install-deps ci\n") < ci.index(first)
    # The README names the packages each command's step installs.
    named = re.findall(r"`((?:[a-z0-9+.-]+ )+[a-z0-9+.-]+)`", section)
    kq5, tests = install_deps_list("kq5_test"), install_deps_list("test")
    assert named[:2] == [" ".join(kq5), " ".join(p for p in tests if p not in kq5)]
    assert set(tests) <= set(install_deps_list("ci"))


def test_the_pages_show_the_installed_commands_not_python3_m() -> None:
    # Any line of a block that shows commands (and their output), but a
    # comment.
    found = [f"{block.where}: {line}" for block in ALL_BLOCKS
             if block.info[:1] and block.info[0] in ("console", "sh", "text")
             for line in block.text.splitlines()
             if re.search(r"\bpython3 -m qvx17\b", line) and not line.lstrip().startswith("#")]
    assert not found


def slug(heading: str) -> str:
    """The anchor a heading gets on the usual Markdown hosts."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def anchors(page: Path) -> set[str]:
    text = FENCE.sub("", page.read_text())
    return {slug(m.group(1)) for m in re.finditer(r"^#+ (.*)$", text, re.M)}


@pytest.mark.parametrize("page", PAGES, ids=lambda page: str(page.relative_to(SOURCE)))
def test_every_relative_link_names_a_file_that_exists(page: Path) -> None:
    text = FENCE.sub("", page.read_text())
    text = re.sub(r"`[^`\n]*`", "", text)
    broken = []
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        linked = (page.parent / path).resolve() if path else page
        if not linked.exists():
            broken.append(target)
        elif anchor and (linked.suffix != ".md" or anchor not in anchors(linked)):
            broken.append(target)
    assert not broken


# The picture of the demonstration that docs/python.md shows, and the one
# command that makes it, from the top of the source tree.
DEMO_PLOT = SOURCE / "docs" / "images" / "demo-plot.svg"
DEMO_PLOT_COMMAND = "qvx17 plot examples/demo.toml -o docs/images/demo-plot.svg"


def test_the_plot_in_the_docs_is_the_one_the_command_draws(tmp_path: Path) -> None:
    # Drawn as the command is given (its FILE stands in the title), in a
    # scratch folder that holds the source's examples.
    (tmp_path / "examples").symlink_to(SOURCE / "examples")
    drawn = tmp_path / "demo-plot.svg"
    result = subprocess.run(
        [sys.executable, "-m", "qvx17", *DEMO_PLOT_COMMAND.split()[1:-1], str(drawn)],
        cwd=tmp_path, env=clean_env(), stdin=subprocess.DEVNULL, capture_output=True, text=True,
        timeout=TIMEOUT, check=False)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    regenerate = (f"regenerate it from the top of the source tree with: "
                  f"PYTHONPATH=python /usr/bin/python3 -m {DEMO_PLOT_COMMAND}")
    assert DEMO_PLOT.exists(), f"{DEMO_PLOT.relative_to(SOURCE)} is missing: {regenerate}"
    assert drawn.read_bytes() == DEMO_PLOT.read_bytes(), (
        f"{DEMO_PLOT.relative_to(SOURCE)} is not what the command draws: {regenerate}")
    assert "](images/demo-plot.svg)" in (SOURCE / "docs" / "python.md").read_text()
