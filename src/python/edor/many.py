"""Many sounds at once: edor.render_many, in this process, in a pool of
processes, or on a Dask cluster; the same bytes whichever.

Each sound is rendered by an engine of its own, as edor.render renders it,
so where and in what company it is rendered changes nothing. Parallel work
goes to processes (a pool started with the forkserver method, so a Session
open here does not follow into the workers), or with threads=True to
threads of this process: each engine has a host world of its own, and a
render lets go of the GIL.
"""

import math
import multiprocessing
import numbers
import os
import sys
import time

from . import _render_claimed, _render_settings, _score_text, _squeezed, _atom, write_sound

__all__ = ["render_many"]

_FORMATS = ("float", "pcm24", "pcm16")


def render_many(scores, params=None, *, sample_rate=44100, vector_size=64, buffers=None, seconds=None,
                squeeze=False, paths=None, format="float", jobs=1, threads=False, client=None, chunk=None,
                progress=None):
    """Renders many scores, in order, each as edor.render renders it.

    scores: a list of scores (texts or paths, as render takes), or one
    score template (a str) with params: a list of dicts, or a dict of
    equal-length lists (a table's columns; a pandas DataFrame too), one
    sound per row. The template names them as {name} (str.format): a
    Python int becomes an integer atom, a float a float atom ("2.0"), a
    str a word.
    sample_rate, vector_size, buffers, seconds, squeeze: as render's, for
    every sound.
    paths: None, and the sounds come back as arrays; or a list of file
    paths, or a pattern with {index} ("out/{index:05d}.flac"): each sound
    is written there (format "float", "pcm24" or "pcm16"; the file type
    follows the extension) by whoever rendered it, and only its info comes
    back, with "path".
    jobs: processes to render on (1: this process; None: one per core).
    threads: True, and the jobs are threads of this process instead
    (nothing is pickled; the sounds come back without a copy).
    client: a dask.distributed.Client instead: its workers render (and
    write the files); its threads render at once.
    chunk: sounds per task (default: enough tasks for an even spread);
    changes nothing in what comes out.
    progress: a bar on stderr; None: when stderr is a terminal.

    Returns a list, one entry a sound in order: (samples, info) as render
    returns, or info alone when paths are given. A score that fails raises
    ValueError naming its index; Ctrl-C stops the lot.
    """
    out = None
    for first, results in _render_iter(scores, params, sample_rate=sample_rate, vector_size=vector_size,
                                       buffers=buffers, seconds=seconds, squeeze=squeeze, paths=paths, format=format,
                                       jobs=jobs, threads=threads, client=client, chunk=chunk,
                                       progress=progress):
        if out is None:
            out = []
        end = first + len(results)
        if len(out) < end:
            out.extend([None] * (end - len(out)))
        out[first:end] = results
    return out if out is not None else []


def _render_iter(scores, params, *, sample_rate, vector_size, buffers, seconds, squeeze, paths, format, jobs,
                 threads, client, chunk, progress):
    """render_many's work: yields (index of the first, results) of each task as it ends."""
    texts = _scores(scores, params)
    n = len(texts)
    # Checked here once, and again by each worker (held sounds do not travel).
    sample_rate, vector_size, seconds, _ = _render_settings(sample_rate, vector_size, buffers, seconds)
    files = _paths(paths, n)
    if format not in _FORMATS:
        raise ValueError(f"format {format!r}: one of {', '.join(_FORMATS)}")
    if client is not None and (jobs not in (1, None) or threads):
        raise ValueError("give jobs= or client=, not both: the cluster's workers are the jobs")
    if jobs is None:
        jobs = os.cpu_count() or 1
    if isinstance(jobs, bool) or not isinstance(jobs, numbers.Integral) or jobs < 1:
        raise ValueError(f"jobs {jobs!r}: a number of processes, 1 or more (None: one per core)")
    workers = _workers(client) if client is not None else int(jobs)
    if chunk is None:
        chunk = max(1, min(64, math.ceil(n / (4 * workers)))) if n else 1
    if isinstance(chunk, bool) or not isinstance(chunk, numbers.Integral) or chunk < 1:
        raise ValueError(f"chunk {chunk!r}: sounds per task, 1 or more")
    settings = (sample_rate, vector_size, buffers, seconds, bool(squeeze), format)
    tasks = [(first, texts[first:first + chunk], None if files is None else files[first:first + chunk], settings)
             for first in range(0, n, chunk)]
    yield from _run(tasks, n, jobs=int(jobs), threads=bool(threads), client=client, progress=progress)


def _scores(scores, params):
    """The score texts (with their file names), one a sound."""
    if params is None:
        if isinstance(scores, (str, os.PathLike)):
            raise TypeError("render_many takes a list of scores, or a template and params=")
        return [_score_text(s) for s in scores]
    if not isinstance(scores, str):
        raise TypeError(f"with params=, scores is one template (a str), not {type(scores).__name__}")
    template, file = _score_text(scores)
    return [(_filled(template, row, i), file) for i, row in enumerate(_rows(params))]


def _rows(params):
    if hasattr(params, "to_dict"):  # a pandas DataFrame
        params = params.to_dict("records")
    if isinstance(params, dict):
        lengths = {len(v) for v in params.values()}
        if len(lengths) > 1:
            raise ValueError(f"params: the columns have different lengths {sorted(lengths)}")
        keys = list(params)
        return [dict(zip(keys, row)) for row in zip(*params.values())] if keys else []
    rows = list(params)
    for i, row in enumerate(rows):
        if not isinstance(row, dict):
            raise TypeError(f"params[{i}]: a dict of a sound's parameters, not {type(row).__name__}")
    return rows


class _Atoms(dict):
    def __missing__(self, key):
        raise KeyError(key)


def _filled(template, row, index):
    """The template with a row's values, typed as the score types them."""
    try:
        return template.format_map(_Atoms({k: _as_atom(v) for k, v in row.items()}))
    except KeyError as e:
        raise ValueError(f"sound {index}: the template names {{{e.args[0]}}}, which its params lack") from None
    except (IndexError, ValueError) as e:
        raise ValueError(f"sound {index}: the template is no str.format pattern: {e}") from None


def _as_atom(v):
    try:
        import numpy as np

        if isinstance(v, np.generic):
            v = v.item()
    except ImportError:  # pragma: no cover
        pass
    return _atom(v)


def _paths(paths, n):
    if paths is None:
        return None
    if isinstance(paths, (str, os.PathLike)):
        pattern = os.fspath(paths)
        if "{" not in pattern:
            raise ValueError(f"paths {pattern!r}: a pattern with {{index}}, or a list of paths")
        files = [pattern.format(index=i) for i in range(n)]
    else:
        files = [os.fspath(p) for p in paths]
        if len(files) != n:
            raise ValueError(f"paths: {len(files)} paths for {n} sounds")
    if len(set(files)) != len(files):
        raise ValueError("paths: two sounds would go to the same file")
    return files


def _workers(client):
    try:
        return max(1, sum(client.nthreads().values()))
    except Exception:
        return 1


def _render_chunk(task):
    """A worker's task: its sounds rendered in order (and written)."""
    first, texts, files, (sample_rate, vector_size, buffers, seconds, squeeze, format) = task
    _, _, _, listed = _render_settings(sample_rate, vector_size, buffers, seconds)
    results = []
    for k, (text, file) in enumerate(texts):
        try:
            samples, info = _render_claimed(text, file, sample_rate, vector_size, seconds, listed)
        except ValueError as e:
            raise ValueError(f"sound {first + k}: {e}") from None
        if files is None:
            results.append((_squeezed(samples, squeeze), info))
        else:
            write_sound(files[k], samples, sample_rate, format, to_disk=False)
            info["path"] = files[k]
            results.append(info)
    return results


def _run(tasks, n, jobs=1, threads=False, client=None, progress=None):
    """Yields (first index, results) of each task as it completes."""
    bar = _Progress(n, progress)
    try:
        if client is not None:
            yield from _on_dask(client, tasks, bar)
        elif jobs == 1 or len(tasks) <= 1:
            for task in tasks:
                results = _render_chunk(task)
                bar.advance(len(results))
                yield task[0], results
        else:
            yield from _on_pool(min(jobs, len(tasks)), tasks, bar, threads)
    finally:
        bar.close()


def _pool_context():
    methods = multiprocessing.get_all_start_methods()
    return multiprocessing.get_context("forkserver" if "forkserver" in methods else "spawn")


def _on_pool(jobs, tasks, bar, threads):
    from concurrent.futures import FIRST_COMPLETED, ProcessPoolExecutor, ThreadPoolExecutor, wait

    if threads:
        pool = ThreadPoolExecutor(max_workers=jobs)
    else:
        pool = ProcessPoolExecutor(max_workers=jobs, mp_context=_pool_context())
    try:
        pending = {pool.submit(_render_chunk, t): t[0] for t in tasks}
        while pending:
            done, _ = wait(pending, return_when=FIRST_COMPLETED)
            for f in done:
                first = pending.pop(f)
                results = f.result()
                bar.advance(len(results))
                yield first, results
    except BaseException:
        pool.shutdown(wait=False, cancel_futures=True)
        raise
    pool.shutdown(wait=True)


def _on_dask(client, tasks, bar):
    from distributed import as_completed

    futures = client.map(_render_chunk, tasks, pure=False)
    first_of = {f.key: t[0] for f, t in zip(futures, tasks)}
    try:
        for f in as_completed(futures):
            results = f.result()
            bar.advance(len(results))
            yield first_of[f.key], results
            f.release()
    except BaseException:
        client.cancel(futures)
        raise


class _Progress:
    """A one-line bar on stderr, redrawn at most ten times a second."""

    def __init__(self, total, enabled):
        if enabled is None:
            enabled = total > 1 and hasattr(sys.stderr, "isatty") and sys.stderr.isatty()
        self.enabled = bool(enabled)
        self.total = total
        self.done = 0
        self.start = time.monotonic()
        self.drawn = 0.0

    def advance(self, k):
        self.done += k
        now = time.monotonic()
        if self.enabled and (now - self.drawn >= 0.1 or self.done == self.total):
            self.drawn = now
            width = 30
            filled = width * self.done // max(self.total, 1)
            rate = self.done / max(now - self.start, 1e-9)
            sys.stderr.write(f"\redor: [{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total} "
                             f"sounds, {rate:.0f}/s ")
            sys.stderr.flush()

    def close(self):
        if self.enabled:
            sys.stderr.write("\n")
            sys.stderr.flush()
