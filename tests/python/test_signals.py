# Signals as arrays: one value per sample, exact to the sample, and a curve
# must cover the runs that follow it.
import numpy as np
import pytest

import edor
from conftest import same_bits

SR = 44100


def onsets(mono):
    """Samples where a fog begins: sound after silence."""
    sounding = mono != 0.0
    return np.flatnonzero(sounding[1:] & ~sounding[:-1]) + 1


def test_a_vibrato_curve_gives_the_f0_it_asks_for():
    t = np.arange(SR) / SR
    f0 = 200.0 + 30.0 * np.sin(2 * np.pi * 3.0 * t)
    with edor.Session(SR, 64) as s:
        s.buffer("dc", np.full(SR, 0.5, np.float32))
        v = s.new("v", 1, "dc", 10)
        v.send("env", 2, 1, 1, 1, 1)  # 2 ms fogs: silence between them
        v.signal(0, f0)
        out = s.run(SR)[:, 0]
    starts = onsets(out)
    # The phasor starts a fog each time the F0 curve's phase completes a
    # cycle: between two onsets the curve integrates to one cycle (within a
    # sample's worth at each end).
    assert len(starts) == pytest.approx(np.sum(f0) / SR, abs=2)
    cycles = np.array([np.sum(f0[a:b]) / SR for a, b in zip(starts[:-1], starts[1:])])
    assert np.all(np.abs(cycles - 1.0) < 2 * 230.0 / SR)
    # and the instantaneous F0 swings between the curve's bounds
    periods = np.diff(starts)
    assert SR / periods.min() == pytest.approx(230.0, rel=0.02)
    assert SR / periods.max() == pytest.approx(170.0, rel=0.02)


def test_a_curve_of_a_lines_values_is_that_line_to_the_bit():
    # The values a score's "sig 0 300 40" at 10.16 ms (sample 448, a vector's
    # start) gives, computed as the engine's lines compute them (in double,
    # then rounded to float); 1764 samples long.
    start, length = 448, 1764
    k = np.arange(4410 - start)
    line = np.where(k < length, 0.0 + (300.0 - 0.0) * k / length, 300.0)
    score = "new v\n0 v env 20 1 1 1 1\n0 v sig 0 0\n10.16 v sig 0 300 40\n100 end\n"
    expected, _ = edor.render(score)
    with edor.Session() as s:
        v = s.new("v")
        v.send("env", 20, 1, 1, 1, 1)
        v.signal(0, 0)
        head = s.run(441)  # 6 vectors and 57 samples: the curve starts at the next vector
        v.signal(0, line)
        got = np.concatenate([head, s.run(4410 - 441)])
    assert np.max(np.abs(got)) > 0
    assert same_bits(got, expected)


def test_a_curve_given_before_the_first_run_starts_at_the_first_sample():
    f0 = np.full(4410, 100.0)
    with edor.Session() as s:
        v = s.new("v")
        v.send("env", 2, 1, 1, 1, 1)
        v.signal(0, f0)
        got = s.run(4410)
    expected, _ = edor.render("new v\n0 v env 2 1 1 1 1\n0 v sig 0 100\n100 end\n")
    assert same_bits(got, expected)


def test_a_run_past_the_end_of_a_curve_raises_and_runs_nothing():
    with edor.Session() as s:
        v = s.new("v")
        v.signal(0, np.full(640, 50.0))
        s.run(600)
        with pytest.raises(ValueError, match="curve into inlet 0 of v ends at sample 640"):
            s.run(41)
        assert s.time == 600 / 44100
        s.run(40)  # exactly to its end is covered
        v.signal(0, 50.0)  # a value holds for ever
        assert s.run(1000).shape == (1000, 1)
