# edor.render against the command's own render of the same score: the same
# bits, for scores given as text or as files, with buffers from arrays,
# from files, and at another rate.
import os

import numpy as np
import pytest

import edor
from conftest import SOURCE_DIR, command_render, same_bits

SCORES = {
    "one bang": ("0 edor bang\n", ()),
    "two instances, ramps and messages at another rate and vector": (
        "new a 2\nnew b\n0 a env 30 1 1 1 1\n0 a sig 0 40\n0 a sig 0 90 300\n"
        "100 b transp 0.5\n100 b bang\n150 a pan 1 -0.5\n170.5 b 12.5\n400 a sig 0 0\n",
        ("--sr", "48000", "--vs", "32"),
    ),
    "built-in sounds, a float delay, freeing a buffer": (
        "buffer s2 sine 440 200\nbuffer s3 noise 100 2\nnew v 2 s2\n0 v env 20 1 1 1 1\n"
        "0 v bang\n10 v 3.25\n50 v set s3\n50 v bang\n120 free s2\n130 v set s2\n130 v bang\n200 end\n",
        (),
    ),
}


@pytest.mark.parametrize("case", SCORES, ids=list(SCORES))
def test_render_is_the_commands_render(tmp_path, case):
    text, options = SCORES[case]
    expected, rate = command_render(tmp_path, text, *options)
    kw = {}
    if options:
        kw = {"sample_rate": int(options[1]), "vector_size": int(options[3])}
    got, info = edor.render(text, **kw)
    assert info["sample_rate"] == rate
    assert info["channels"] == got.shape[1] and info["frames"] == got.shape[0]
    assert same_bits(got, expected)


def test_a_score_file_renders_as_the_command_renders_it(tmp_path):
    path = os.path.join(SOURCE_DIR, "examples", "texture.score")
    with open(path) as f:
        expected, _ = command_render(tmp_path, f.read(), "--seconds", "1.5")
    got, info = edor.render(path, seconds=1.5)
    assert got.shape == (66150, 2)
    assert same_bits(got, expected)
    assert info["fogs_started"] > 0 and 0 < info["peak"] <= np.max(np.abs(got))


def noise(frames, channels, seed):
    return np.random.default_rng(seed).uniform(-0.5, 0.5, (frames, channels)).astype(np.float32)


# Each channel holds its own noise, and the instance has as many outputs as
# the buffer channels, so a channel out of place shows in the output.
BUFFER_CASES = {
    "mono, 1-D": (lambda: noise(4410, 1, 1)[:, 0], 1, None),
    "stereo": (lambda: noise(4410, 2, 2), 2, None),
    "four channels": (lambda: noise(4410, 4, 3), 4, None),
    "stereo at its own rate": (lambda: noise(2205, 2, 4), 2, 22050),
    "float64, Fortran order": (lambda: np.asfortranarray(noise(4410, 2, 5).astype(np.float64)), 2, None),
}


@pytest.mark.parametrize("case", BUFFER_CASES, ids=list(BUFFER_CASES))
def test_buffers_from_arrays_are_the_sound_files_of_their_samples(tmp_path, case):
    make, channels, rate = BUFFER_CASES[case]
    samples = make()
    file = tmp_path / "s.wav"
    edor.write_sound(file, samples.astype(np.float32), rate or 44100)
    text = f"new v {channels} s\n0 v env 30 1 1 1 1\n0 v sig 0 60\n0 v sig 1 0 300\n300 end\n"
    expected, _ = command_render(tmp_path, text, "--buffer", f"s={file}")
    from_array, _ = edor.render(text, buffers={"s": samples if rate is None else (samples, rate)})
    from_path, _ = edor.render(text, buffers={"s": str(file)})
    assert same_bits(from_array, expected)
    assert same_bits(from_path, expected)


def test_sound_files_read_back_what_was_written(tmp_path):
    samples = noise(1000, 3, 7)
    edor.write_sound(tmp_path / "x.wav", samples, 32000)
    back, rate = edor.read_sound(tmp_path / "x.wav")
    assert rate == 32000 and back.dtype == np.float32
    assert same_bits(back, samples)


def test_outlet_values_and_the_objects_console_lines_come_in_the_info():
    _, info = edor.render("0 edor usedfogs\n0 edor env 100 0 80 0 0\n10 edor bang\n20 edor usedfogs\n")
    assert info["outlets"] == [(0.0, "edor", 0), (20.0, "edor", 1)]
    assert "dir.edor~: sum of envelope segments is zero in env message" in info["console"]


def test_what_read_sound_gives_goes_back_in(tmp_path):
    # A whole rate comes back an int; a mono file 1-D when asked; render,
    # Session and write_sound take both.
    edor.write_sound(tmp_path / "m.wav", noise(500, 1, 8)[:, 0], 22050)
    samples, rate = edor.read_sound(tmp_path / "m.wav")
    assert isinstance(rate, int) and rate == 22050 and samples.shape == (500, 1)
    flat, _ = edor.read_sound(tmp_path / "m.wav", squeeze=True)
    assert flat.shape == (500,) and same_bits(flat[:, None], samples)
    edor.write_sound(tmp_path / "again.wav", flat, float(rate))
    assert same_bits(edor.read_sound(tmp_path / "again.wav")[0], samples)
    text = "new v 1 s\n0 v env 30 1 1 1 1\n0 v sig 0 60\n200 end\n"
    a, _ = edor.render(text, sample_rate=float(rate), buffers={"s": (flat, rate)})
    b, _ = edor.render(text, sample_rate=rate, buffers=[("s", samples, rate)], squeeze=True)
    assert a.shape[1] == 1 and b.ndim == 1 and same_bits(a[:, 0], b)
    with edor.Session(float(rate)) as s:
        s.buffer("s", flat)
        assert s.sample_rate == 22050


def test_the_version_is_the_packages():
    import re

    with open(os.path.join(SOURCE_DIR, "pyproject.toml")) as f:
        assert edor.__version__ == re.search(r'^version = "(.*)"', f.read(), re.M).group(1)


def test_a_render_reports_as_the_first_in_its_process():
    # The object's out-of-fogs count and clock start again with each render,
    # so that its lines do not depend on what rendered before it.
    text = "new v 1 sample1 2\n0 v env 400 1 1 1 1\n0 v sig 0 80\n3500 end\n"
    lines = edor.render(text)[1]["console"]
    assert any("out of fogs" in line for line in lines)
    edor.render("new w 1 sample1 1\n0 w env 900 1 1 1 1\n0 w sig 0 50\n1500 end\n")
    assert edor.render(text)[1]["console"] == lines
    # A render that silences its reports mutes no other, before or beside it.
    with edor.Session() as beside:
        quiet = edor.render("new v 1 sample1 2\n0 v silent 1\n" + text.split("\n", 1)[1])[1]["console"]
        assert not any("out of fogs" in line for line in quiet)
        beside.statement("edor silent 1")
        beside.run(64)
        assert edor.render(text)[1]["console"] == lines


def test_render_plays_a_midi_file_as_the_command_does(tmp_path):
    mid = os.path.join(SOURCE_DIR, "examples", "cloud.mid")
    text = open(os.path.join(SOURCE_DIR, "examples", "cloud.score")).read()
    expected, _ = command_render(tmp_path, text, "--midi", mid)
    samples, info = edor.render(text, midi=mid)
    assert same_bits(samples, expected)
    assert info["peak"] > 0.01
    with pytest.raises(ValueError, match="cannot read MIDI file"):
        edor.render(text, midi=tmp_path / "none.mid")
    with pytest.raises(TypeError, match="midi must be a path"):
        edor.render(text, midi=3)
