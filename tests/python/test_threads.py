# Engines side by side in a process; renders let go of the GIL; a session
# shared by threads is safe.
import sys
import threading
import time

import numpy as np
import pytest

import edor

LONG = "0 edor env 30 1 1 1 1\n0 edor sig 0 200\n20000 end\n"


def test_engines_open_at_once():
    with edor.Session() as s, edor.Session() as t:
        s.statement("edor env 30 1 1 1 1")
        s.statement("edor sig 0 200")
        a = s.run(4410)
        alone = edor.render("0 edor env 30 1 1 1 1\n0 edor sig 0 200\n100 end\n")[0]
        t.statement("edor bang")
        t.run(64)
        assert same_bits(a, alone[:4410])
    s = edor.Session()
    del s  # dropping the last reference closes it too
    edor.render("0 edor bang")


def same_bits(a, b):
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


def test_threads_render_at_once_each_as_alone():
    # Same buffer names, other sounds: each engine binds its own.
    scores = [
        f"buffer s sine {f0} 300\nnew v 2 s\n0 v env 20 1 1 1 1\n0 v sig 0 {rate}\n"
        f"0 v maxfogs 3\n400 v transp 1.5\n1500 end\n"
        for f0, rate in ((220, 90), (330, 250), (440, 40), (550, 300))
    ]
    alone = [edor.render(text) for text in scores]
    for _ in range(2):
        got = [None] * len(scores)

        def work(i):
            got[i] = edor.render(scores[i])

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(scores))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for (samples, info), (want, want_info) in zip(got, alone):
            assert same_bits(samples, want)
            assert info["console"] == want_info["console"] and info["outlets"] == want_info["outlets"]
    assert not same_bits(alone[0][0], alone[1][0])


@pytest.fixture
def no_preemption():
    # With a switch interval this long, a thread that holds the GIL keeps it
    # until it lets go of it itself: others run only while it waits.
    old = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    yield
    sys.setswitchinterval(old)


def counted_while(work):
    """How far a counting thread got while work() ran in this thread."""
    count = [0]
    stop = threading.Event()

    def counter():
        while not stop.is_set():
            count[0] += 1
            time.sleep(0)  # lets go of the GIL each turn

    t = threading.Thread(target=counter)
    t.start()
    try:
        while count[0] == 0:
            time.sleep(0.001)
        before = count[0]
        work()
        return count[0] - before
    finally:
        stop.set()
        t.join()


def test_rendering_lets_other_threads_run(no_preemption):
    # The engine's own calls, made ready first, so that only the rendering
    # itself is counted: without letting go of the GIL it counts 0.
    from edor import _core

    with edor.Session() as s:
        s.statement("edor env 30 1 1 1 1")
        s.statement("edor sig 0 200")
        s.start()
        assert counted_while(lambda: s._engine.process(20 * 44100)) > 0
    engine = _core.Engine(LONG, "<score>", 44100, 64, None, False, [])
    try:
        assert counted_while(engine.process_all) > 0
    finally:
        engine.close()


def test_a_session_used_from_two_threads_takes_turns():
    def program(runs):
        with edor.Session() as s:
            v = s.new("v", 2)
            v.send("env", 10, 1, 1, 1, 1)
            v.signal(0, 100.0)
            s.run(64)
            errors = []

            def worker(seed):
                try:
                    rng = np.random.default_rng(seed)
                    for _ in range(runs):
                        v.send("transp", float(rng.uniform(0.5, 2.0)))
                        v.signal(0, float(rng.uniform(50.0, 150.0)), ms=5)
                        assert s.run(640).shape == (640, 2)
                        s.buffer(f"b{seed}", np.zeros(64, np.float32))
                        v.fogs
                except Exception as e:  # noqa: BLE001 (reported below)
                    errors.append(e)

            threads = [threading.Thread(target=worker, args=(i,)) for i in range(2)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            return errors, s.time

    errors, time = program(100)
    assert errors == []
    assert time == (64 + 2 * 100 * 640) / 44100


@pytest.mark.parametrize("call", ["edor.render(LONG)", "s = edor.Session(); s.statement('edor env 30 1 1 1 1'); "
                                  "s.statement('edor sig 0 200'); s.run(seconds=3600)"])
def test_ctrl_c_stops_a_render(call):
    # An hour of fogs takes minutes to render: interrupted, the child says
    # so long before that, and renders again afterwards.
    import os
    import signal
    import subprocess

    long = LONG.replace("20000 end", "3600000 end")
    child = subprocess.Popen(
        [sys.executable, "-c",
         f"import edor\nLONG = {long!r}\nprint('go', flush=True)\ntry:\n    {call}\n    print('finished')\n"
         "except KeyboardInterrupt:\n    print('interrupted')\n"
         "if 's' in globals():\n    s.close()\n"
         "print(edor.render('0 edor bang')[0].shape[0] > 0)\n"],
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "go\n"
    time.sleep(0.3)
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=120)
    assert out.split() == ["interrupted", "True"]
