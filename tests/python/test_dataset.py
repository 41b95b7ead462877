# edor.dataset: a recipe's errors, a set drawn from its seed whatever the jobs
# and chunks, and a run stopped halfway that goes on where it stopped.
import csv
import json
import os
import subprocess
import sys

import pytest

import edor
from edor import dataset
from conftest import same_bits

RECIPE = {
    "n": 9,
    "seed": 7,
    "seconds": 0.3,
    "template": "new v 2\n0 v env 20 {tex} {bw} 1 1\n0 v transp {t}\n0 v pan {g} 0\n0 v sig 0 {f0}\n",
    "params": {
        "f0": {"dist": "log-uniform", "low": 30, "high": 120},
        "t": {"dist": "uniform", "low": 0.5, "high": 2.0, "digits": 3},
        "bw": {"dist": "uniform", "low": 1, "high": 40, "integer": True},
        "tex": {"dist": "normal", "mean": 2, "std": 1, "low": 0.5, "high": 4},
        "voice": {"dist": "choice", "values": [{"g": 0.0, "name": "mute"}, {"g": 1.5, "name": "loud"},
                                               {"g": 0.5, "name": "soft"}]},
    },
}


def recipe_with(**changes):
    s = json.loads(json.dumps(RECIPE))
    for k, v in changes.items():
        if v is None:
            s.pop(k, None)
        else:
            s[k] = v
    return s


def param(**p):
    return recipe_with(params={**RECIPE["params"], **p})


RECIPE_ERRORS = [
    ("no n", recipe_with(n=None), "n is missing"),
    ("n of 0", recipe_with(n=0), "n 0: a whole number"),
    ("a float seed", recipe_with(seed=1.5), "seed 1.5"),
    ("an unknown key", recipe_with(sounds=3), "unknown key 'sounds'"),
    ("no template", recipe_with(template=None), "template .its text. or template_file"),
    ("template and its file", recipe_with(template_file="x.score"), "one of them"),
    ("a missing template file", recipe_with(template=None, template_file="nowhere.score"), "nowhere.score"),
    ("a name the template lacks", recipe_with(template="0 edor transp {speed}\n"), r"names \{speed\}"),
    ("no params", recipe_with(params={}), "params must be"),
    ("an unknown distribution", param(f0={"dist": "gauss"}), "dist 'gauss'"),
    ("no dist", param(f0={"low": 1}), "dist ="),
    ("a key of another distribution", param(f0={"dist": "uniform", "low": 1, "high": 2, "std": 1}), "not std"),
    ("low above high", param(f0={"dist": "uniform", "low": 3, "high": 2}), "low must be below high"),
    ("log-uniform from 0", param(f0={"dist": "log-uniform", "low": 0, "high": 2}), "low above 0"),
    ("a normal without std", param(tex={"dist": "normal", "mean": 1}), "std must be a finite number"),
    ("bounds far from the mean", param(tex={"dist": "normal", "mean": 0, "std": 1, "low": 50, "high": 60}),
     "too far from the mean"),
    ("integer with a fraction", param(bw={"dist": "uniform", "low": 1.5, "high": 4, "integer": True}),
     "whole low and high"),
    ("an empty choice", param(voice={"dist": "choice", "values": []}), "one or more"),
    ("tables of other keys", param(voice={"dist": "choice", "values": [{"g": 1}, {"h": 2}]}), "same keys"),
    ("a name labels use", param(peak={"dist": "uniform", "low": 0, "high": 1}), "'peak'"),
    ("a bad file type", recipe_with(format="mp3"), "format 'mp3'"),
    ("float samples in FLAC", recipe_with(format="flac", sample_format="float"), "FLAC holds pcm24 or pcm16"),
    ("vectors of 1024", recipe_with(vector_size=1024), "vector_size 1024"),
]


@pytest.mark.parametrize("case", RECIPE_ERRORS, ids=[c[0] for c in RECIPE_ERRORS])
def test_recipe_errors(case):
    _, recipe, says = case
    with pytest.raises(dataset.RecipeError, match=says):
        dataset.read_recipe(recipe)


def test_a_recipe_file_in_toml_or_json(tmp_path):
    (tmp_path / "t.score").write_text(RECIPE["template"])
    toml = tmp_path / "s.toml"
    toml.write_text('n = 9\nseed = 7\nseconds = 0.3\ntemplate_file = "t.score"\n'
                    + "".join(f"[params.{k}]\n" + "".join(f"{a} = {json.dumps(b)}\n" for a, b in v.items())
                              for k, v in RECIPE["params"].items() if k != "voice")
                    + '[params.voice]\ndist = "choice"\nvalues = [{g = 0.0, name = "mute"}, '
                      '{g = 1.5, name = "loud"}, {g = 0.5, name = "soft"}]\n')
    (tmp_path / "s.json").write_text(json.dumps(RECIPE))
    assert dataset.read_recipe(toml) == dataset.read_recipe(tmp_path / "s.json") == dataset.read_recipe(RECIPE)
    (tmp_path / "bad.toml").write_text("n = \n")
    with pytest.raises(dataset.RecipeError, match="not TOML"):
        dataset.read_recipe(tmp_path / "bad.toml")


def labels(folder):
    with open(folder / "labels.csv", newline="") as f:
        return list(csv.DictReader(f))


def sounds(folder):
    return {name: (folder / "sounds" / name).read_bytes() for name in sorted(os.listdir(folder / "sounds"))}


@pytest.fixture(scope="module")
def whole(tmp_path_factory):
    folder = tmp_path_factory.mktemp("whole")
    dataset.make_dataset(RECIPE, folder)
    return folder


def test_labels_hold_every_parameter_and_the_notes(whole):
    rows = labels(whole)
    assert [r["index"] for r in rows] == [str(i) for i in range(9)]
    recipe = dataset.read_recipe(RECIPE)
    for r in rows:
        drawn = dataset.draw(recipe, int(r["index"]))
        assert {k: r[k] for k in drawn} == {k: str(v) for k, v in drawn.items()}
        samples, info = edor.render(RECIPE["template"].format(**drawn), seconds=0.3)
        assert same_bits(edor.read_sound(whole / r["file"])[0], samples)
        assert r["silent"] == str(drawn["g"] == 0.0) and r["clipped"] == str(info["peak"] > 1.0)
    assert {r["name"] for r in rows} == {"mute", "loud", "soft"}
    assert all(0.5 <= float(r["tex"]) <= 4 and 1 <= int(r["bw"]) <= 40 for r in rows)


def test_parquet_labels_are_the_csv_ones(whole):
    pyarrow = pytest.importorskip("pyarrow.parquet", reason="pyarrow is not installed")
    table = pyarrow.read_table(whole / "labels.parquet").to_pylist()
    assert [str(r["index"]) for r in table] == [r["index"] for r in labels(whole)]
    assert list(table[0]) == list(labels(whole)[0])


def test_the_same_set_whatever_the_jobs_and_chunks(whole, tmp_path):
    dataset.make_dataset(RECIPE, tmp_path, jobs=3, chunk=2)
    assert sounds(tmp_path) == sounds(whole)
    assert (tmp_path / "labels.csv").read_bytes() == (whole / "labels.csv").read_bytes()


def test_a_run_stopped_halfway_goes_on_where_it_stopped(whole, tmp_path):
    # Stopped by Ctrl-C while rendering: some sounds written, the labels of
    # fewer, a file half written under its temporary name.
    recipe = tmp_path / "recipe.json"
    recipe.write_text(json.dumps(recipe_with(n=400)))
    out = tmp_path / "set"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.Popen([sys.executable, "-m", "edor.dataset", str(recipe), "-o", str(out), "-j", "1", "--quiet"],
                           env=env, stderr=subprocess.PIPE, text=True)
    import signal
    import time

    while not (out / "labels.csv").exists() and run.poll() is None:
        time.sleep(0.01)
    run.send_signal(signal.SIGINT)
    _, err = run.communicate(timeout=60)
    if run.returncode == 0:
        pytest.skip("the run ended before it could be stopped")
    assert run.returncode == 130 and "run it again" in err
    had = len(labels(out))
    assert 0 < had < 400
    (out / "sounds" / ".399.wav.x1Y2z3").write_bytes(b"half")  # as a run killed outright leaves it
    os.remove(out / "sounds" / "000.wav")  # a sound lost: rendered again
    dataset.make_dataset(recipe, out)
    rows = labels(out)
    assert [r["index"] for r in rows] == [str(i) for i in range(400)]
    fresh = tmp_path / "fresh"
    dataset.make_dataset(recipe, fresh)
    assert sounds(out) == sounds(fresh)
    assert (out / "labels.csv").read_bytes() == (fresh / "labels.csv").read_bytes()


def test_a_folder_of_another_recipe_is_refused(whole):
    with pytest.raises(dataset.RecipeError, match="another recipe"):
        dataset.make_dataset(recipe_with(seed=8), whole)


def test_the_command_says_what_is_wrong(tmp_path):
    recipe = tmp_path / "s.json"
    recipe.write_text(json.dumps(recipe_with(n=-1)))
    done = subprocess.run([sys.executable, "-m", "edor.dataset", str(recipe), "-o", str(tmp_path / "o")],
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), capture_output=True, text=True)
    assert done.returncode == 1 and "edor.dataset: n -1" in done.stderr
