"""scripts/install-deps, the README's set-up step, against stand-ins for
dpkg, apt-get, debconf-set-selections, sudo and id: what it asks apt-get to do, what it prints, and
how it refuses. The stand-ins keep the state of a machine in files (the
installed packages, the foreign architectures) and log every call."""

from __future__ import annotations

import os
import shutil
import stat
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

from conftest import SOURCE, TIMEOUT, install_deps_list

SCRIPT = SOURCE / "scripts" / "install-deps"
ME = "scripts/install-deps"

# The stand-ins, each a small shell script over $MACHINE.
STANDINS = {
    "dpkg-query": """
# dpkg-query -W -f=FORMAT PACKAGE: the status line of an installed package.
# A package listed in $MACHINE/statuses ("PACKAGE WANT FLAG STATUS") has
# that status, whether installed or not; one in $MACHINE/installed is
# "install ok installed".
pkg=${@: -1}
while read -r name want flag status; do
  [[ $name == "$pkg" ]] && { echo "$want $flag $status"; exit 0; }
done <"$MACHINE/statuses"
grep -qx "$pkg" "$MACHINE/installed" || exit 1
echo "install ok installed"
""",
    "dpkg": """
echo "dpkg $*" >>"$MACHINE/calls"
case $1 in
  --print-foreign-architectures) cat "$MACHINE/archs" ;;
  --add-architecture) echo "$2" >>"$MACHINE/archs" ;;
esac
""",
    "apt-get": """
echo "${DEBIAN_FRONTEND:-interactive} apt-get $*" >>"$MACHINE/calls"
if [[ $1 == install && -e $MACHINE/apt-fails ]]; then
  echo "Reading package lists..."
  echo "E: Unable to locate package ${@: -1}" >&2
  exit 100
fi
if [[ $1 == install ]]; then
  for p in "$@"; do [[ $p == -* || $p == install ]] || echo "$p" >>"$MACHINE/installed"; done
fi
echo "Done"
""",
    "debconf-set-selections": """
# The answers it is given on its input, logged on the same line.
echo "${DEBIAN_FRONTEND:-interactive} debconf-set-selections $*: $(cat)" >>"$MACHINE/calls"
[[ ! -e $MACHINE/debconf-fails ]] || { echo "debconf: DbDriver config: locked" >&2; exit 1; }
""",
    "sudo": """
echo "sudo" >>"$MACHINE/calls"
exec "$@"
""",
    "id": """
cat "$MACHINE/uid"
""",
}
# What the script uses of the system besides the stand-ins.
TOOLS = ["bash", "env", "grep", "mktemp", "rm", "tail", "cat"]


@dataclass
class Machine:
    root: Path
    bin: Path

    def run(self, *args: str) -> subprocess.CompletedProcess[str]:
        env = {"PATH": str(self.bin), "MACHINE": str(self.root), "HOME": str(self.root)}
        return subprocess.run(
            [shutil.which("bash") or "/bin/bash", str(SCRIPT), *args],
            env=env, capture_output=True, text=True, timeout=TIMEOUT, check=False,
            stdin=subprocess.DEVNULL)

    def calls(self) -> list[str]:
        path = self.root / "calls"
        return path.read_text().splitlines() if path.exists() else []

    def installed(self) -> list[str]:
        return (self.root / "installed").read_text().split()


def machine(tmp_path: Path, installed: list[str], *, uid: int = 0, archs: str = "",
            leave_out: tuple[str, ...] = ()) -> Machine:
    root, bin_dir = tmp_path / "machine", tmp_path / "bin"
    root.mkdir()
    bin_dir.mkdir()
    (root / "installed").write_text("".join(p + "\n" for p in installed))
    (root / "archs").write_text(archs)
    (root / "statuses").write_text("")
    (root / "uid").write_text(f"{uid}\n")
    for name, body in STANDINS.items():
        if name in leave_out:
            continue
        path = bin_dir / name
        path.write_text("#!" + (shutil.which("bash") or "/bin/bash") + "\n" + body)
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
    for tool in TOOLS:
        found = shutil.which(tool)
        assert found, tool
        os.symlink(found, bin_dir / tool)
    return Machine(root, bin_dir)


def test_each_purpose_takes_in_the_one_before_it() -> None:
    kq5, test, ci = install_deps_list("kq5_test"), install_deps_list("test"), install_deps_list("ci")
    assert kq5 == test[: len(kq5)] and test == ci[: len(test)]
    assert "python3-pytest" in test and "python3-pytest" not in kq5
    assert "wine32:i386" in ci


def test_nothing_missing_runs_nothing_and_needs_no_root(tmp_path: Path) -> None:
    m = machine(tmp_path, install_deps_list("test"), uid=1000, leave_out=("sudo",))
    result = m.run("test")
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert m.calls() == []


# dpkg's status of googletest, and whether the script then installs it.
DPKG_STATUSES = {
    "hold ok installed": False,
    "deinstall ok installed": False,
    "install ok half-configured": True,
    "install reinstreq half-installed": True,
    "deinstall ok config-files": True,
    "unknown ok not-installed": True,
}


def test_a_package_is_there_when_dpkg_has_it_installed_whatever_is_wanted(
        tmp_path: Path) -> None:
    for status, installs in DPKG_STATUSES.items():
        where = tmp_path / status.replace(" ", "_")
        where.mkdir()
        m = machine(where, [p for p in install_deps_list("test") if p != "googletest"],
                    uid=1000, leave_out=("sudo",))
        (m.root / "statuses").write_text(f"googletest {status}\n")
        result = m.run("test")
        if installs:
            # No root and no sudo here: the refusal shows it was found missing.
            assert (result.returncode, result.stderr) == (
                1, f"{ME}: installing googletest needs root: run this as root, "
                   "or install sudo\n"), status
        else:
            assert (result.returncode, result.stdout, result.stderr) == (0, "", ""), status
        assert m.calls() == [], status


@pytest.mark.parametrize("uid, through", [(0, []), (1000, ["sudo"])])
def test_what_is_missing_is_installed_after_one_update(
        tmp_path: Path, uid: int, through: list[str]) -> None:
    have = [p for p in install_deps_list("test") if p not in ("python3-pytest", "googletest")]
    m = machine(tmp_path, have, uid=uid)
    result = m.run("test")
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{ME}: installing googletest\n{ME}: installing python3-pytest\n"
    assert result.stderr == ""
    assert m.calls() == [
        *through, "noninteractive apt-get update -q",
        *through, "noninteractive apt-get install -y -q --no-install-recommends "
                  "googletest python3-pytest"]
    # Run again, it finds everything there.
    again = m.run("test")
    assert (again.returncode, again.stdout) == (0, "")
    assert len(m.calls()) == 2 + 2 * len(through)


def test_a_package_of_another_architecture_adds_the_architecture_first(tmp_path: Path) -> None:
    m = machine(tmp_path, [p for p in install_deps_list("ci") if p != "wine32:i386"])
    result = m.run("ci")
    assert result.returncode == 0, result.stderr
    assert result.stdout == (f"{ME}: adding the i386 architecture (for wine32:i386)\n"
                             f"{ME}: installing wine32:i386\n")
    assert m.calls() == [
        "dpkg --print-foreign-architectures",
        "dpkg --add-architecture i386",
        "noninteractive apt-get update -q",
        "noninteractive apt-get install -y -q --no-install-recommends wine32:i386"]


def test_refusals_are_one_line_and_install_nothing(tmp_path: Path) -> None:
    cases = {
        "no root and no sudo": (dict(uid=1000, leave_out=("sudo",)),
                                f"{ME}: installing python3-pytest needs root: run this as root, "
                                "or install sudo\n"),
        "no apt-get": (dict(leave_out=("apt-get",)),
                       f"{ME}: no apt-get and dpkg here: install these Debian packages or their "
                       f"like yourself: {' '.join(install_deps_list('test'))}\n"),
    }
    for name, (how, message) in cases.items():
        where = tmp_path / name.replace(" ", "_")
        where.mkdir()
        m = machine(where, [p for p in install_deps_list("test") if p != "python3-pytest"], **how)
        result = m.run("test")
        assert (result.returncode, result.stdout, result.stderr) == (1, "", message), name
        assert m.calls() == [], name


def test_a_failing_apt_get_is_named_with_its_error(tmp_path: Path) -> None:
    m = machine(tmp_path, [p for p in install_deps_list("kq5_test") if p != "make"])
    (m.root / "apt-fails").touch()
    result = m.run("kq5_test")
    assert result.returncode == 1
    assert result.stdout == f"{ME}: installing make\n"
    assert result.stderr == (f"{ME}: apt-get install failed: "
                             "E: Unable to locate package make\n")
    assert "make" not in m.installed()


TANGO_DB_ANSWER = ("noninteractive debconf-set-selections : "
                   "tango-db tango-db/dbconfig-install boolean false")
INSTALL = "noninteractive apt-get install -y -q --no-install-recommends"


# What is missing, whose the user is, and the calls: tango-db is told to
# make no database of its own before it is installed, and only then.
TANGO_DB_CASES = {
    "tango-db missing, as root": (
        ["tango-db", "tango-accesscontrol"], 0,
        ["noninteractive apt-get update -q", TANGO_DB_ANSWER,
         f"{INSTALL} tango-db tango-accesscontrol"]),
    "tango-db missing, through sudo": (
        ["tango-db"], 1000,
        ["sudo", "noninteractive apt-get update -q", "sudo", TANGO_DB_ANSWER,
         "sudo", f"{INSTALL} tango-db"]),
    "tango-db there": (
        ["tango-starter", "tango-accesscontrol"], 0,
        ["noninteractive apt-get update -q", f"{INSTALL} tango-starter tango-accesscontrol"]),
}


@pytest.mark.parametrize("case", TANGO_DB_CASES)
def test_tango_db_is_told_to_make_no_database_before_it_is_installed(
        tmp_path: Path, case: str) -> None:
    lacking, uid, calls = TANGO_DB_CASES[case]
    m = machine(tmp_path, [p for p in install_deps_list("test") if p not in lacking], uid=uid)
    result = m.run("test")
    assert (result.returncode, result.stderr) == (0, ""), case
    assert result.stdout == "".join(f"{ME}: installing {p}\n" for p in lacking), case
    assert m.calls() == calls, case


def test_a_failing_debconf_set_selections_is_named_and_installs_nothing(tmp_path: Path) -> None:
    m = machine(tmp_path, [p for p in install_deps_list("test") if p != "tango-db"])
    (m.root / "debconf-fails").touch()
    result = m.run("test")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == (f"{ME}: debconf-set-selections failed: "
                             "debconf: DbDriver config: locked\n")
    assert m.calls() == ["noninteractive apt-get update -q", TANGO_DB_ANSWER]
    assert "tango-db" not in m.installed()


@pytest.mark.parametrize("args", [[], ["everything"], ["test", "ci"], ["--list"]])
def test_a_bad_purpose_is_refused_with_the_usage(tmp_path: Path, args: list[str]) -> None:
    m = machine(tmp_path, [])
    result = m.run(*args)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"usage: {ME} [--list] kq5_test|test|ci\n"
    assert m.calls() == []
