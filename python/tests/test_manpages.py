"""The manual pages hold to the programs they describe.

The pages are ``man/NAME.1.in``, configured by cmake/QvManPages.cmake into
this build's ``man/NAME.1`` (the project's version in the .TH line) and
compressed beside it into ``NAME.1.gz``, which is what is installed. For each
page: the options its OPTIONS section lists are exactly those the program's
own --help lists (for qvx17 its subcommands' too, each under its own
heading); the examples of qvx17(1) and qvx17-tango(1) run the installed
commands on the installed demonstration; the exit statuses its EXIT STATUS section lists are those the
--help texts state (kq5_test has no help: its three are made to happen on the
simulated board); the .TH line carries the project's version; and groff (and
man, where it is installed) renders it without a warning.
"""

from __future__ import annotations

import gzip
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import BIN_DIR, BUILD_DIR, KQ5_TEST, SOURCE, TIMEOUT, clean_env, project_version
from conftest import qvx17, run

PAGES = ["kq5_test", "qvx17-probe", "qvx17", "qvx17-tango"]
SOURCES = SOURCE / "man"
BUILT = BUILD_DIR / "man"

# An option as the help texts and the pages write it: one or two dashes and a
# letter, not inside a word (qvx17-tango) or a value.
OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][A-Za-z0-9-]*")
# An exit status as the help texts state them: "Exit status: 0 when ...; 1
# when ...", or with commas between.
STATED_STATUS = re.compile(r"(?:status:|[;,])\s+(\d+)\s")


def built_page(name: str) -> Path:
    page = BUILT / f"{name}.1"
    assert page.is_file(), f"{page} is missing: configure this build (cmake/QvManPages.cmake)"
    return page


def plain(roff: str) -> str:
    """A line of roff as text: no macro name, quotes, font changes or escapes."""
    if roff.startswith("."):
        roff = " ".join(shlex.split(roff.partition(" ")[2]))
    roff = re.sub(r"\\f(?:\[[^]]*\]|\(..|.)", "", roff)
    for escape, text in (("\\-", "-"), ("\\&", ""), ("\\%", ""), ("\\e", "\\"), ("\\ ", " "),
                         ("\\(lq", '"'), ("\\(rq", '"'), ("\\(aq", "'")):
        roff = roff.replace(escape, text)
    return roff


def sections(name: str) -> dict[str, list[str]]:
    """The page's sections by heading, each as its lines of roff."""
    found: dict[str, list[str]] = {}
    lines: list[str] = []
    for line in built_page(name).read_text(encoding="utf-8").splitlines():
        if line.startswith(".SH "):
            lines = found.setdefault(plain(line), [])
        else:
            lines.append(line)
    return found


def tags(lines: list[str]) -> list[str]:
    """The tags of the section's tagged paragraphs (the line after each .TP)."""
    return [plain(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line == ".TP"]


def subsections(lines: list[str]) -> dict[str | None, list[str]]:
    """The section's lines before its first .SS (under None) and under each."""
    parts: dict[str | None, list[str]] = {None: []}
    current: str | None = None
    for line in lines:
        if line.startswith(".SS "):
            current = plain(line)
            parts[current] = []
        else:
            parts[current].append(line)
    return parts


def options(texts: list[str]) -> set[str]:
    return {option for text in texts for option in OPTION.findall(text)}


def listed_options(lines: list[str]) -> set[str]:
    return options(tags(lines))


def listed_statuses(name: str) -> set[int]:
    listed = tags(sections(name)["EXIT STATUS"])
    assert all(re.fullmatch(r"\d+", tag) for tag in listed), listed
    return {int(tag) for tag in listed}


def stated_statuses(help_text: str) -> set[int]:
    """The exit statuses that a help text's "Exit status:" paragraph states."""
    at = help_text.find("Exit status:")
    assert at != -1, f"the help states no exit status:\n{help_text}"
    paragraph = help_text[at:].split("\n\n")[0]
    return {int(status) for status in STATED_STATUS.findall(paragraph + " ")}


def shown(result: subprocess.CompletedProcess[str]) -> str:
    """A help text, with the program named as its installed command is
    (qvx17, qvx17-tango) rather than as ``python3 -m`` and its module."""
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    return re.sub(r"python3 -m (qvx17)(?:\.(tango))?",
                  lambda m: "-".join(filter(None, m.groups())), result.stdout)


def probe_help() -> str:
    return shown(run([str(BIN_DIR / "qvx17-probe"), "--help"], clean_env()))


def qvx17_help(*command: str) -> str:
    return shown(qvx17(*command, "--help", env=clean_env()))


def tango_help() -> str:
    return shown(run([sys.executable, "-m", "qvx17.tango", "--help"], clean_env()))


def qvx17_commands() -> list[str]:
    # argparse lists each command indented under COMMAND, with its summary.
    return re.findall(r"^    (\w+)  ", qvx17_help(), re.M)


def test_the_probes_options_are_its_helps() -> None:
    assert listed_options(sections("qvx17-probe")["OPTIONS"]) == options([probe_help()])


def test_the_command_lines_options_are_its_helps_command_by_command() -> None:
    commands = qvx17_commands()
    assert commands == ["run", "check", "plot"]
    page = sections("qvx17")
    assert [tag.split()[0] for tag in tags(page["COMMANDS"])] == commands
    # -h and --help, listed once, go after any command too.
    expected: dict[str | None, set[str]] = {None: options([qvx17_help()])}
    for command in commands:
        own = options([qvx17_help(command)]) - {"-h", "--help"}
        if own:
            expected[f"Options of {command}"] = own
    listed = {part: listed_options(lines) for part, lines in subsections(page["OPTIONS"]).items()}
    assert listed == expected


def test_the_tango_servers_options_are_its_usages() -> None:
    assert listed_options(sections("qvx17-tango")["OPTIONS"]) == options([tango_help()])


def test_kq5_test_takes_no_options_and_ignores_its_arguments() -> None:
    section = sections("kq5_test")["OPTIONS"]
    text = " ".join(plain(line) for line in section)
    assert (tags(section), options([text])) == ([], set())
    assert "takes no options" in text and "ignored" in text
    alone = run([str(KQ5_TEST)], clean_env())
    given = run([str(KQ5_TEST), "--help", "--version", "-x", "file"], clean_env())
    assert (alone.returncode, alone.stdout) == (0, "status: 0\n"), alone.stderr
    assert (given.returncode, given.stdout, given.stderr) == (0, alone.stdout, alone.stderr)


def test_the_probes_exit_statuses_are_its_helps() -> None:
    assert listed_statuses("qvx17-probe") == stated_statuses(probe_help()) == {0, 1, 2}


def test_the_command_lines_exit_statuses_are_its_helps() -> None:
    from qvx17 import cli

    stated = stated_statuses(qvx17_help())
    constants = {value for name, value in vars(cli).items()
                 if name.startswith("EXIT_") and isinstance(value, int)}
    assert listed_statuses("qvx17") == stated == constants
    for command in qvx17_commands():
        assert stated_statuses(qvx17_help(command)) <= stated, command


def test_the_tango_servers_exit_statuses_are_its_usages() -> None:
    assert listed_statuses("qvx17-tango") == stated_statuses(tango_help()) == {0, 1, 2}


def test_kq5_tests_exit_statuses_are_what_letting_the_board_go_gives() -> None:
    # Released; no card held, since the driver does not open (-1); the
    # driver confirming neither way of letting the card go (-2).
    happened = set()
    for settings in ({}, {"QVSIM_DRIVER": "absent"}, {"QVSIM_FAIL": "unregister:1,close:3"}):
        happened.add(run([str(KQ5_TEST)], clean_env(**settings)).returncode)
    assert listed_statuses("kq5_test") == happened == {0, 255, 254}


# Where the Debian package python3-qvx17 puts the demonstration.
INSTALLED_DEMO = "/usr/share/doc/python3-qvx17/examples/demo.toml"


@pytest.mark.parametrize("name", ["qvx17", "qvx17-tango"])
def test_the_examples_run_the_installed_commands_on_the_installed_demonstration(
        name: str) -> None:
    page = sections(name)
    examples = "\n".join(plain(line) for line in page["EXAMPLES"])
    assert "python3 -m" not in examples
    # The demonstration as a reader of the page finds it, not as the source
    # tree has it.
    assert not re.search(r"(?<!/usr/share/doc/python3-qvx17/)examples/demo\.toml", examples)
    assert INSTALLED_DEMO in tags(page["FILES"])


@pytest.mark.parametrize("name", PAGES)
def test_the_page_carries_the_project_version(name: str) -> None:
    source = (SOURCES / f"{name}.1.in").read_text(encoding="utf-8")
    header = [line for line in source.splitlines() if line.startswith(".TH ")]
    # The source names the version only through CMake, never by hand.
    assert len(header) == 1 and "@PROJECT_VERSION@" in header[0], header
    built = [line for line in built_page(name).read_text().splitlines() if line.startswith(".TH ")]
    title, section, _, version, *_ = shlex.split(built[0])[1:]
    assert (title, section, version) == (name.upper(), "1", f"qvx17 {project_version()}")
    # whatis reads the NAME line as NAME \- WHAT.
    assert plain(sections(name)["NAME"][0]).startswith(f"{name} - ")


@pytest.mark.parametrize("name", PAGES)
def test_the_installed_page_is_the_page_compressed_without_a_time_stamp(name: str) -> None:
    data = (BUILT / f"{name}.1.gz").read_bytes()
    # No file name (flag 0x08) and no time (bytes 4 to 7) in the header, so
    # that every build of the same page gives the same bytes.
    assert (data[3] & 0x08, data[4:8]) == (0, bytes(4))
    assert gzip.decompress(data) == built_page(name).read_bytes()


@pytest.mark.parametrize("name", PAGES)
def test_the_page_renders_without_a_warning(name: str) -> None:
    page = str(built_page(name))
    groff = shutil.which("groff")
    if groff is None:
        pytest.fail("the manual pages are checked with groff: install groff-base "
                    "(scripts/install-deps test does)", pytrace=False)
    checks = [[groff, "-man", "-ww", "-z", page]]
    man = shutil.which("man")
    if man is not None:
        # -T with its device in the same word: man-db takes a separate word
        # for a page.
        checks.append([man, "--warnings", "-l", "-E", "UTF-8", "-Tutf8", page])
    for command in checks:
        result = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT,
                                env=clean_env(MANWIDTH="80"), check=False)
        assert (result.returncode, result.stderr) == (0, ""), command


def test_every_variable_a_page_names_is_one_the_documentation_describes() -> None:
    documented = " ".join(page.read_text() for page in [SOURCE / "README.md",
                                                        *(SOURCE / "docs").glob("*.md")])
    for name in PAGES:
        for tag in tags(sections(name)["ENVIRONMENT"]):
            for variable in re.findall(r"[A-Z][A-Z0-9_]+", tag):
                assert f"`{variable}" in documented or f"{variable}=" in documented, (
                    name, variable)
