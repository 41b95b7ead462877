"""A labelled set of sounds from a recipe: python -m edor.dataset RECIPE -o DIR.

The recipe (JSON, or TOML) gives a score template, the distribution of each
parameter, a count and a seed; each sound's parameters are drawn from its
own generator, SeedSequence(seed, spawn_key=(index,)), so sound 1234 is the
same whether it is rendered first, last, on another worker or after a
restart. The folder gets the sounds (sounds/INDEX.wav or .flac), the recipe
as read (recipe.json) and labels.csv (and labels.parquet where pyarrow is
importable): every sound's parameters and notes. A run stopped halfway
goes on where it stopped when started again: each sound file and the
labels are written under a temporary name and renamed when whole.
"""

import argparse
import csv
import io
import json
import math
import numbers
import os
import re
import sys
import time

__all__ = ["make_dataset", "read_recipe", "draw", "RecipeError"]

_KINDS = ("uniform", "log-uniform", "choice", "normal")
_KEYS = {"template", "template_file", "params", "n", "seed", "sample_rate", "vector_size", "seconds", "format",
         "sample_format"}
_FILE_TYPES = ("wav", "flac")
_SAMPLE_FORMATS = ("float", "pcm24", "pcm16")
_NOTES = ("silent", "clipped", "fogs_refused")


class RecipeError(ValueError):
    """A recipe that cannot be read, and why (the first fault found)."""


def read_recipe(recipe):
    """The recipe checked: from a dict, or a path to a .json or .toml file.

    Returns a dict with every key filled in (template read from
    template_file, defaults in place). Raises RecipeError.
    """
    folder = "."
    if isinstance(recipe, (str, os.PathLike)):
        path = os.fspath(recipe)
        folder = os.path.dirname(os.path.abspath(path))
        try:
            with open(path, "rb") as f:
                raw = f.read()
        except OSError as e:
            raise RecipeError(f"{path}: cannot read the recipe: {e.strerror}") from None
        if path.endswith(".toml"):
            import tomllib

            try:
                recipe = tomllib.loads(raw.decode("utf-8"))
            except (tomllib.TOMLDecodeError, UnicodeDecodeError) as e:
                raise RecipeError(f"{path}: not TOML: {e}") from None
        else:
            try:
                recipe = json.loads(raw)
            except (json.JSONDecodeError, UnicodeDecodeError) as e:
                raise RecipeError(f"{path}: not JSON: {e}") from None
    if not isinstance(recipe, dict):
        raise RecipeError("a recipe is a table of keys (JSON object or TOML document)")
    unknown = sorted(set(recipe) - _KEYS)
    if unknown:
        raise RecipeError(f"unknown key {unknown[0]!r}: the keys are {', '.join(sorted(_KEYS))}")
    out = dict(recipe)
    if ("template" in recipe) == ("template_file" in recipe):
        raise RecipeError("give the score as template (its text) or template_file (a path), one of them")
    if "template_file" in recipe:
        tf = recipe["template_file"]
        if not isinstance(tf, str):
            raise RecipeError("template_file must be a path (a string)")
        try:
            with open(os.path.join(folder, tf), encoding="utf-8") as f:
                out["template"] = f.read()
        except OSError as e:
            raise RecipeError(f"template_file {tf}: {e.strerror}") from None
        del out["template_file"]
    if not isinstance(out["template"], str) or not out["template"].strip():
        raise RecipeError("template must be a score's text with {name} for each parameter")
    out["n"] = _count(recipe, "n", None, 1, 10**8)
    out["seed"] = _count(recipe, "seed", None, 0, 2**128 - 1)
    out["sample_rate"] = _count(recipe, "sample_rate", 44100, 1000, 384000)
    out["vector_size"] = _count(recipe, "vector_size", 64, 1, 512)
    seconds = recipe.get("seconds")
    if seconds is not None and (isinstance(seconds, bool) or not isinstance(seconds, numbers.Real)
                                or not 0 < seconds < math.inf):
        raise RecipeError(f"seconds {seconds!r}: the length of every sound, a number above 0")
    out["seconds"] = None if seconds is None else float(seconds)
    out["format"] = _one_of(recipe, "format", "wav", _FILE_TYPES)
    out["sample_format"] = _one_of(recipe, "sample_format", "pcm24" if out["format"] == "flac" else "float",
                                   _SAMPLE_FORMATS)
    if out["format"] == "flac" and out["sample_format"] == "float":
        raise RecipeError("FLAC holds pcm24 or pcm16 samples, not float")
    params = recipe.get("params")
    if not isinstance(params, dict) or not params:
        raise RecipeError("params must be a table of parameters, each {dist = ..., ...}")
    out["params"] = {name: _distribution(name, d) for name, d in params.items()}
    names = set(out["params"])
    for d in out["params"].values():
        if d["dist"] == "choice" and isinstance(d["values"][0], dict):
            names |= set(d["values"][0])
    taken = names & {"index", "file", *_NOTES, "peak", "frames", "fogs_started"}
    if taken:
        raise RecipeError(f"parameter {sorted(taken)[0]!r}: a name the labels use for themselves")
    try:
        out["template"].format_map({k: 1 for k in names})
    except KeyError as e:
        raise RecipeError(f"the template names {{{e.args[0]}}}, which params lack") from None
    except (IndexError, ValueError) as e:
        raise RecipeError(f"the template is no str.format pattern: {e}") from None
    return out


def _count(recipe, key, default, low, high):
    v = recipe.get(key, default)
    if v is None:
        raise RecipeError(f"{key} is missing")
    if isinstance(v, bool) or not isinstance(v, int) or not low <= v <= high:
        raise RecipeError(f"{key} {v!r}: a whole number from {low} to {high}")
    return v


def _one_of(recipe, key, default, allowed):
    v = recipe.get(key, default)
    if v not in allowed:
        raise RecipeError(f"{key} {v!r}: one of {', '.join(allowed)}")
    return v


def _number(name, d, key):
    v = d.get(key)
    if isinstance(v, bool) or not isinstance(v, numbers.Real) or not math.isfinite(v):
        raise RecipeError(f"parameter {name}: {key} must be a finite number, not {v!r}")
    return float(v)


def _distribution(name, d):
    if not isinstance(name, str) or not name.isidentifier():
        raise RecipeError(f"parameter {name!r}: a name of letters, digits and _")
    if not isinstance(d, dict) or "dist" not in d:
        raise RecipeError(f"parameter {name}: a table with dist = one of {', '.join(_KINDS)}")
    kind = d["dist"]
    allowed = {"uniform": {"low", "high", "integer", "digits"}, "log-uniform": {"low", "high", "digits"},
               "normal": {"mean", "std", "low", "high", "digits"}, "choice": {"values"}}.get(kind)
    if allowed is None:
        raise RecipeError(f"parameter {name}: dist {kind!r}: one of {', '.join(_KINDS)}")
    extra = sorted(set(d) - allowed - {"dist"})
    if extra:
        raise RecipeError(f"parameter {name}: {kind} takes {', '.join(sorted(allowed))}, not {extra[0]}")
    out = {"dist": kind}
    if kind == "choice":
        values = d.get("values")
        if not isinstance(values, list) or not values:
            raise RecipeError(f"parameter {name}: choice needs values = [a list of one or more]")
        if isinstance(values[0], dict):
            keys = set(values[0])
            if not all(isinstance(v, dict) and set(v) == keys for v in values) or not keys:
                raise RecipeError(f"parameter {name}: choice of tables: every table has the same keys")
            for k in keys:
                if not isinstance(k, str) or not k.isidentifier():
                    raise RecipeError(f"parameter {name}: key {k!r}: a name of letters, digits and _")
        for v in values:
            for atom in v.values() if isinstance(v, dict) else [v]:
                if isinstance(atom, bool) or not isinstance(atom, (numbers.Real, str)):
                    raise RecipeError(f"parameter {name}: choice values are numbers or words, not {atom!r}")
        out["values"] = values
        return out
    if kind == "normal":
        out["mean"], out["std"] = _number(name, d, "mean"), _number(name, d, "std")
        if not out["std"] > 0:
            raise RecipeError(f"parameter {name}: std must be above 0")
        out["low"] = _number(name, d, "low") if "low" in d else -math.inf
        out["high"] = _number(name, d, "high") if "high" in d else math.inf
    else:
        out["low"], out["high"] = _number(name, d, "low"), _number(name, d, "high")
    if not out["low"] < out["high"]:
        raise RecipeError(f"parameter {name}: low must be below high")
    if kind == "log-uniform" and not out["low"] > 0:
        raise RecipeError(f"parameter {name}: log-uniform needs low above 0")
    if kind == "normal" and not (out["low"] <= out["mean"] + 8 * out["std"]
                                 and out["high"] >= out["mean"] - 8 * out["std"]):
        raise RecipeError(f"parameter {name}: low to high lies too far from the mean to draw from")
    if d.get("integer", False):
        if not (out["low"].is_integer() and out["high"].is_integer()):
            raise RecipeError(f"parameter {name}: integer needs whole low and high")
        out["integer"] = True
    if "digits" in d:
        if isinstance(d["digits"], bool) or not isinstance(d["digits"], int) or not 0 <= d["digits"] <= 15:
            raise RecipeError(f"parameter {name}: digits (places after the point) from 0 to 15")
        out["digits"] = d["digits"]
    return out


def draw(recipe, index):
    """Sound `index`'s parameters (a dict, in the recipe's order)."""
    import numpy as np

    rng = np.random.default_rng(np.random.SeedSequence(recipe["seed"], spawn_key=(index,)))
    row = {}
    for name, d in recipe["params"].items():
        kind = d["dist"]
        if kind == "choice":
            v = d["values"][int(rng.integers(len(d["values"])))]
            if isinstance(v, dict):
                row.update(v)
                continue
        elif kind == "uniform" and d.get("integer"):
            v = int(rng.integers(int(d["low"]), int(d["high"]) + 1))
        elif kind == "uniform":
            v = float(rng.uniform(d["low"], d["high"]))
        elif kind == "log-uniform":
            v = float(math.exp(rng.uniform(math.log(d["low"]), math.log(d["high"]))))
        else:
            for _ in range(10000):  # bounds within 8 std of the mean: seldom more than a few
                v = float(rng.normal(d["mean"], d["std"]))
                if d["low"] <= v <= d["high"]:
                    break
            else:
                raise RecipeError(f"parameter {name}: no draw within low to high")
        if "digits" in d:
            v = round(v, d["digits"])
        row[name] = v
    return row


def _columns(recipe):
    return ["index", "file", *draw(recipe, 0), "peak", "frames", "fogs_started", *_NOTES]


_TEMPORARY = re.compile(r"\..+\.[A-Za-z0-9]{6}")
_REFUSED = re.compile(r"(?:out of fogs|fogs upper limit reached) \((\d+)\)")


def _notes(info):
    # As the object reports them: a count at most once a second, so those of
    # the last second of a sound go unsaid.
    refused = sum(int(m.group(1)) for line in info["console"] for m in [_REFUSED.search(line)] if m)
    return {"silent": info["peak"] == 0.0, "clipped": info["peak"] > 1.0, "fogs_refused": refused}


def _write_atomically(path, data):
    part = path + ".part"
    with open(part, "wb") as f:
        f.write(data)
    os.replace(part, path)


def _csv_bytes(columns, rows):
    text = io.StringIO()
    w = csv.writer(text, lineterminator="\n")
    w.writerow(columns)
    for r in rows:
        w.writerow([repr(v) if isinstance(v, float) else v for v in (r[c] for c in columns)])
    return text.getvalue().encode("utf-8")


def _read_labels(path, columns):
    """Rows already labelled, by index; nothing when there are no labels yet."""
    try:
        with open(path, newline="", encoding="utf-8") as f:
            reader = csv.reader(f)
            head = next(reader, None)
            if head != columns:
                raise RecipeError(f"{path}: its columns are not this recipe's: start in a new folder")
            return {int(r[0]): dict(zip(columns, r)) for r in reader}
    except FileNotFoundError:
        return {}


def make_dataset(recipe, out_dir, jobs=1, client=None, progress=None, chunk=None):
    """Writes the set a recipe describes into out_dir (made if need be) and
    returns the path of its labels.csv. What is there from a run of the
    same recipe is kept: only the sounds missing are rendered. jobs, client,
    progress and chunk as edor.render_many takes them."""
    from .many import _render_iter

    recipe = read_recipe(recipe)
    sounds = os.path.join(out_dir, "sounds")
    os.makedirs(sounds, exist_ok=True)
    recipe_path = os.path.join(out_dir, "recipe.json")
    recipe_text = json.dumps(recipe, indent=2, sort_keys=True).encode("utf-8")
    try:
        with open(recipe_path, "rb") as f:
            if f.read() != recipe_text:
                raise RecipeError(f"{out_dir} holds a set of another recipe: start in a new folder")
    except FileNotFoundError:
        _write_atomically(recipe_path, recipe_text)
    columns = _columns(recipe)
    labels_path = os.path.join(out_dir, "labels.csv")
    width = len(str(recipe["n"] - 1))
    name_of = [os.path.join("sounds", f"{i:0{width}d}.{recipe['format']}") for i in range(recipe["n"])]
    done = {i: row for i, row in _read_labels(labels_path, columns).items()
            if i < recipe["n"] and os.path.exists(os.path.join(out_dir, name_of[i]))}
    todo = [i for i in range(recipe["n"]) if i not in done]
    for name in os.listdir(sounds):  # what a run killed outright left half written
        if _TEMPORARY.fullmatch(name):
            os.remove(os.path.join(sounds, name))
    rows = dict(done)
    drawn = {i: draw(recipe, i) for i in todo}
    saved = None

    def save():
        _write_atomically(labels_path, _csv_bytes(columns, [rows[i] for i in sorted(rows)]))

    # The labels are saved as the sounds come, at most once a second (and
    # at the end): a run stopped renders again only what they lack.
    for first, infos in _render_iter(recipe["template"], [drawn[i] for i in todo], sample_rate=recipe["sample_rate"],
                                     vector_size=recipe["vector_size"], buffers=None, seconds=recipe["seconds"],
                                     squeeze=False, paths=[os.path.join(out_dir, name_of[i]) for i in todo],
                                     format=recipe["sample_format"], jobs=jobs, threads=False, client=client,
                                     chunk=chunk, progress=progress):
        for i, info in zip(todo[first:first + len(infos)], infos):
            rows[i] = {"index": i, "file": name_of[i], **drawn[i], "peak": info["peak"], "frames": info["frames"],
                       "fogs_started": info["fogs_started"], **_notes(info)}
        if saved is None or time.monotonic() - saved > 1.0:
            save()
            saved = time.monotonic()
    if todo:
        save()
    if not todo and not os.path.exists(labels_path):
        save()
    _parquet(labels_path)
    return labels_path


def _parquet(labels_path):
    try:
        import pyarrow.csv
        import pyarrow.parquet
    except ImportError:
        return
    table = pyarrow.csv.read_csv(labels_path)
    part = labels_path[:-4] + ".parquet.part"
    pyarrow.parquet.write_table(table, part)
    os.replace(part, labels_path[:-4] + ".parquet")


def main(argv=None):
    p = argparse.ArgumentParser(prog="python -m edor.dataset",
                                description="Renders a labelled set of sounds from a recipe (JSON or TOML).")
    p.add_argument("recipe", help="the recipe: a .json or .toml file")
    p.add_argument("-o", "--out", required=True, help="the folder to write (made if need be; resumed if there)")
    p.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1, help="processes (default: one per core)")
    p.add_argument("--scheduler", help="a Dask scheduler's address (tcp://HOST:PORT) to render on instead")
    p.add_argument("--quiet", action="store_true", help="no progress bar")
    a = p.parse_args(argv)
    client = None
    try:
        if a.scheduler:
            from distributed import Client

            client = Client(a.scheduler)
        labels = make_dataset(a.recipe, a.out, jobs=1 if client else a.jobs, client=client,
                              progress=False if a.quiet else None)
    except (RecipeError, ValueError) as e:
        print(f"edor.dataset: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("\nedor.dataset: stopped; run it again to go on", file=sys.stderr)
        return 130
    finally:
        if client is not None:
            client.close()
    print(labels)
    return 0


if __name__ == "__main__":
    sys.exit(main())
