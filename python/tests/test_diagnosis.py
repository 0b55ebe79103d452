"""qvx17.diagnosis over this build's qvx17diag, in this process: the
platform that QVX17_PLATFORM chooses (the build's default when it is not
set: pci in a build without the simulator), and on a fake sysfs tree the
card count and the check of a card, each with the library's words, while
nothing is printed. Each question reads the environment as it is asked."""

import re
from pathlib import Path

import pytest

from conftest import BUILD_DIR, fake_pci_card
from qvx17 import diagnosis


def build_has_simulator() -> bool:
    cache = (BUILD_DIR / "CMakeCache.txt").read_text()
    found = re.search(r"^QV_WITH_SIM:BOOL=(.+)$", cache, re.M)
    assert found, f"no QV_WITH_SIM in {BUILD_DIR / 'CMakeCache.txt'}"
    return found[1].upper() not in ("OFF", "0", "FALSE", "NO")


WITH_SIM = build_has_simulator()


@pytest.fixture
def tree(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """A fake sysfs tree with no card yet, and a lock folder of its own,
    chosen through the pci platform."""
    root = tmp_path / "sysfs"
    (root / "bus" / "pci" / "devices").mkdir(parents=True)
    locks = tmp_path / "lock"
    locks.mkdir()
    monkeypatch.setenv("QVX17_PLATFORM", "pci")
    monkeypatch.setenv("QVX17_SYSFS_ROOT", str(root))
    monkeypatch.setenv("QVX17_LOCK_DIR", str(locks))
    return root


PLATFORMS = [
    (None, "sim" if WITH_SIM else "pci"),
    ("sim", "sim" if WITH_SIM else None),
    ("pci", "pci"),
    ("driver", None),
    ("nonsense", None),
]


@pytest.mark.parametrize("setting,name", PLATFORMS, ids=[str(p[0]) for p in PLATFORMS])
def test_the_platform_is_the_backend_the_setting_chooses(
        setting: str | None, name: str | None, monkeypatch: pytest.MonkeyPatch,
        capfd: pytest.CaptureFixture[str]) -> None:
    if setting is None:
        monkeypatch.delenv("QVX17_PLATFORM", raising=False)
    else:
        monkeypatch.setenv("QVX17_PLATFORM", setting)
    assert diagnosis.platform() == name
    assert capfd.readouterr() == ("", "")


def test_a_tree_is_counted_and_its_cards_checked(
        tree: Path, capfd: pytest.CaptureFixture[str]) -> None:
    assert diagnosis.count_cards() == (0, "No cards found.")
    assert diagnosis.check_card(1) == "Could not find PCI card"
    fake_pci_card(tree, "0000:03:00.0")
    fake_pci_card(tree, "0000:04:00.0", memory_base=0xFEBE0000, io_base=0xD000)
    assert diagnosis.count_cards() == (2, "")
    assert [diagnosis.check_card(card) for card in (1, 2)] == [None, None]
    assert diagnosis.check_card(3) == "Card out of range of available cards"
    assert diagnosis.check_card(0) == "Card out of range of available cards"
    assert capfd.readouterr() == ("", "")


def test_the_backends_notes_are_in_the_answer_not_on_standard_error(
        tree: Path, monkeypatch: pytest.MonkeyPatch,
        capfd: pytest.CaptureFixture[str]) -> None:
    monkeypatch.setenv("QVX17_SYSFS_ROOT", str(tree / "none"))
    count, why = diagnosis.count_cards()
    assert (count, why) == (0, f"Failed opening WinDriver device. qvx17: {tree}/none/bus/pci/"
                               "devices: not found: this system shows no PCI sysfs")
    monkeypatch.setenv("QVX17_PLATFORM", "nonsense")
    offered = "sim or pci" if WITH_SIM else "pci"
    assert diagnosis.count_cards() == (0, f"qvx17: QVX17_PLATFORM=nonsense: expected {offered}")
    assert diagnosis.check_card(1) == f"qvx17: QVX17_PLATFORM=nonsense: expected {offered}"
    assert capfd.readouterr() == ("", "")


@pytest.mark.skipif(not WITH_SIM, reason="the simulated platform is not in this build")
def test_on_the_simulator_the_count_follows_the_settings_as_asked(
        monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("QVX17_PLATFORM", "sim")
    for cards, answer in (("0", (0, "No cards found.")), ("2", (2, "")), ("1", (1, ""))):
        monkeypatch.setenv("QVSIM_CARDS", cards)
        assert diagnosis.count_cards() == answer
