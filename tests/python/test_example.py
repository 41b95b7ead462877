# The example script runs as the docs say, and its seed makes it repeatable.
import os
import subprocess
import sys

import edor
from conftest import SOURCE_DIR, same_bits


def test_the_cloud_example_writes_the_same_cloud_each_time(tmp_path):
    script = os.path.join(SOURCE_DIR, "examples", "cloud.py")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(edor.__file__)))
    takes = []
    for name in ("a.wav", "b.wav"):
        done = subprocess.run([sys.executable, script, str(tmp_path / name)], env=env, capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        assert "grains" in done.stdout
        takes.append(edor.read_sound(tmp_path / name))
    (a, rate), (b, _) = takes
    assert rate == 44100 and a.shape[1] == 2 and a.shape[0] > 6 * 44100
    assert same_bits(a, b)
    assert not same_bits(a[:, :1].copy(), a[:, 1:].copy()), "grains are placed, not centred"
