"""The QVX17Board device as a lab uses it, through real servers on the
loopback interface: its settings written as attributes, programs as numbers
(RunOperations, LoadProgram), reads that answer while a long load goes on,
loads refused while another is under way, values that read as not known
(ATTR_INVALID) until this server has loaded them, what a GUI reads of the
device, and the events it pushes with no polling configured.

Each load is held to the simulated board's trace of the same load made from
a program file (its writes as ``Check`` lists them, or a RunFile of it).

These tests need PyTango (Debian: python3-tango) in the interpreter that
runs them; without it they fail, they are not skipped.
"""

from __future__ import annotations

import ast
import math
import queue
import subprocess
import sys
import threading
import time

import pytest

from conftest import DEMO, as_trace, clean_env, parse_check

try:
    import tango
except ImportError as missing:  # every test fails, none is skipped
    pytest.fail(f"the Tango tests need PyTango: install python3-tango ({missing})",
                pytrace=False)

from qvx17 import program as program_files  # noqa: E402  (after PyTango's check)
from qvx17.model import Model  # noqa: E402
from qvx17.tango import wire  # noqa: E402
from qvx17.tango.numbers import NumbersForm  # noqa: E402
from tango_servers import DEVICE, failure, start, status, writes  # noqa: E402

INVALID, VALID = tango.AttrQuality.ATTR_INVALID, tango.AttrQuality.ATTR_VALID
SETTINGS = ("ClockMHz", "Frequencies", "PhaseBank1", "PhaseBank2")
NOT_LOADED = ("The board is held: card 1 of 1 on the sim platform; not loaded by this server "
              "since it started: it may still hold, and run, what an earlier server loaded.")


def numbers_of(text: bytes) -> list[float]:
    """The program file ``text`` as the numbers that RunOperations takes."""
    form = NumbersForm()
    program_files.from_bytes(text, "test").execute(form)
    return form.values.tolist()


def check_writes(board: tango.DeviceProxy, text: bytes) -> list[str]:
    """The trace lines of what a program file makes, as Check lists it."""
    return as_trace(parse_check("\n".join(board.Check(text))))


def quality(board: tango.DeviceProxy, name: str) -> tango.AttrQuality:
    return board.read_attribute(name).quality


def big_program(count: int, run: bool = False) -> bytes:
    """A program of ``count`` instructions of every kind of field, with
    labels and operands that name them, and every load."""
    lines = [f"run = {'true' if run else 'false'}", "clock_mhz = 80.0", "port_base = 0x340",
             "frequencies_mhz = [1.5, 2.25, 39.0]", "phase_bank_1_deg = [0.0, 45.5, -90.0]",
             "phase_bank_2_deg = [360.0, 1.0]"]
    for n in range(count):
        lines += ["[[instruction]]", f'label = "i{n}"', f"sel_a = {n % 16}", f"sel_b = {n * 7 % 16}",
                  f"flag_b = {n % 2}", f"sel_c = {n * 3 % 16}", f"flag_c = {(n // 2) % 2}",
                  f"flags = {n * 37 % 1024}", f"length = {100.0 + 12.5 * (n % 97)}"]
        if n and n % 5 == 0:
            lines += ["opcode = 2", f'operand = "i{n // 2}"']
    return ("\n".join(lines) + "\n").encode()


# Each setting written alone, and the program file whose load it is: the
# same writes (a clock is defined first, as a file defines it).
WRITTEN_SETTINGS = [
    ("ClockMHz", 80.0, b"clock_mhz = 80.0\n"),
    ("Frequencies", [6.25, 12.5, 40.0], b"clock_mhz = 80.0\nfrequencies_mhz = [6.25, 12.5, 40.0]\n"),
    ("PhaseBank1", [0.0, 90.0, 450.0], b"clock_mhz = 80.0\nphase_bank_1_deg = [0.0, 90.0, 450.0]\n"),
    ("PhaseBank2", [-90.0], b"clock_mhz = 80.0\nphase_bank_2_deg = [-90.0]\n"),
]


def test_each_setting_written_loads_the_board_as_a_program_file_of_its_key(
        tmp_path, servers, trace):
    board = start(servers, tmp_path, clean_env(QVSIM_TRACE=trace.path)).proxy()
    for name, value, text in WRITTEN_SETTINGS:
        assert board.Run(b"clock_mhz = 80.0\n[[instruction]]\nlength = 1000\n") == 0
        assert board.state() == tango.DevState.RUNNING
        before = len(trace.writes)
        board.write_attribute(name, value)
        assert trace.writes[before:] == check_writes(board, b"run = false\n" + text), name
        shown = board.read_attribute(name)
        assert (shown.quality, list(shown.value) if name != "ClockMHz" else shown.value) == (
            VALID, value), name
        # A memory load halts the board; a clock is no write at all.
        expected = tango.DevState.RUNNING if name == "ClockMHz" else tango.DevState.ON
        assert board.state() == expected, name
        # The board no longer holds what a program text says.
        assert quality(board, "Program") == INVALID, name


# Values refused: the reason and the sentence, and nothing written. Tango
# refuses a clock below its min_value, a NaN and an infinity itself.
BAD_SETTINGS = [
    ("ClockMHz", 0.0, wire.BAD_ARGUMENT, "ClockMHz: clock_mhz is 0: allowed a number above 0"),
    ("ClockMHz", math.nan, "API_WAttrOutsideLimit", None),
    ("ClockMHz", -5.0, "API_WAttrOutsideLimit", None),
    ("Frequencies", [6.25], wire.BAD_ARGUMENT,
     "Frequencies: no board clock was defined since the server started: write ClockMHz first "
     "(frequency words are fractions of the clock)"),
    ("PhaseBank1", [0.0, math.inf], "API_WAttrOutsideLimit", None),
    ("PhaseBank2", [], wire.BAD_ARGUMENT,
     "PhaseBank2: an empty list: a program file's empty phase_bank_2_deg skips its load, and so "
     "would this write; write at least one value"),
]


@pytest.mark.parametrize("name,value,reason,said", BAD_SETTINGS,
                         ids=[f"{c[0]} {c[1]}" for c in BAD_SETTINGS])
def test_a_bad_setting_is_refused_and_writes_nothing(name, value, reason, said, tmp_path,
                                                      servers, trace):
    board = start(servers, tmp_path, clean_env(QVSIM_TRACE=trace.path)).proxy()
    got_reason, got_said = failure(board.write_attribute, name, value)
    assert got_reason == reason
    if said is not None:
        assert got_said == said
    assert writes(trace) == []
    assert (quality(board, name), board.state(), status(board)) == (
        INVALID, tango.DevState.ON, NOT_LOADED)


def test_programs_as_numbers_make_the_writes_of_their_program_files(
        tmp_path, servers, trace, kq5_trace):
    board = start(servers, tmp_path, clean_env(QVSIM_TRACE=trace.path)).proxy()
    board.set_timeout_millis(120_000)
    # The demonstration: kq5_test's writes, and what a RunFile shows.
    assert board.command_inout(wire.RUN_OPERATIONS, numbers_of(DEMO.read_bytes())) == 0
    assert trace.writes == kq5_trace.writes
    assert (board.state(), board.ClockMHz, list(board.Frequencies), board.Instructions) == (
        tango.DevState.RUNNING, 100.0, [6.25, 6.25], 3)
    # RunOperations loads from numbers, not from a text: Program shows none.
    assert quality(board, "Program") == INVALID

    # A bigger program, with labels and operands, every field and every
    # load: the writes of a RunFile of its text, and the same attributes.
    text = big_program(3000)
    before = len(trace.writes)
    assert board.RunFile(text) == 0
    by_file = trace.writes[before:]
    shown = [board.read_attribute(name).value for name in SETTINGS]
    assert board.command_inout(wire.RUN_OPERATIONS, numbers_of(text)) == 0
    assert trace.writes[before + len(by_file):] == by_file
    assert [board.read_attribute(name).value.tolist() for name in SETTINGS[1:]] == [
        v.tolist() for v in shown[1:]]
    assert (board.ClockMHz, board.Instructions, board.state()) == (80.0, 3000, tango.DevState.ON)

    # LoadProgram: its instructions alone, rows of nine, at the clock shown.
    rows = numbers_of(text)
    start_at = rows.index(float(wire.OP_PROGRAM))
    while rows[start_at + 1] != 9 * 3000:
        start_at = rows.index(float(wire.OP_PROGRAM), start_at + 1)
    instructions = rows[start_at + 2:start_at + 2 + 9 * 3000]
    before = len(trace.writes)
    assert board.command_inout(wire.LOAD_PROGRAM, instructions) == 0
    only = text.replace(b"frequencies_mhz", b"#").replace(b"phase_bank_", b"#")
    assert trace.writes[before:] == check_writes(board, only)


# Numbers that cannot be used: each refused whole, with one line, and
# nothing written, the valid operations before the bad one included.
BAD_NUMBERS = {
    "no operation": ([99, 0], "value 1: 99.0 is no operation: expected a code from 1 to 9"),
    "a code alone": ([2], "value 1: an operation's code without the count of its values"),
    "a count beyond the values": (
        [3, 5, 1.0, 2.0], "value 2: load_frequencies has 5 values, but 2 follow"),
    "a fraction of a code": ([2.5, 1, 100.0],
                             "value 1: 2.5 is no operation: expected a code from 1 to 9"),
    "a clock of 0": ([2, 1, 0.0], "value 3: the clock is 0.0 MHz: allowed a number above 0"),
    "values for run": ([8, 1, 0.0], "value 2: run takes 0 values, not 1"),
    "instructions not nine values each": (
        [2, 1, 100.0, 6, 4, 0, 0, 1, 0],
        "value 5: load_program has 4 values: expected 9 per instruction"),
    "a selector out of range": (
        [2, 1, 100.0, 6, 9, 16, 0, 1, 0, 1, 0, 0, 0, 100.0],
        "value 4: load_program, instruction 1: sel_a is 16: allowed 0 to 15"),
    "a flag not an integer": (
        [2, 1, 100.0, 6, 9, 0, 0, 0.5, 0, 1, 0, 0, 0, 100.0],
        "value 8: instruction 1: flag_b is 0.5: expected an integer"),
    "a length too short at the clock": (
        [2, 1, 100.0, 6, 9, 0, 0, 1, 0, 1, 0, 0, 0, 1.0],
        "value 4: load_program, instruction 1: length is 1: the cycle count length * clock - 3 "
        "must lie in 2 to 4294967295 at the current clock 100 MHz"),
    "a bad operation after good ones": (
        [2, 1, 100.0, 3, 1, 6.25, 7, 0, 99, 0],
        "value 9: 99.0 is no operation: expected a code from 1 to 9"),
    "frequencies before any clock": (
        [3, 1, 6.25],
        "value 1: load_frequencies before any define_clock, and no board clock was defined "
        "since the server started: its words are worked out from the clock"),
    "a frequency not finite": ([2, 1, 100.0, 3, 2, 6.25, math.inf],
                               "value 7: load_frequencies item 2 is inf: allowed a finite number"),
}


def test_numbers_that_cannot_be_used_are_refused_whole_and_write_nothing(
        tmp_path, servers, trace):
    board = start(servers, tmp_path, clean_env(QVSIM_TRACE=trace.path)).proxy()
    for what, (values, said) in BAD_NUMBERS.items():
        assert failure(board.command_inout, wire.RUN_OPERATIONS, values) == (
            wire.PROGRAM_ERROR, f"{wire.NUMBERS_NAME}, {said}"), what
    assert failure(board.command_inout, wire.LOAD_PROGRAM, [0.0] * 10) == (
        wire.PROGRAM_ERROR, f"{wire.NUMBERS_NAME}: 10 values: expected 9 per instruction")
    assert failure(board.command_inout, wire.LOAD_PROGRAM, [0, 1, 1, 0, 1, 0, 0, 0, 1e9]) == (
        wire.PROGRAM_ERROR,
        f"{wire.NUMBERS_NAME}: no board clock was defined since the server started: write "
        "ClockMHz first (lengths are turned into cycle counts at the clock)")
    assert writes(trace) == []
    assert (board.state(), status(board)) == (tango.DevState.ON, NOT_LOADED)


# A long load, from numbers and from a program file: its progress reaches a
# client that subscribed to the device's events, while the load goes on.
# Long enough for several parts, short enough for the subscriber to keep its
# event channel on a busy machine.
LONG_LOADS = [(wire.RUN_OPERATIONS, 70_000), ("RunFile", 60_000)]

# The subscriber, a process of its own: PyTango 9.3's clients here lose the
# event channel's heartbeat some seconds after they subscribe, and may then
# crash, which must not take the test with it. It prints each State and
# Status it is told of, one per line.
LISTENER = """
import sys, tango
board = tango.DeviceProxy(sys.argv[1])
def note(event):
    if not event.err:
        print(repr(str(event.attr_value.value)), flush=True)
for name in ("State", "Status"):
    board.subscribe_event(name, tango.EventType.CHANGE_EVENT, note)
print("subscribed", flush=True)
sys.stdin.read()
"""


@pytest.mark.parametrize("command,count", LONG_LOADS, ids=[c[0] for c in LONG_LOADS])
def test_a_long_load_tells_its_progress_by_events_and_writes_as_one_bulk_load(
        command, count, tmp_path, servers, trace):
    text = big_program(count, run=True)
    argument = numbers_of(text) if command == wire.RUN_OPERATIONS else text
    server = start(servers, tmp_path, clean_env(QVSIM_TRACE=trace.path))
    board = server.proxy()
    board.set_timeout_millis(600_000)
    listener = subprocess.Popen(
        [sys.executable, "-c", LISTENER, server.url()], env=clean_env(), cwd="/",
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines: queue.Queue[str] = queue.Queue()
    reader = threading.Thread(target=lambda: [lines.put(line) for line in listener.stdout],
                              daemon=True)
    reader.start()
    try:
        while lines.get(timeout=60) != "subscribed\n":
            pass  # the values at the subscription
        assert board.command_inout(command, argument) == 0
        seen: list[str] = []
        deadline = time.monotonic() + 60  # the last events may still be on their way
        while "'RUNNING'" not in seen and time.monotonic() < deadline:
            try:
                seen.append(lines.get(timeout=0.2).strip())
            except queue.Empty:
                pass
    finally:
        listener.kill()
        listener.wait()
    said = [ast.literal_eval(line) for line in seen]
    assert "MOVING" in said, said
    progress = [s for s in said if s.endswith("instructions written.")]
    assert len(set(progress)) >= 3, said
    assert all(s.startswith(f"Loading ({command}): ") for s in progress), progress
    written = [int(s.split(": ")[1].split()[0]) for s in progress]
    assert written == sorted(written) and f"of {count} instructions" in progress[0]
    # The load in parts made the writes of one bulk load, in order.
    model = Model()
    program_files.from_bytes(text, "test").execute(model)
    assert trace.writes == as_trace(model.writes)
    assert (board.state(), board.Instructions) == (tango.DevState.RUNNING, count)


def test_values_read_as_not_known_until_this_server_loads_them(tmp_path, servers, trace):
    board = start(servers, tmp_path, clean_env(QVSIM_TRACE=trace.path)).proxy()
    names = (*SETTINGS, "Instructions", "Program")
    assert [quality(board, name) for name in names] == [INVALID] * len(names)
    assert [quality(board, name) for name in ("Card", "Platform")] == [VALID] * 2
    assert status(board) == NOT_LOADED
    board.Halt()
    assert status(board) == (
        "The board is held: card 1 of 1 on the sim platform, idle; not loaded by this server "
        "since it started: it may still hold what an earlier server loaded.")
    # Each turns valid once this server has loaded it.
    board.write_attribute("ClockMHz", 100.0)
    assert [quality(board, name) for name in names] == [VALID] + [INVALID] * (len(names) - 1)
    board.write_attribute("PhaseBank2", [1.0])
    assert [quality(board, name) for name in names] == [VALID, INVALID, INVALID, VALID,
                                                         INVALID, INVALID]
    assert status(board) == "The board is held: card 1 of 1 on the sim platform, idle."
    assert board.Run(DEMO.read_bytes()) == 0
    assert [quality(board, name) for name in names] == [VALID] * len(names)


# A server with no card, and one whose first write goes unacknowledged: the
# attributes of what it does not know are not known.
WITHOUT_VALUES = [
    ({"QVSIM_CARDS": 0}, (*SETTINGS, "Instructions", "Program", "Card")),
    ({"QVSIM_ACK": "never"}, ("Frequencies", "PhaseBank1", "PhaseBank2", "Instructions",
                              "Program")),
]


@pytest.mark.parametrize("settings,invalid", WITHOUT_VALUES, ids=["no card", "a failed load"])
def test_in_fault_what_the_device_does_not_know_reads_as_not_known(settings, invalid,
                                                                   tmp_path, servers):
    board = start(servers, tmp_path, clean_env(**settings)).proxy()
    if "QVSIM_ACK" in settings:
        with pytest.raises(tango.DevFailed):
            board.RunFile(DEMO.read_bytes())
        assert quality(board, "ClockMHz") == VALID  # defined, with no write
    assert board.state() == tango.DevState.FAULT
    for name in invalid:
        assert quality(board, name) == INVALID, name
    assert (quality(board, "Platform"), board.Platform) == (VALID, "sim")


def test_a_client_sees_the_events_of_a_start_without_polling(tmp_path, servers):
    board = start(servers, tmp_path, clean_env()).proxy()
    assert not board.is_attribute_polled("State")
    events: queue.Queue[tuple[str, object]] = queue.Queue()

    def note(event: tango.EventData) -> None:
        events.put((event.attr_name.split("#")[0].rsplit("/", 1)[-1].lower(),
                    "error" if event.err else event.attr_value.value))

    subscribed = [board.subscribe_event(name, kind, note) for name, kind in (
        ("State", tango.EventType.CHANGE_EVENT), ("Status", tango.EventType.CHANGE_EVENT),
        ("ClockMHz", tango.EventType.ARCHIVE_EVENT))]
    try:
        def until(name: str, value: object) -> None:
            deadline = time.monotonic() + 60  # on a busy machine too
            while time.monotonic() < deadline:
                try:
                    if events.get(timeout=0.2) == (name, value):
                        return
                except queue.Empty:
                    pass
            raise AssertionError(f"no event of {name} {value}")

        until("state", tango.DevState.ON)  # the value at the subscription
        board.Start()
        until("state", tango.DevState.RUNNING)
        until("status", "The board is held: card 1 of 1 on the sim platform, running; not "
                        "loaded by this server since it started: it runs what an earlier "
                        "server loaded.")
        board.write_attribute("ClockMHz", 50.0)
        until("clockmhz", 50.0)
        board.Run(DEMO.read_bytes())
        until("state", tango.DevState.MOVING)
        until("state", tango.DevState.RUNNING)
        board.Halt()
        until("state", tango.DevState.ON)
    finally:
        for number in subscribed:
            board.unsubscribe_event(number)


# What a GUI reads of each attribute: label, unit, format, how large a
# spectrum may be, and whether it is written.
W, R = tango.AttrWriteType.READ_WRITE, tango.AttrWriteType.READ
CONFIGS = {
    "ClockMHz": ("Board clock", "MHz", "%.6f", 1, W),
    "Frequencies": ("Frequencies", "MHz", "%.6f", wire.MAX_SPECTRUM_VALUES, W),
    "PhaseBank1": ("Phase bank 1", "deg", "%.3f", wire.MAX_SPECTRUM_VALUES, W),
    "PhaseBank2": ("Phase bank 2", "deg", "%.3f", wire.MAX_SPECTRUM_VALUES, W),
    "Instructions": ("Instructions", "instructions", "%d", 1, R),
    "Program": ("Program text", "", "%s", 1, R),
    "Platform": ("Platform", "", "%s", 1, R),
    "Card": ("Card held", "", "%d", 1, R),
}


def test_a_gui_reads_labels_units_formats_and_descriptions(tmp_path, servers):
    board = start(servers, tmp_path, clean_env()).proxy()
    assert board.description() == wire.DEVICE_DESCRIPTION
    assert board.info().doc_url == f"Doc URL = {wire.DOC_URL}"
    for name, expected in CONFIGS.items():
        config = board.get_attribute_config(name)
        assert (config.label, config.unit, config.format, config.max_dim_x,
                config.writable) == expected, name
        assert len(config.description) > 40 and "No description" not in config.description, name
    assert board.get_attribute_config("ClockMHz").min_value == "0"
    for name in ("Start", "Halt"):
        info = board.command_query(name)
        assert (info.in_type, info.in_type_desc) == (tango.CmdArgType.DevVoid, "Uninitialised")
    for name in ("Run", "RunFile", "Check", "CheckFile", wire.RUN_OPERATIONS, wire.LOAD_PROGRAM,
                 "ReadStatus"):
        info = board.command_query(name)
        described = [info.out_type_desc] + (
            [info.in_type_desc] if info.in_type != tango.CmdArgType.DevVoid else [])
        assert all(len(text) > 20 and text != "Uninitialised" for text in described), name
    assert "nine values" in board.command_query(wire.LOAD_PROGRAM).in_type_desc
    assert DEVICE in board.name()
