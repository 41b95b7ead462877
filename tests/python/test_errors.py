# Bad arguments raise clear exceptions and never crash; the session goes on
# after each of them.
import numpy as np
import pytest

import edor
from conftest import same_bits

ok = np.zeros(100, np.float32)

RENDER_CASES = [
    ("score not text", lambda: edor.render(123), TypeError, "score must be"),
    ("unknown instance", lambda: edor.render("0 nobody bang"), ValueError, "<score>:1: .*nobody"),
    ("missing score file", lambda: edor.render("missing.score"), ValueError, "cannot read score"),
    ("rate out of range", lambda: edor.render("0 edor bang", sample_rate=10), ValueError, "1000 to 384000"),
    ("rate not an int", lambda: edor.render("0 edor bang", sample_rate="fast"), TypeError, "sample_rate"),
    ("vector of 0", lambda: edor.render("0 edor bang", vector_size=0), ValueError, "vector_size"),
    ("vector the object cannot read", lambda: edor.render("0 edor bang", vector_size=513), ValueError, "1 to 512"),
    ("seconds of 0", lambda: edor.render("0 edor bang", seconds=0), ValueError, "seconds"),
    ("integer samples", lambda: edor.render("", buffers={"s": np.zeros(10, np.int16)}), TypeError, "scale"),
    ("a list", lambda: edor.render("", buffers={"s": [0.0, 1.0]}), TypeError, "numpy array"),
    ("channels x frames", lambda: edor.render("", buffers={"s": np.zeros((2, 4410), np.float32)}),
     ValueError, "channels x frames"),
    ("three dimensions", lambda: edor.render("", buffers={"s": np.zeros((2, 2, 2), np.float32)}),
     ValueError, "3 dimensions"),
    ("no channels", lambda: edor.render("", buffers={"s": np.zeros((10, 0), np.float32)}), ValueError, "0 channels"),
    ("missing sound file", lambda: edor.render("", buffers={"s": "nofile.wav"}), ValueError,
     "nofile.wav: cannot read sound file"),
    ("a number as a name", lambda: edor.render("", buffers={"1": ok}), ValueError, "not a number"),
    ("a negative rate", lambda: edor.render("", buffers={"s": (ok, -5)}), ValueError, "rate"),
    ("a rate for a file", lambda: edor.render("", buffers={"s": ("x.wav", 100)}), ValueError, "rate is for arrays"),
]


@pytest.mark.parametrize("case", RENDER_CASES, ids=[c[0] for c in RENDER_CASES])
def test_bad_render_arguments_raise(case):
    _, call, kind, says = case
    with pytest.raises(kind, match=says):
        call()
    assert edor.render("0 edor bang")[0].shape[0] > 0  # and the world is free again


# Each acts on a session with instance v (inlet 0 driven) that has run.
SESSION_CASES = [
    ("an atom of no kind", lambda s, v: v.send("set", object()), TypeError, "number or a str"),
    ("a bool atom", lambda s, v: v.send(True), TypeError, "bool"),
    ("a symbol with a space", lambda s, v: v.send("set", "a b"), ValueError, "one word"),
    ("inlet 9", lambda s, v: v.send("bang", inlet=9), ValueError, "0 to 8"),
    ("unknown instance", lambda s, v: s.instance("nobody"), KeyError, "nobody"),
    ("unknown instance in a statement", lambda s, v: s.statement("nobody bang"), ValueError, "nobody"),
    ("not a statement", lambda s, v: s.statement("v"), ValueError, ""),
    ("two statements", lambda s, v: s.statement("v bang\nv bang"), ValueError, "one statement"),
    ("statement not a str", lambda s, v: s.statement(5), TypeError, "str"),
    ("signal inlet 2", lambda s, v: v.signal(2, 1.0), ValueError, "0 and 1"),
    ("undriven inlet", lambda s, v: v.signal(1, 1.0), ValueError, "takes no signal"),
    ("undriven inlet, a curve", lambda s, v: v.signal(1, np.ones(10)), ValueError, "takes no signal"),
    ("curve of two dimensions", lambda s, v: v.signal(0, np.ones((3, 2))), ValueError, "one dimension"),
    ("curve of integers", lambda s, v: v.signal(0, np.ones(3, np.int32)), TypeError, "floats"),
    ("empty curve", lambda s, v: v.signal(0, np.ones(0)), ValueError, "one value or more"),
    ("curve as a list", lambda s, v: v.signal(0, [1.0, 2.0]), TypeError, "numpy array"),
    ("negative ramp", lambda s, v: v.signal(0, 1.0, ms=-1), ValueError, "ms"),
    ("run of nothing", lambda s, v: s.run(), TypeError, "frames or seconds"),
    ("run of both", lambda s, v: s.run(10, seconds=1), TypeError, "frames or seconds"),
    ("negative run", lambda s, v: s.run(-1), ValueError, "0 or more"),
    ("run of a float", lambda s, v: s.run(1.5), TypeError, "int"),
    ("new after the start", lambda s, v: s.new("w"), RuntimeError, "before"),
    ("buffer of bad shape", lambda s, v: s.buffer("b", np.zeros((2, 2, 2), np.float32)), ValueError, "dimensions"),
    ("buffer of a missing file", lambda s, v: s.buffer("b", "gone.wav"), ValueError, "gone.wav"),
    ("free of a bad name", lambda s, v: s.free("a b"), ValueError, "single word"),
    ("a negative time", lambda s, v: s.statement("-5 v bang"), ValueError, ""),
]


def ready_session():
    s = edor.Session()
    v = s.new("v")
    v.send("env", 5, 1, 1, 1, 1)
    v.signal(0, 20.0)
    s.run(64)
    return s, v


@pytest.fixture(scope="module")
def untouched():
    s, _ = ready_session()
    with s:
        return s.run(4410)


@pytest.mark.parametrize("case", SESSION_CASES, ids=[c[0] for c in SESSION_CASES])
def test_bad_session_arguments_raise_and_change_nothing(case, untouched):
    _, call, kind, says = case
    s, v = ready_session()
    with s:
        with pytest.raises(kind, match=says):
            call(s, v)
        assert same_bits(s.run(4410), untouched)


def test_bad_statements_before_the_start_raise_at_once():
    with edor.Session() as s:
        with pytest.raises(ValueError, match="nobody"):
            s.statement("nobody bang")
        with pytest.raises(ValueError, match="exists already"):
            s.new("v")
            s.new("v")
        with pytest.raises(ValueError, match="single word"):
            s.new("sig")
        s.run(64)


def test_a_closed_session_refuses_everything():
    s = edor.Session()
    v = s.new("v")
    s.run(64)
    s.close()
    for call in (lambda: s.run(64), lambda: v.send("bang"), lambda: s.buffer("b", ok)):
        with pytest.raises(RuntimeError, match="closed"):
            call()
    s.close()  # twice is fine
