# The module under test comes from the build tree (PYTHONPATH, set by CTest)
# or from an install; the command it is compared with from EDOR_BINARY.
import os
import subprocess

import numpy as np
import pytest

import edor

SOURCE_DIR = os.environ.get("EDOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def command_render(tmp_path, score_text, *options, name="score"):
    """The samples `edor render` writes for a score, and its rate."""
    binary = os.environ.get("EDOR_BINARY")
    if not binary:
        pytest.skip("EDOR_BINARY names no edor command")
    score = tmp_path / f"{name}.score"
    score.write_text(score_text)
    out = tmp_path / f"{name}.wav"
    done = subprocess.run([binary, "render", str(score), "-o", str(out), "--quiet", *options],
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    samples, rate = edor.read_sound(out)
    return samples, rate


def same_bits(a, b):
    """Equal shapes and equal bits (a NaN anywhere fails)."""
    assert a.shape == b.shape
    assert np.all(np.isfinite(a)) and np.all(np.isfinite(b))
    return np.array_equal(a.view(np.uint32), b.view(np.uint32))
