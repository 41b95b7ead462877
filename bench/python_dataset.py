# The vowel set of examples/vowels.toml from Python: what a sound costs
# beyond the engine's own work, how it scales over processes and over a Dask
# cluster, and whether memory stays flat over many sounds. Ratios only: the
# machine is shared.
#   PYTHONPATH=build-bench/python /usr/bin/python3 bench/python_dataset.py
# EDOR_BENCH_SOUNDS (default 1600) sets the count of the timed runs.
import os
import sys
import tempfile
import time

import edor
from edor import _core, dataset

HERE = os.path.dirname(os.path.abspath(__file__))


def rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def main():
    n = int(os.environ.get("EDOR_BENCH_SOUNDS", "1600"))
    recipe = dataset.read_recipe(os.path.join(HERE, "..", "examples", "vowels.toml"))
    rows = [dataset.draw(recipe, i) for i in range(n)]
    template, seconds = recipe["template"], recipe["seconds"]
    texts = [template.format_map({k: edor._atom(v) for k, v in r.items()}) for r in rows]
    print(f"{n} one-second sounds of five formants (examples/vowels.toml)")

    # The engine's own work for each sound: its score read, its world made
    # and its samples rendered, in C++; then the samples alone.
    sub = texts[: max(n // 4, 50)]
    engine_s = dsp_s = 0.0
    for text in sub:
        a = time.perf_counter()
        e = _core.Engine(text, "<score>", 44100, 64, seconds, False, [])
        b = time.perf_counter()
        e.process_all()
        c = time.perf_counter()
        e.close()
        engine_s += c - a
        dsp_s += c - b
    a = time.perf_counter()
    edor.render_many(texts[: len(sub)], seconds=seconds, jobs=1)
    one_s = time.perf_counter() - a
    print(f"  one process: {len(sub) / one_s:.0f} sounds/s; the engine alone {len(sub) / engine_s:.0f}/s, "
          f"its rendering alone {len(sub) / dsp_s:.0f}/s")
    print(f"  overhead per sound: {100 * (one_s - engine_s) / engine_s:.1f} % of the engine's work, "
          f"{100 * (one_s - dsp_s) / dsp_s:.1f} % of the rendering (goal: <= 10 %)")

    timings = {}
    for jobs in (1, 8):
        a = time.perf_counter()
        edor.render_many(texts, seconds=seconds, jobs=jobs, progress=False)
        timings[jobs] = time.perf_counter() - a
        print(f"  {jobs} process{'es' if jobs > 1 else ''}: {n / timings[jobs]:.0f} sounds/s")
    print(f"  8 processes / 1: {timings[1] / timings[8]:.2f} x (goal: >= 7)")

    try:
        import distributed
    except ImportError:
        print("  Dask: skipped (python3-distributed is not installed)")
    else:
        with distributed.LocalCluster(n_workers=8, threads_per_worker=1, processes=True, dashboard_address=None,
                                      silence_logs=40) as cluster, distributed.Client(cluster) as client:
            edor.render_many(texts[:64], seconds=seconds, client=client, progress=False)  # workers warm
            a = time.perf_counter()
            edor.render_many(texts, seconds=seconds, client=client, progress=False)
            dask_s = time.perf_counter() - a
        print(f"  Dask LocalCluster, 8 workers: {n / dask_s:.0f} sounds/s, "
              f"{timings[8] / dask_s:.2f} x the process pool (goal: >= 0.9)")

    # Memory over 10,000 sounds written to files, in a process of its own.
    import subprocess

    subprocess.run([sys.executable, os.path.abspath(__file__), "--memory"], check=True)


def memory():
    recipe = dataset.read_recipe(os.path.join(HERE, "..", "examples", "vowels.toml"))
    texts = [recipe["template"].format_map({k: edor._atom(v) for k, v in dataset.draw(recipe, i).items()})
             for i in range(500)]
    marks = {}
    with tempfile.TemporaryDirectory() as folder:
        for done in range(500, 10001, 500):  # a fifth of a second each, to keep it short
            edor.render_many(texts, seconds=0.2, paths=os.path.join(folder, "{index}.wav"), progress=False)
            if done in (1000, 5000, 10000):
                marks[done] = rss_mb()
    print(f"  memory after 1000, 5000, 10000 sounds: {marks[1000]:.0f}, {marks[5000]:.0f}, "
          f"{marks[10000]:.0f} MB ({marks[10000] / marks[1000]:.3f} x)")

if __name__ == "__main__":
    sys.exit(memory() if sys.argv[1:] == ["--memory"] else main())
