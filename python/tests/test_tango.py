"""The Tango device server, as real server processes on the loopback
interface registered in a Tango database of their own, reached through tango.DeviceProxy and
through ``qvx17 run --device``: the demonstration against kq5_test's trace,
Check against ``qvx17 check``, bad program texts, unacknowledged writes, the
card choice, a second device in one process, letting the card go, and two
cards of a fake PCI tree held by two servers, one of them killed.

These tests need PyTango (Debian: python3-tango) in the interpreter that
runs them; without it they fail, they are not skipped.
"""

from __future__ import annotations

import os
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from conftest import (DEMO, EXAMPLES, as_trace, clean_env, fake_pci_card, parse_check,
                      project_version, qvx17)

try:
    import tango
except ImportError as missing:  # every test fails, none is skipped
    pytest.fail(f"the Tango tests need PyTango: install python3-tango ({missing})",
                pytrace=False)

from qvx17 import program as program_files  # noqa: E402  (after PyTango's check)
from qvx17.tango import client, wire  # noqa: E402

NOT_ACKNOWLEDGED = (
    "open_load: the board did not acknowledge a port write (code -2): it may have missed a "
    "byte, so load it again from the start"
)
# The end of the Status of a held card that this server has not loaded.
NOT_LOADED = ("; not loaded by this server since it started: it may still hold, and run, what an "
              "earlier server loaded.")
RELEASE_FAILED = (
    "letting the board go failed (code -2): the driver did not confirm the release, so the card "
    "may still be locked"
)


from tango_servers import (DEVICE, STARTUP_SECONDS, failure, free_port, start,  # noqa: E402
                           status, writes)


def test_the_demonstration_through_the_device_makes_kq5_tests_writes(
        tmp_path, servers, trace, kq5_trace):
    server = start(servers, tmp_path, clean_env(QVSIM_TRACE=trace.path))
    board = server.proxy()
    assert board.state() == tango.DevState.ON
    assert status(board) == f"The board is held: card 1 of 1 on the sim platform{NOT_LOADED}"
    # What this server has not loaded reads as not known (ATTR_INVALID).
    assert (board.Card, board.Platform, board.Instructions, board.Program) == (1, "sim", None, None)
    text = DEMO.read_bytes()

    # The command line first: the same output as a local run, and the
    # writes of kq5_test.
    result = qvx17("run", "--device", server.url(), DEMO, env=clean_env())
    assert (result.returncode, result.stdout, result.stderr) == (0, "status: 0\n", "")
    assert len(trace.writes) == 77
    assert trace.writes == kq5_trace.writes
    assert board.state() == tango.DevState.RUNNING
    # It sent the program as numbers, which no text says.
    assert board.Program is None

    # Then the device's own command, again: the same writes once more.
    assert board.Run(text) == 0
    assert trace.writes == kq5_trace.writes * 2
    assert board.ClockMHz == 100.0
    assert list(board.Frequencies) == [6.25, 6.25]
    assert (list(board.PhaseBank1), list(board.PhaseBank2)) == ([0.0, 90.0], [0.0, 180.0])
    assert board.Instructions == 3
    assert wire.wire_bytes(board.Program) == text
    assert status(board) == "The board is held: card 1 of 1 on the sim platform, running."

    check = qvx17("check", DEMO, env=clean_env())
    assert check.returncode == 0
    assert list(board.Check(text)) == check.stdout.splitlines()
    assert list(board.CheckFile(text)) == check.stdout.splitlines()
    assert len(trace.writes) == 77 * 2  # Check wrote nothing

    board.Halt()
    assert board.state() == tango.DevState.ON
    assert board.ReadStatus() == 0
    board.Start()
    assert board.state() == tango.DevState.RUNNING

    # Shutting the server down lets the card go, running as kq5_test left it.
    assert server.stop() == 0
    assert trace.notes == kq5_trace.notes


# A program whose fault is in an entry with a label beyond Latin-1, which
# must cross Tango as UTF-8 both ways; one that is not UTF-8 at all; and the
# demonstration with a zero-filled tail, as a crash may leave a file, which
# a DevString would carry only up to its first NUL: RunFile and CheckFile
# take every byte. Then texts that any client on the network may send,
# which cost the TOML parser time and memory with the square of their size
# or recurse it past its limit, and an integer beyond Python's digits.
BAD_PROGRAMS = {
    "an entry": ('clock_mhz = 100.0\nfrequencies_mhz = [6.25]\n\n[[instruction]]\n'
                 'label = "\u03c0 start"\nlength = -1\n').encode(),
    "the text": b"clock_mhz = 100.0\nfrequencies_mhz = [6\xff]\n",
    "a NUL": DEMO.read_bytes() + bytes(64),
    "a long dotted key": b"a" + b".a" * 30_000 + b" = 1\n",
    "deep nesting": b"frequencies_mhz = " + b"[" * 900 + b"]" * 900 + b"\n",
    "a long integer": b"port_base = " + b"7" * 5_000 + b"\n",
}


@pytest.mark.parametrize("fault", BAD_PROGRAMS)
def test_a_bad_program_is_refused_naming_the_place_and_writes_nothing(
        fault, tmp_path, servers, trace):
    text = BAD_PROGRAMS[fault]
    path = tmp_path / "bad.toml"
    path.write_bytes(text)
    local = qvx17("check", path, env=clean_env())
    assert local.returncode == 2
    expected = local.stderr.removeprefix(f"qvx17: {path}: ").removesuffix("\n")
    assert expected != local.stderr and "\n" not in expected

    server = start(servers, tmp_path / "server", clean_env(QVSIM_TRACE=trace.path))
    board = server.proxy()
    commands = [board.RunFile, board.CheckFile]
    if b"\0" not in text:
        commands += [board.Run, board.Check]
    for command in commands:
        reason, said = failure(command, text)
        assert (reason, said) == (wire.PROGRAM_ERROR, f"{wire.PROGRAM_NAME}: {expected}")
    # Refused before the board was touched: no write, nothing run.
    assert trace.writes == []
    assert (board.state(), board.Program, board.ReadStatus()) == (tango.DevState.ON, None, 0)

    # The command line refuses it before it reaches the device, as locally.
    remote = qvx17("run", "--device", server.url(), path, env=clean_env())
    assert (remote.returncode, remote.stdout, remote.stderr) == (2, "", local.stderr)


def test_a_program_naming_a_table_runs_from_the_command_line_not_as_text(
        tmp_path, servers, trace):
    # The device receives a program file's text without its folder, so it
    # cannot read the table; the command line reads it and sends numbers.
    shot = EXAMPLES / "shot.toml"
    server = start(servers, tmp_path / "server", clean_env(QVSIM_TRACE=trace.path))
    board = server.proxy()
    for command in (board.RunFile, board.CheckFile, board.Run, board.Check):
        assert failure(command, shot.read_bytes()) == (
            wire.PROGRAM_ERROR, f"{wire.PROGRAM_NAME}: {program_files.NO_DIRECTORY}")
    assert trace.writes == []
    result = qvx17("run", "--device", server.url(), shot, env=clean_env())
    assert (result.returncode, result.stdout, result.stderr) == (0, "status: 0\n", "")
    check = qvx17("check", shot, env=clean_env())
    assert check.returncode == 0
    assert trace.writes == as_trace(parse_check(check.stdout))
    assert board.Instructions == 309


def test_an_unacknowledged_write_is_a_fault_that_the_command_line_reports(
        tmp_path, servers):
    server = start(servers, tmp_path, clean_env(QVSIM_ACK="never"))
    board = server.proxy()
    assert board.state() == tango.DevState.ON

    local = qvx17("run", DEMO, env=clean_env(QVSIM_ACK="never"))
    remote = qvx17("run", "--device", server.url(), DEMO, env=clean_env())
    assert (remote.returncode, remote.stdout, remote.stderr) == (
        1, "status: -2\n", f"qvx17: {NOT_ACKNOWLEDGED}\n")
    assert (remote.returncode, remote.stdout, remote.stderr) == (
        local.returncode, local.stdout, local.stderr)

    assert board.state() == tango.DevState.FAULT
    # The command line sends the program as numbers, by RunOperations.
    assert status(board) == f"{wire.RUN_OPERATIONS}: {NOT_ACKNOWLEDGED}"
    assert board.ReadStatus() == -2
    assert failure(board.Run, DEMO.read_bytes()) == (wire.NOT_ACKNOWLEDGED, NOT_ACKNOWLEDGED)
    assert failure(board.Start) == (
        wire.NOT_ACKNOWLEDGED,
        "run: the board did not acknowledge a port write (code -2): it may have missed a byte, "
        "so load it again from the start")
    assert board.state() == tango.DevState.FAULT

    # A device in FAULT is not sent the file.
    again = qvx17("run", "--device", server.url(), DEMO, env=clean_env())
    assert (again.returncode, again.stdout) == (2, "")
    assert again.stderr == (f"qvx17: {server.url()}: the device is in FAULT: Start: "
                            "run: the board did not acknowledge a port write (code -2): it may "
                            "have missed a byte, so load it again from the start\n")


# The Card property among the simulated cards: what the device holds, or
# the FAULT and its Status.
SEVERAL = ("QVX17HW_Init: 2 matching cards were found: set the device property Card to the "
           "number of the one to take (1 to 2)")
CARD_CHOICES = [
    (2, {}, None, SEVERAL),
    (2, {"Card": 0}, None, SEVERAL),
    (2, {"Card": 3}, None, "QVX17HW_Init: the device property Card is 3, but 2 matching cards "
                           "were found (1 to 2)"),
    (2, {"Card": -1}, None, "the device property Card is -1: allowed 0 (the only matching card) "
                            "or a card number from 1"),
    (0, {}, None, "QVX17HW_Init: no board is held (code -1): Init found none, or the board was "
                  "let go; the library said: No cards found."),
    (2, {"Card": 2}, 2, f"The board is held: card 2 of 2 on the sim platform{NOT_LOADED}"),
    (1, {"Card": 2}, 1, f"The board is held: card 1 of 1 on the sim platform{NOT_LOADED}"),
]


@pytest.mark.parametrize("cards,properties,card,expected", CARD_CHOICES,
                         ids=[f"{c[0]} cards {c[1]}" for c in CARD_CHOICES])
def test_the_card_property_chooses_among_several_cards_without_a_prompt(
        cards, properties, card, expected, tmp_path, servers, trace):
    server = start(servers, tmp_path, clean_env(QVSIM_CARDS=cards, QVSIM_TRACE=trace.path),
                   {DEVICE: properties})
    board = server.proxy()
    assert status(board) == expected
    if card is None:
        assert board.state() == tango.DevState.FAULT
        assert board.Card is None  # no card held: ATTR_INVALID
        reason = wire.BAD_ARGUMENT if properties.get("Card", 0) < 0 else wire.NO_BOARD
        assert failure(board.Run, DEMO.read_bytes()) == (reason, expected)
        assert board.ReadStatus() == -1
        assert writes(trace) == []
        result = qvx17("run", "--device", server.url(), DEMO, env=clean_env())
        assert (result.returncode, result.stderr) == (
            2, f"qvx17: {server.url()}: the device is in FAULT: {expected}\n")
    else:
        assert (board.state(), board.Card) == (tango.DevState.ON, card)
        assert board.Run(DEMO.read_bytes()) == 0
        assert {line.split()[0] for line in trace.writes} == {str(card)}
        assert len(trace.writes) == 77
    # Never a prompt: the server read nothing and printed no question.
    assert "Select card" not in server.output()


# Programs run one after the other, and the state after each: every load
# writes register 0 first, which halts the board, so a program that loads
# without starting leaves the device ON; one that loads nothing changes
# nothing.
LOADS_ONLY = b"run = false\n" + DEMO.read_bytes()
LOADS_AND_STATES = [
    ("the demonstration", DEMO.read_bytes(), tango.DevState.RUNNING),
    ("its loads without the start", LOADS_ONLY, tango.DevState.ON),
    ("the demonstration again", DEMO.read_bytes(), tango.DevState.RUNNING),
    ("one load", b"run = false\nclock_mhz = 100.0\nfrequencies_mhz = [6.25]\n",
     tango.DevState.ON),
    ("the demonstration once more", DEMO.read_bytes(), tango.DevState.RUNNING),
    ("no load", b"run = false\nclock_mhz = 100.0\n", tango.DevState.RUNNING),
]


def test_a_load_halts_the_board_and_the_state_says_so(tmp_path, servers):
    board = start(servers, tmp_path, clean_env()).proxy()
    for what, text, state in LOADS_AND_STATES:
        assert board.Run(text) == 0, what
        word = "running" if state == tango.DevState.RUNNING else "idle"
        assert (board.state(), status(board)) == (
            state, f"The board is held: card 1 of 1 on the sim platform, {word}."), what


# Device properties whose text cannot be used, each named in the FAULT, with
# the server still serving; and a port base written as in a program file.
PROPERTY_TEXTS = [
    ({"Card": "abc"}, "the device property Card is 'abc': expected an integer"),
    ({"PortBase": "abc"}, "the device property PortBase is 'abc': expected an integer"),
    ({"PortBase": "1.5"}, "the device property PortBase is '1.5': expected an integer"),
    ({"Card": "99999999999"}, "the device property Card is 99999999999: allowed -2147483648 to "
                              "2147483647 (a DevLong)"),
    ({"PortBase": "0x340"}, None),
]


@pytest.mark.parametrize("properties,expected", PROPERTY_TEXTS,
                         ids=[str(c[0]) for c in PROPERTY_TEXTS])
def test_a_property_that_cannot_be_used_is_a_named_fault_and_the_server_goes_on(
        properties, expected, tmp_path, servers, trace):
    server = start(servers, tmp_path, clean_env(QVSIM_TRACE=trace.path), {DEVICE: properties})
    board = server.proxy()
    if expected is None:
        assert board.state() == tango.DevState.ON
        assert board.Run(DEMO.read_bytes()) == 0
        assert len(trace.writes) == 77
    else:
        assert (board.state(), status(board)) == (tango.DevState.FAULT, expected)
        assert failure(board.RunFile, DEMO.read_bytes()) == (wire.BAD_ARGUMENT, expected)
        assert writes(trace) == []
    assert server.process.poll() is None


def test_check_refuses_more_writes_than_it_returns_naming_the_bound(tmp_path, servers):
    # Four writes a frequency, and five to open and end the load: 2000005,
    # in a text of 3 MB.
    text = ("run = false\nclock_mhz = 100.0\nfrequencies_mhz = ["
            + "6.25, " * 500_000 + "]\n").encode()
    board = start(servers, tmp_path, clean_env()).proxy()
    board.set_timeout_millis(120_000)  # half a million values read and counted
    for name in ("Check", "CheckFile"):
        assert failure(getattr(board, name), text) == (
            wire.TOO_MANY_WRITES,
            f"{wire.PROGRAM_NAME} makes 2000005 port writes, more than the 2000000 that {name} "
            "returns: run qvx17 check FILE locally for them all")


def test_ctrl_c_ends_a_remote_run_at_once_and_says_the_device_goes_on(tmp_path, servers):
    # The trace is a pipe that the test reads only until the run's first
    # write: the board then waits on it, as on an acknowledge that is slow
    # to come, and the run lasts as long as the test.
    pipe = tmp_path / "trace"
    os.mkfifo(pipe)
    reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
    program = tmp_path / "long.toml"
    program.write_text("clock_mhz = 100.0\n" + "[[instruction]]\nlength = 1000\n" * 20_000)
    remote = None
    try:
        server = start(servers, tmp_path / "server", clean_env(QVSIM_TRACE=pipe))
        # Ctrl-C reaches the client as from a terminal, whatever the tests'
        # own runner ignores.
        remote = subprocess.Popen(
            [sys.executable, "-m", "qvx17", "run", "--device", server.url(), str(program)],
            cwd="/", env=clean_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        seen = b""
        deadline = time.monotonic() + STARTUP_SECONDS
        while b"<-" not in seen:
            assert remote.poll() is None, remote.communicate()
            assert time.monotonic() < deadline, "the run did not begin"
            try:
                seen += os.read(reader, 65536)
            except BlockingIOError:
                time.sleep(0.02)
        time.sleep(0.5)  # well into the wait for the reply
        remote.send_signal(signal.SIGINT)
        interrupted = time.monotonic()
        stdout, stderr = remote.communicate(timeout=30)
        assert time.monotonic() - interrupted < 5
        assert (remote.returncode, stdout, stderr) == (
            130, "", f"qvx17: {server.url()}: {client.GOES_ON}\n")
    finally:
        if remote is not None and remote.poll() is None:
            remote.kill()
            remote.wait()
        os.close(reader)


def test_runs_from_several_clients_reach_the_board_one_whole_run_at_a_time(
        tmp_path, servers, trace, kq5_trace):
    server = start(servers, tmp_path, clean_env(QVSIM_TRACE=trace.path))
    text = DEMO.read_bytes()
    barrier = threading.Barrier(3)
    statuses: list[int] = []
    refused: list[str] = []

    def client() -> None:
        board = server.proxy()  # a client of its own, on its own connection
        barrier.wait()
        for _ in range(5):
            # A run that finds another under way waits for it: Tango lets one
            # call into the device at a time.
            try:
                statuses.append(board.Run(text))
            except tango.DevFailed as error:
                refused.append(error.args[0].reason)

    clients = [threading.Thread(target=client) for _ in range(3)]
    for thread in clients:
        thread.start()
    for thread in clients:
        thread.join()
    assert refused == [] and statuses == [0] * 15
    # Whole runs one after the other: no run's writes among another's.
    assert trace.writes == kq5_trace.writes * len(statuses)


def test_a_second_device_in_one_server_is_a_fault(tmp_path, servers, trace):
    second = "test/qvx17/2"
    server = start(servers, tmp_path, clean_env(QVSIM_TRACE=trace.path),
                   {DEVICE: {}, second: {}})
    first, other = server.proxy(), server.proxy(second)
    assert first.state() == tango.DevState.ON
    assert other.state() == tango.DevState.FAULT
    expected = (f"the device {DEVICE} holds this server process's card: the library holds one "
                "card per process, so run one server instance per card")
    assert status(other) == expected
    assert failure(other.Run, DEMO.read_bytes()) == (wire.BOARD_IN_USE, expected)
    assert failure(other.Halt) == (wire.BOARD_IN_USE, expected)
    # The first device's card was not touched by the second.
    assert first.Run(DEMO.read_bytes()) == 0
    assert len(trace.writes) == 77


def test_init_lets_the_card_go_and_takes_it_again(tmp_path, servers, trace):
    server = start(servers, tmp_path, clean_env(QVSIM_TRACE=trace.path))
    board = server.proxy()
    assert board.Run(DEMO.read_bytes()) == 0
    board.Init()
    assert trace.notes[0] == "# card 1 released" and trace.notes[-1] == "# card 1 running"
    # The board kept its memories and went on running: the device says so.
    assert (board.state(), board.Instructions, board.Card) == (tango.DevState.RUNNING, 3, 1)
    assert wire.wire_bytes(board.Program) == DEMO.read_bytes()
    board.Halt()
    halted = len(trace.writes)
    loads_only = b"run = false\n" + DEMO.read_bytes()
    assert board.Run(loads_only) == 0
    assert board.state() == tango.DevState.ON
    assert trace.writes[halted:] == as_trace(parse_check("\n".join(board.Check(loads_only))))


def test_a_release_the_driver_does_not_confirm_reaches_the_init_caller(tmp_path, servers):
    # The first unregistration fails, and with it the close of the handle
    # that holds the card (the third close since the start).
    server = start(servers, tmp_path, clean_env(QVSIM_FAIL="unregister:1,close:3"))
    board = server.proxy()
    assert board.state() == tango.DevState.ON
    assert failure(board.Init) == (wire.RELEASE_ERROR, RELEASE_FAILED)
    assert (board.state(), status(board)) == (tango.DevState.FAULT, RELEASE_FAILED)
    # As the sentence warns, the card is still locked: the next Init finds
    # it so. The diagnosis, whose simulated world is its own, finds the
    # card free, so the Status says no more than that Init took none.
    board.Init()
    assert board.state() == tango.DevState.FAULT
    assert status(board) == ("QVX17HW_Init: no board is held (code -1): Init found none, or "
                             "the board was let go")
    assert "Failed locking device." in server.output()


# A device named in full, at its server's address, and one named through
# the Tango database of TANGO_HOST: where nothing listens, and what is
# said of it.
UNREACHED = {
    "a full name": (f"tango://127.0.0.1:{{port}}/{DEVICE}#dbase=no", ""),
    "a database name": (DEVICE, " (the Tango database, TANGO_HOST)"),
}


@pytest.mark.parametrize("kind", UNREACHED)
def test_the_command_line_says_when_the_device_cannot_be_reached(kind):
    # Nothing listens at the port: said so, not as Tango's delay of a
    # second attempt or its TRANSIENT.
    port = free_port()
    name, what = UNREACHED[kind]
    name = name.format(port=port)
    result = qvx17("run", "--device", name, DEMO,
                   env=clean_env(TANGO_HOST=f"127.0.0.1:{port}"))
    assert (result.returncode, result.stdout, result.stderr) == (
        2, "", f"qvx17: {name}: the device cannot be reached: nothing listens at "
               f"127.0.0.1:{port}{what}\n")


def test_two_servers_hold_two_cards_of_a_pci_tree_and_a_killed_one_frees_its_card(
        tmp_path, servers):
    root = tmp_path / "sysfs"
    cards = [fake_pci_card(root, "0000:03:00.0"),
             fake_pci_card(root, "0000:04:00.0", memory_base=0xFEBE0000, io_base=0xD000)]
    # The cards' lock files beside the tree, never among the machine's own.
    locks = tmp_path / "lock"
    locks.mkdir()
    env = clean_env(QVX17_PLATFORM="pci", QVX17_SYSFS_ROOT=root, QVX17_LOCK_DIR=locks)

    def contents(card: Path) -> dict[str, bytes]:
        return {file.name: file.read_bytes() for file in sorted(card.iterdir())}

    first = start(servers, tmp_path / "first", env, {DEVICE: {"Card": 1}})
    second = start(servers, tmp_path / "second", env, {"test/qvx17/2": {"Card": 2}})
    for server, name, card in ((first, DEVICE, 1), (second, "test/qvx17/2", 2)):
        board = server.proxy(name)
        assert (board.state(), board.Card, board.Platform) == (tango.DevState.ON, card, "pci")
        assert status(board) == (f"The board is held: card {card} of 2 on the pci platform"
                                 f"{NOT_LOADED}")

    # A third server for the first card finds it held: FAULT, with the
    # backend's note, and nothing of the card's changed.
    before = contents(cards[0])
    third = start(servers, tmp_path / "third", env, {"test/qvx17/3": {"Card": 1}})
    board = third.proxy("test/qvx17/3")
    assert board.state() == tango.DevState.FAULT
    said = status(board)
    assert said.startswith("QVX17HW_Init: no board is held (code -1)"), said
    assert "Failed locking device." in said
    assert f"{cards[0]}: in use: another registration of the card holds its lock" in said
    assert failure(board.Run, DEMO.read_bytes())[0] == wire.NO_BOARD
    assert contents(cards[0]) == before
    assert third.stop() == 0

    # Killed, the first server holds nothing any more: a new one takes its card.
    first.kill()
    again = start(servers, tmp_path / "again", env, {DEVICE: {"Card": 1}})
    assert (again.proxy().state(), again.proxy().Card) == (tango.DevState.ON, 1)
    assert second.proxy("test/qvx17/2").state() == tango.DevState.ON


def test_the_server_explains_its_command_line():
    result = subprocess.run([sys.executable, "-m", "qvx17.tango"], cwd="/", env=clean_env(),
                            capture_output=True, text=True, timeout=60, check=False)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr.startswith("usage: python3 -m qvx17.tango INSTANCE [Tango options]\n")
    shown = subprocess.run([sys.executable, "-m", "qvx17.tango", "--help"], cwd="/",
                           env=clean_env(), capture_output=True, text=True, timeout=60,
                           check=False)
    assert (shown.returncode, shown.stdout, shown.stderr) == (0, result.stderr, "")
    assert "--help | --version\n" in shown.stdout


# Server command lines that Tango would end with its usage text and 255:
# without the database the server must be told where to listen.
WITHOUT_END_POINT = [
    (["-file=database.txt"], "-file="),
    (["-nodb", "-dlist", DEVICE], "-nodb"),
    (["-file=database.txt", "-ORBendPoint"], "-file="),
    (["-nodb", "-dlist", DEVICE, "-ORBendPoint", "10100"], "-nodb"),
]


@pytest.mark.parametrize("options,option", WITHOUT_END_POINT,
                         ids=[" ".join(c[0]) for c in WITHOUT_END_POINT])
def test_a_server_without_a_database_needs_its_end_point(options, option, tmp_path):
    result = subprocess.run([sys.executable, "-m", "qvx17.tango", "t1", *options], cwd=tmp_path,
                            env=clean_env(), capture_output=True, text=True, timeout=60,
                            check=False)
    assert (result.returncode, result.stdout, result.stderr) == (
        2, "", f"python3 -m qvx17.tango: {option} needs -ORBendPoint giop:tcp:HOST:PORT: without "
               "the Tango database, the server must be told where to listen\n")


def test_the_server_tells_its_version():
    result = subprocess.run([sys.executable, "-m", "qvx17.tango", "--version"], cwd="/",
                            env=clean_env(), capture_output=True, text=True, timeout=60,
                            check=False)
    assert (result.returncode, result.stdout, result.stderr) == (
        0, f"qvx17-tango {project_version()}\n", "")


def test_a_server_that_cannot_start_says_why(tmp_path):
    database = tmp_path / "database.txt"
    database.write_text(f'QVX17Board/t1/DEVICE/QVX17Board: "{DEVICE}"\n')
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        result = subprocess.run(
            [sys.executable, "-m", "qvx17.tango", "t1", f"-file={database}", "-ORBendPoint",
             f"giop:tcp:127.0.0.1:{port}"],
            cwd="/", env=clean_env(), capture_output=True, text=True, timeout=60, check=False)
    lines = result.stderr.splitlines()
    assert (result.returncode, result.stdout) == (1, ""), result.stderr
    assert any("Address in use" in line for line in lines), result.stderr
    assert lines[-1].startswith("python3 -m qvx17.tango: the server could not start: ")
