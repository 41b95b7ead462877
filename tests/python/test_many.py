# render_many: a list of scores or a template and a table, in this process,
# on a process pool and on a Dask cluster; the same bits whichever, whatever
# the chunking, as one render each.
import os

import numpy as np
import pytest

import edor
from conftest import same_bits

TEMPLATE = (
    "new v 2\n0 v env 20 1 {bw} 1 1\n0 v transp {t}\n0 v sig 0 {f0}\n"
    "0 to 300 v sig 0 sine {f0} 3.0 5.5\n0 to 300 every 25 v pan 0.5 -1.0~1\n"
)
PARAMS = {"f0": [40.0 + 7.5 * i for i in range(12)], "t": [0.5 + i / 16 for i in range(12)],
          "bw": list(range(1, 13))}


@pytest.fixture(scope="module")
def alone():
    rows = [dict(zip(PARAMS, r)) for r in zip(*PARAMS.values())]
    return [edor.render(TEMPLATE.format(**r), seconds=0.4) for r in rows]


def same_sounds(got, want):
    assert len(got) == len(want)
    for (a, ia), (b, ib) in zip(got, want):
        assert same_bits(a, b)
        assert ia["fogs_started"] == ib["fogs_started"] and ia["console"] == ib["console"]


@pytest.mark.parametrize("jobs, chunk, threads", [(1, None, False), (1, 5, False), (3, 1, False), (3, 4, False),
                                                 (3, 1, True), (4, 2, True)])
def test_in_process_and_on_a_pool_as_rendered_alone(alone, jobs, chunk, threads):
    many = dict(seconds=0.4, jobs=jobs, chunk=chunk, threads=threads)
    with edor.Session() as s:  # open here: the workers start without it
        got = edor.render_many(TEMPLATE, PARAMS, **many) if jobs > 1 else None
        s.run(64)
    if got is None:
        got = edor.render_many(TEMPLATE, PARAMS, **many)
    same_sounds(got, alone)


def test_on_a_dask_cluster_as_rendered_alone(alone, tmp_path):
    distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        same_sounds(edor.render_many(TEMPLATE, PARAMS, seconds=0.4, client=client, chunk=5), alone)
        infos = edor.render_many(TEMPLATE, PARAMS, seconds=0.4, client=client, chunk=3,
                                 paths=str(tmp_path / "{index:02d}.wav"))
    for i, (samples, _) in enumerate(alone):
        assert infos[i]["path"] == str(tmp_path / f"{i:02d}.wav")
        assert same_bits(edor.read_sound(infos[i]["path"])[0], samples)


def test_a_list_of_scores_and_rows_of_params_give_the_same(alone, tmp_path):
    rows = [dict(zip(PARAMS, r)) for r in zip(*PARAMS.values())]
    texts = [TEMPLATE.format(**r) for r in rows]
    files = [tmp_path / f"s{i}.flac" for i in range(len(rows))]
    infos = edor.render_many(texts, seconds=0.4, paths=files, format="pcm24", jobs=2)
    same_sounds(edor.render_many(TEMPLATE, rows, seconds=0.4), alone)
    for f, info, (samples, _) in zip(files, infos, alone):
        assert info["path"] == str(f)
        back = edor.read_sound(f)[0]
        assert np.max(np.abs(back - samples)) < 2.0 ** -22  # 24-bit samples of the same render


BAD = [
    ("a template names what params lack", lambda: edor.render_many("0 edor transp {x}", [{"y": 1}]),
     ValueError, "sound 0: the template names {x}"),
    ("a bad score in a worker", lambda: edor.render_many(["0 edor bang", "0 nobody bang"], jobs=2),
     ValueError, "sound 1: .*nobody"),
    ("columns of two lengths", lambda: edor.render_many("{a}{b}", {"a": [1, 2], "b": [1]}), ValueError,
     "different lengths"),
    ("one score without params", lambda: edor.render_many("0 edor bang"), TypeError, "list of scores"),
    ("paths without {index}", lambda: edor.render_many(["0 edor bang"], paths="out.wav"), ValueError, "{index}"),
    ("too few paths", lambda: edor.render_many(["0 edor bang"] * 2, paths=["a.wav"]), ValueError, "1 paths"),
    ("jobs of 0", lambda: edor.render_many(["0 edor bang"], jobs=0), ValueError, "jobs"),
    ("a bad format", lambda: edor.render_many(["0 edor bang"], paths=["a.wav"], format="mp3"), ValueError,
     "format"),
    ("a NaN parameter", lambda: edor.render_many("0 edor transp {t}", [{"t": float("nan")}]), ValueError, "NaN"),
]


@pytest.mark.parametrize("case", BAD, ids=[c[0] for c in BAD])
def test_bad_batches_raise(case):
    _, call, kind, says = case
    with pytest.raises(kind, match=says):
        call()


def test_a_progress_bar_when_asked(capsys):
    edor.render_many(["0 edor bang"] * 3, progress=True)
    err = capsys.readouterr().err
    assert "] 3/3 sounds" in err and err.endswith("\n")
    edor.render_many(["0 edor bang"] * 3)  # stderr is no terminal here
    assert capsys.readouterr().err == ""


def test_a_session_open_beside_changes_nothing():
    alone = edor.render_many(["0 edor bang", "0 edor sig 0 100\n200 end"])
    with edor.Session() as s:
        s.statement("edor silent 1")
        s.run(64)
        beside = edor.render_many(["0 edor bang", "0 edor sig 0 100\n200 end"])
    for (a, ai), (b, bi) in zip(alone, beside):
        assert np.array_equal(a.view(np.uint32), b.view(np.uint32)) and ai == bi
