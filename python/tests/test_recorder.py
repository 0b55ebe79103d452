"""The Tango device's Recorder, over the model in place of a Board (both
make the board's operations): every operation reaches what it stands
before, and what was loaded is noted, whole loads and a value at a time."""

from collections.abc import Iterable

import pytest

from conftest import DEMO
from qvx17 import Model, NotAcknowledgedError, program
from qvx17.tango.recorder import Recorder


def over_a_model() -> tuple[Recorder, Model]:
    recorder, model = Recorder(), Model()
    recorder.board = model  # type: ignore[assignment]
    return recorder, model


def test_a_program_run_through_the_recorder_is_the_models_and_is_noted() -> None:
    demo = program.load(DEMO)
    alone = Model()
    demo.execute(alone)
    recorder, model = over_a_model()
    demo.execute(recorder)
    assert model.writes == alone.writes
    assert (recorder.clock_mhz, recorder.frequencies_mhz, recorder.phase_banks_deg,
            recorder.instructions, recorder.running) == (
        100.0, [6.25, 6.25], {1: [0.0, 90.0], 2: [0.0, 180.0]}, 3, True)
    recorder.halt()
    assert (recorder.running, recorder.status(), model.writes[-1]) == (False, 0, (0x340, 0))


def test_a_load_a_value_at_a_time_is_noted_value_by_value() -> None:
    recorder, model = over_a_model()
    recorder.load_frequencies([1.0])
    recorder.load_phases(2, [45.0])
    recorder.open_load(1)
    recorder.put_frequency(2.5)
    recorder.put_frequency(3.5)
    recorder.open_load(3)  # phase bank 2, loaded afresh
    recorder.put_phase(10.0)
    recorder.close_load()
    recorder.put_phase(20.0)  # no load open: not noted
    # Phase bank 1: never loaded, so not known.
    assert (recorder.frequencies_mhz, recorder.phase_banks_deg) == (
        [2.5, 3.5], {1: None, 2: [10.0]})
    alone = Model()
    alone.load_frequencies([1.0])
    alone.load_phases(2, [45.0])
    alone.load_frequencies([2.5, 3.5])
    alone.load_phases(2, [10.0])
    alone.close_load()
    alone.put_phase(20.0)
    assert model.writes == alone.writes


class FailingPhases(Model):
    """The model, with a phase load whose second value goes unacknowledged."""

    def load_phases(self, bank: int, degrees: Iterable[float]) -> None:
        values = list(degrees)
        super().load_phases(bank, values[:1])
        if len(values) > 1:
            raise NotAcknowledgedError("put_phase")


def test_what_was_not_loaded_or_failed_part_way_is_not_known() -> None:
    recorder = Recorder()
    recorder.board = FailingPhases()  # type: ignore[assignment]
    # Nothing is known at first: not even whether the board runs.
    assert (recorder.clock_mhz, recorder.frequencies_mhz, recorder.phase_banks_deg,
            recorder.instructions, recorder.running, recorder.loaded, recorder.program) == (
        None, None, {1: None, 2: None}, None, None, False, None)
    recorder.define_clock(100.0)
    recorder.load_phases(1, [10.0])
    recorder.program = "the text"
    with pytest.raises(NotAcknowledgedError):
        recorder.load_phases(2, [1.0, 2.0])
    # Bank 2 holds part of its load; what was loaded whole stays known.
    assert (recorder.clock_mhz, recorder.phase_banks_deg, recorder.running, recorder.loaded,
            recorder.program) == (100.0, {1: [10.0], 2: None}, False, True, None)
