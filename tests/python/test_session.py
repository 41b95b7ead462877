# A Session driven by a program gives the samples of the score it stands
# for; its statements are the score's; outlets and console lines reach it.
import numpy as np
import pytest

import edor
from conftest import same_bits

# 48 kHz and vectors of 48: one vector a millisecond, so a statement sent
# after n ms of runs is the score's statement at n ms.
SR, VS = 48000, 48
MS = SR // 1000


def messages(s, run, tmp):
    v = s.new("v", 2)
    v.send("env", 20, 1, 1, 1, 1)
    run(10 * MS)
    v.send("bang")
    v.send("transp", 1.5)
    run(100 * MS)
    v.send(12.5)
    v.send("pan", 1, -0.5)
    v.send(0.25, inlet=3)
    v.send("bang")
    v.send(20.0)  # a float that looks whole is still a delay, not buffer sample20
    run(200 * MS)


MESSAGES_SCORE = """new v 2
0 v env 20 1 1 1 1
10 v bang
10 v transp 1.5
110 v 12.5
110 v pan 1 -0.5
110 v 3: 0.25
110 v bang
110 v 20.0
310 end
"""


def signals(s, run, tmp):
    v = s.new("v")
    v.send("env", 15, 1, 1, 1, 1)
    v.signal(0, 40)
    v.signal(1, 0.0)
    run(50 * MS)
    v.signal(0, 100.0, ms=60)
    v.signal(1, 300, ms=100)
    run(150 * MS)
    v.signal(0, 0)
    run(20 * MS)


SIGNALS_SCORE = """new v
0 v env 15 1 1 1 1
0 v sig 0 40
0 v sig 1 0
50 v sig 0 100 60
50 v sig 1 300 100
200 v sig 0 0
220 end
"""


def buffers(s, run, tmp):
    first = np.random.default_rng(1).uniform(-1, 1, (4800, 2)).astype(np.float32)
    second = np.random.default_rng(2).uniform(-1, 1, 2400).astype(np.float32)
    edor.write_sound(tmp / "first.wav", first, SR)
    edor.write_sound(tmp / "second.wav", second, 24000)
    s.buffer("n", first)
    v = s.instance("edor")
    v.send("env", 10, 1, 1, 1, 1)
    v.send("set", "n")
    v.send("bang")
    run(30 * MS)
    s.buffer("n", second, rate=24000)
    v.send("bang")
    run(30 * MS)
    s.buffer("m", str(tmp / "first.wav"))
    v.send("set", "m")
    v.send("bang")
    run(30 * MS)
    s.free("m")
    v.send("bang")
    run(30 * MS)


BUFFERS_SCORE = """buffer n first.wav
0 edor env 10 1 1 1 1
0 edor set n
0 edor bang
30 buffer n second.wav
30 edor bang
60 buffer m first.wav
60 edor set m
60 edor bang
90 free m
90 edor bang
120 end
"""


def statements(s, run, tmp):
    s.statement("new w 2")
    s.statement("w env 25 1 1 1 1")
    s.statement("25 w bang")
    s.statement("buffer s2 sine 440 100")
    run(40 * MS)
    s.statement("w set s2")
    s.statement("60 w bang")
    s.statement("10 w 0.5")  # already past: lands now
    run(60 * MS)


STATEMENTS_SCORE = """new w 2
0 w env 25 1 1 1 1
25 w bang
buffer s2 sine 440 100
40 w set s2
60 w bang
40 w 0.5
100 end
"""

PROGRAMS = {
    "messages to several inlets": (messages, MESSAGES_SCORE),
    "signal values and lines": (signals, SIGNALS_SCORE),
    "buffers from arrays and files, replaced and freed": (buffers, BUFFERS_SCORE),
    "the score's statements, timed and not": (statements, STATEMENTS_SCORE),
}


@pytest.mark.parametrize("case", PROGRAMS, ids=list(PROGRAMS))
def test_a_program_gives_the_samples_of_its_score(tmp_path, monkeypatch, case):
    program, score = PROGRAMS[case]
    runs = []
    with edor.Session(SR, VS) as s:
        program(s, lambda frames: runs.append(s.run(frames)), tmp_path)
    got = np.concatenate(runs)
    monkeypatch.chdir(tmp_path)
    expected, _ = edor.render(score, SR, VS)
    assert np.max(np.abs(expected)) > 0
    assert same_bits(got, expected)


def test_runs_of_any_length_give_the_samples_of_one_long_run():
    def play(lengths):
        with edor.Session() as s:
            v = s.new("v", 2)
            v.send("env", 30, 1, 1, 1, 1)
            v.signal(0, 25.0)
            return np.concatenate([s.run(n) for n in lengths])

    whole = play([44100])
    assert same_bits(play([1, 63, 1000, 0, 13, 43023]), whole)
    with edor.Session() as s:
        assert s.run(seconds=0.5).shape == (22050, 1)


def test_outlets_and_console_lines_gather_on_the_session():
    with edor.Session(SR, VS) as s:
        v = s.new("v")
        v.send("usedfogs")
        v.send("env", 100, 0, 80, 0, 0)
        v.send("bang")
        s.run(10 * MS)
        assert v.fogs == edor.Fogs(1, 1)
        v.send("usedfogs")
        s.run(MS)
        assert s.outlets == [(0.0, "v", 0), (10.0, "v", 1)]
        assert "dir.edor~: sum of envelope segments is zero in env message" in s.console
        s.console.clear()
        v.send("foo")
        s.run(MS)
        assert s.console == ['dir.edor~: doesn\'t understand "foo"']


def test_an_end_statement_ends_the_runs():
    with edor.Session(SR, VS) as s:
        s.instance("edor").send("bang")
        s.run(5 * MS)
        s.statement("12 end")
        assert s.run(20 * MS).shape == (7 * MS, 1)
        assert s.finished
        assert s.run(MS).shape == (0, 1)
        with pytest.raises(ValueError, match="finished"):
            s.statement("edor bang")
