"""The Tango device's Platform and Status name the backend that the
diagnosis library finds QVX17_PLATFORM to choose in this build, the Python
side guessing nothing: not set, the build's default (pci in a build without
the simulator, where the device holds a card of a fake sysfs tree), and a
setting that names no backend says so in the Status. Runs in every build
with the Tango tests' interpreter."""

from pathlib import Path

import pytest
import tango

from conftest import clean_env, fake_pci_card
from test_diagnosis import WITH_SIM
from tango_servers import Server, start, status

DEFAULT = "sim" if WITH_SIM else "pci"
OFFERED = "sim or pci" if WITH_SIM else "pci"

# QVX17_PLATFORM (None: not set), and the platform of the device on a tree
# of one card (None: no card is taken) with its Status (how it begins, with
# a card held: what follows says this server has not loaded the board).
SETTINGS = [
    (None, DEFAULT, f"The board is held: card 1 of 1 on the {DEFAULT} platform; "),
    ("pci", "pci", "The board is held: card 1 of 1 on the pci platform; "),
    ("nonsense", None,
     "QVX17HW_Init: no board is held (code -1): Init found none, or the board was let go; the "
     f"library said: qvx17: QVX17_PLATFORM=nonsense: expected {OFFERED}"),
]


@pytest.mark.parametrize("setting,platform,expected", SETTINGS, ids=[str(s[0]) for s in SETTINGS])
def test_the_device_names_the_platform_the_build_chooses(
        setting: str | None, platform: str | None, expected: str, tmp_path: Path,
        servers: list[Server]) -> None:
    root = tmp_path / "sysfs"
    fake_pci_card(root, "0000:03:00.0")
    locks = tmp_path / "lock"
    locks.mkdir()
    env = clean_env(QVX17_PLATFORM=setting, QVX17_SYSFS_ROOT=root, QVX17_LOCK_DIR=locks)
    board = start(servers, tmp_path / "server", env).proxy()
    if platform is not None:
        assert status(board).startswith(expected)
        assert (board.state(), board.Platform) == (tango.DevState.ON, platform)
    else:
        assert status(board) == expected
        assert (board.state(), board.Platform) == (tango.DevState.FAULT, None)
