"""qvx17.Board used from several threads, on the simulated board.

The libraries hold one card per process and are not thread-safe; the
package serialises every call into them. Each test runs its threads in an
interpreter of its own, so that a crash in the libraries fails the test
rather than ending pytest, and reads the simulator's trace afterwards."""

import json
import textwrap
from typing import Any

from conftest import Trace, as_trace, clean_env, snippet
from qvx17 import Model

CYCLES = 1000

# Each entry of the race makes this small load.
RACE_LOAD = [6.25, 12.5]


def frequency_load(values: list[float], clock_mhz: float | None = None) -> list[str]:
    """The trace lines of load_frequencies(values), at the first clock or at
    clock_mhz."""
    model = Model()
    if clock_mhz is not None:
        model.define_clock(clock_mhz)
    model.load_frequencies(values)
    return as_trace(model.writes)


def threads(code: str, trace: Trace) -> Any:
    """Runs ``code`` in a fresh interpreter with the trace on; it prints one
    JSON line, which is returned. The interpreter must end cleanly."""
    result = snippet(textwrap.dedent(code), clean_env(QVSIM_TRACE=trace.path))
    assert (result.returncode, result.stderr) == (0, ""), result.stderr[-4000:]
    return json.loads(result.stdout)


def released_states(trace: Trace) -> list[list[str]]:
    """The '#' lines of each release of the card, in order."""
    states: list[list[str]] = []
    for note in trace.notes:
        if note == "# card 1 released":
            states.append([])
        else:
            states[-1].append(note)
    return states


def test_two_threads_entering_boards_at_once(trace: Trace) -> None:
    # Both threads meet at a barrier before every entry, with no board held,
    # so that the two entries race. One of them must get the card each time,
    # and the other either gets it after the first has let it go or is told
    # that it is in use; each holder makes a whole load and reads the status.
    outcomes = threads(
        f"""
        import json, threading, qvx17
        barrier = threading.Barrier(2)
        outcomes = [[], []]

        def enter(me):
            try:
                for _ in range({CYCLES}):
                    barrier.wait()
                    try:
                        with qvx17.Board() as board:
                            board.load_frequencies({RACE_LOAD!r})
                            outcomes[me].append(board.status())
                    except qvx17.BoardInUseError:
                        outcomes[me].append("in use")
            except BaseException:
                barrier.abort()  # the other thread stops at its next wait
                raise

        workers = [threading.Thread(target=enter, args=(me,)) for me in (0, 1)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        print(json.dumps(outcomes))
        """,
        trace,
    )
    assert [len(outcome) for outcome in outcomes] == [CYCLES, CYCLES]
    cycles = list(zip(*outcomes))
    assert set(cycles) <= {(0, 0), (0, "in use"), ("in use", 0)}
    held = sum(cycle.count(0) for cycle in cycles)
    # Every hold made its load whole, and the card was let go after each.
    assert trace.writes == frequency_load(RACE_LOAD) * held
    states = released_states(trace)
    assert len(states) == held
    assert all("# card 1 ignored writes: 0" in state for state in states)


def test_two_threads_loading_through_one_board(trace: Trace) -> None:
    # One Board, held by the main thread, used by two threads that each load
    # the frequencies over and over with values of their own.
    loads = 200
    first = [1.0 + n for n in range(8)]
    second = [20.0 + n for n in range(8)]
    status = threads(
        f"""
        import json, threading, qvx17
        barrier = threading.Barrier(2)

        def load(board, values):
            barrier.wait()
            for _ in range({loads}):
                board.load_frequencies(values)

        with qvx17.Board() as board:
            workers = [threading.Thread(target=load, args=(board, values))
                       for values in ({first!r}, {second!r})]
            for worker in workers:
                worker.start()
            for worker in workers:
                worker.join()
            print(json.dumps(board.status()))
        """,
        trace,
    )
    assert status == 0
    # The writes are the loads one after the other, each whole and in order.
    blocks = {"first": frequency_load(first), "second": frequency_load(second)}
    size = len(blocks["first"])
    assert len(blocks["second"]) == size and blocks["first"] != blocks["second"]
    writes = trace.writes
    assert len(writes) == 2 * loads * size
    made = [
        next((name for name, block in blocks.items() if writes[at : at + size] == block), None)
        for at in range(0, len(writes), size)
    ]
    assert sorted(made, key=str) == ["first"] * loads + ["second"] * loads
    # The board ignored none of them.
    (state,) = released_states(trace)
    assert "# card 1 ignored writes: 0" in state


def test_only_the_board_holding_the_card_reaches_it(trace: Trace) -> None:
    # While one Board holds the card, another thread tries a second one, and
    # then a Board never entered and one already let go: they act as with no
    # card held, and the holder's card and settings stay as they were.
    result = threads(
        """
        import json, threading, qvx17
        seen = []

        def others(left):
            try:
                with qvx17.Board():
                    pass
            except qvx17.BoardInUseError:
                seen.append("in use")
            for board in (qvx17.Board(), left):
                for call in (lambda: board.open_load(1), lambda: board.load_frequencies([1.0]),
                             lambda: board.put_phase(90), lambda: board.put_instruction(length=1e9),
                             lambda: board.load_program([dict(length=1e9)]), board.close_load,
                             board.run, board.halt, lambda: board.__exit__(None, None, None)):
                    try:
                        call()
                        seen.append(None)
                    except qvx17.NoBoardError as error:
                        seen.append(error.operation)
                for call in (lambda: board.define_clock(50.0), lambda: board.use_port_base(0x345),
                             board.next_index):
                    try:
                        call()
                        seen.append(None)
                    except qvx17.BoardInUseError:
                        seen.append("in use")
                seen.append(board.status())

        with qvx17.Board() as left:
            pass
        with qvx17.Board() as holder:
            holder.define_clock(100.0)
            worker = threading.Thread(target=others, args=(left,))
            worker.start()
            worker.join()
            holder.load_frequencies([6.25])
            print(json.dumps([seen, holder.status(), holder.next_index()]))
        """,
        trace,
    )
    no_card = ["open_load", "open_load", "put_phase", "put_instruction", "open_load",
               "close_load", "run", "halt", "letting the board go"]
    others = no_card + ["in use"] * 3 + [-1]
    assert result == [["in use"] + others * 2, 0, 0]
    # Only the holder's load reached the card, at the holder's clock and
    # port base; the card was let go once for each Board entered.
    assert trace.writes == frequency_load([6.25], 100.0)
    assert len(released_states(trace)) == 2
