"""edor: the granular (FOF/FOG) synthesiser dir.edor~ from Python.

Scores in, numpy arrays out, the same samples as ``edor render``::

    import edor
    samples, info = edor.render("0 edor bang")      # frames x channels, float32

or a program in place of a score::

    s = edor.Session(44100, 64)
    v = s.new("v", 2)                                # two outputs
    v.send("env", 100, 1, 80, 2, 1)
    v.signal(0, 8.0)                                 # F0: eight fogs a second
    out = s.run(seconds=2.0)

Each Session and each render is an engine of its own: any number may be open
at once, and threads may render at the same time (rendering lets go of the
GIL). docs/python.md is the guide; docs/score.md and docs/reference.md tell
the statements and messages.
"""

import math
import numbers
import os
import re
import threading
from collections import namedtuple

from . import _core

__all__ = ["render", "render_many", "Session", "Instance", "Fogs", "read_sound", "write_sound", "__version__"]

__version__ = _core.__version__

Fogs = namedtuple("Fogs", "in_use started")
Fogs.__doc__ = "An instance's fogs: in use now (sounding or waiting), and started so far."

_RESERVED = {"new", "buffer", "free", "end", "sig"}
_TIME = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")


def _word(kind, name):
    """A name of an instance or buffer, as the score's grammar takes it."""
    if not isinstance(name, str):
        raise TypeError(f"{kind} name must be a str, not {type(name).__name__}")
    if not name or any(c.isspace() for c in name) or any(c in name for c in "#;:") or name in _RESERVED:
        raise ValueError(f"{kind} name {name!r}: a single word, not one of {sorted(_RESERVED)}")
    try:
        float(name)
    except ValueError:
        return name
    raise ValueError(f"{kind} name {name!r}: a word, not a number")


def _atom(x):
    """One token of a message, typed as the score types it."""
    if isinstance(x, bool):
        raise TypeError(f"message atom {x!r}: a bool is no atom; give 0 or 1")
    if isinstance(x, numbers.Integral):
        return str(int(x))
    if isinstance(x, numbers.Real):
        v = float(x)
        if math.isnan(v):
            raise ValueError("message atom nan: the score's numbers cannot say NaN")
        if math.isinf(v):
            return "1e39" if v > 0 else "-1e39"  # beyond single precision: infinity
        text = repr(v)
        return text if any(c in text for c in ".en") else text + ".0"
    if isinstance(x, str):
        if not x or any(c.isspace() for c in x) or any(c in x for c in "#;"):
            raise ValueError(f"message atom {x!r}: a symbol is one word without '#' or ';'")
        return x
    raise TypeError(f"message atom {x!r}: a number or a str, not {type(x).__name__}")


def _score_text(score):
    """(text, file name) of a score given as text or as a path."""
    if isinstance(score, os.PathLike) or (
        isinstance(score, str)
        and "\n" not in score
        and (os.path.isfile(score) or (score.endswith(".score") and not any(c.isspace() for c in score)))
    ):
        path = os.fspath(score)
        try:
            with open(path, encoding="utf-8") as f:
                return f.read(), path
        except OSError as e:
            raise ValueError(f"{path}: cannot read score: {e.strerror}") from None
    if isinstance(score, str):
        return score, "<score>"
    raise TypeError(f"score must be a score's text or a path, not {type(score).__name__}")


def _midi_path(midi):
    """A MIDI file's path as the engine takes it ("" for none)."""
    if midi is None:
        return ""
    if not isinstance(midi, (str, os.PathLike)):
        raise TypeError(f"midi must be a path to a MIDI file, not {type(midi).__name__}")
    return os.fspath(midi)


def _positive_int(what, x, low, high):
    if isinstance(x, bool) or not isinstance(x, numbers.Integral):
        raise TypeError(f"{what} must be an int, not {type(x).__name__}")
    if not low <= int(x) <= high:
        raise ValueError(f"{what} {x}: must be {low} to {high}")
    return int(x)


def _whole_rate(what, x):
    """A sample rate in Hz: an int, or a float with a whole value (as read_sound gives)."""
    if isinstance(x, numbers.Real) and not isinstance(x, (bool, numbers.Integral)) and float(x).is_integer():
        x = int(x)
    return _positive_int(what, x, 1000, 384000)


def _squeezed(samples, squeeze):
    return samples.reshape(-1) if squeeze and samples.ndim == 2 and samples.shape[1] == 1 else samples


def _rate(rate, default):
    if rate is None:
        return float(default)
    if isinstance(rate, bool) or not isinstance(rate, numbers.Real):
        raise TypeError(f"rate must be a number of Hz, not {type(rate).__name__}")
    return float(rate)


def _source(source, rate, default_rate):
    """A buffer's source: a held sound for an array, a path for a file."""
    if isinstance(source, (str, os.PathLike)):
        if rate is not None:
            raise ValueError("rate is for arrays: a sound file has its own")
        path = os.fspath(source)
        _core.probe_sound(path)
        return path
    return _core.Sound(source, _rate(rate, default_rate))


def read_sound(path, squeeze=False):
    """Reads a sound file (any format libsndfile reads, every channel).

    Returns (samples, rate): samples is a frames x channels float32 array
    (squeeze=True: a mono file comes back 1-D); rate an int for a whole
    number of Hz (a float otherwise).
    """
    samples, rate = _core.read_sound(os.fspath(path))
    return _squeezed(samples, squeeze), int(rate) if float(rate).is_integer() else rate


def write_sound(path, samples, sample_rate, format="float", to_disk=True):
    """Writes samples (frames x channels, or 1-D for mono) to a sound file.

    The file format follows the extension (wav, aiff, flac, ...); format is
    "float" (32-bit, the default), "pcm24" or "pcm16". The file is written
    under a temporary name and renamed when complete; to_disk=False does
    not wait for the disk (for many files in a row). NaN or infinite
    samples are refused (ValueError): np.nan_to_num mends them.
    """
    if isinstance(sample_rate, float) and sample_rate.is_integer():
        sample_rate = int(sample_rate)
    _core.write_sound(os.fspath(path), samples, _positive_int("sample_rate", sample_rate, 1, 10**9), format,
                      bool(to_disk))


def render(score, sample_rate=44100, vector_size=64, buffers=None, seconds=None, squeeze=False, midi=None):
    """Renders a score to an array, as ``edor render`` does, to the bit.

    score: the score's text, or a path to a score file (a str naming an
    existing file, or ending in ".score", or a pathlib.Path).
    buffers: {name: source} (or a list of (name, source) pairs), loaded at
    time 0 after the score's own buffers (as ``--buffer``): a source is a
    file path, a numpy array (frames x channels, or 1-D for mono; float32 or
    float64; finite) at sample_rate, or (array, rate).
    seconds: the length, as ``--seconds``; default: from the score.
    squeeze: a one-channel result comes back 1-D.
    midi: a Standard MIDI File (a path) played through the score's ``midi``
    lines, as ``--midi`` (docs/midi.md).

    Returns (samples, info): samples is a frames x channels float32 array;
    info a dict of sample_rate, channels, frames, seconds, peak (largest
    finite absolute sample), fogs_started, cut_at_bound (the fogs never
    ended and the render stopped 60 s after the last statement), outlets
    (a list of (time_ms, instance, value)) and console (the objects' lines).

    A bad score, file or argument raises ValueError (or TypeError) and
    renders nothing.
    """
    text, file = _score_text(score)
    sample_rate, vector_size, seconds, listed = _render_settings(sample_rate, vector_size, buffers, seconds)
    midi = _midi_path(midi)
    samples, info = _render_claimed(text, file, sample_rate, vector_size, seconds, listed, midi)
    return _squeezed(samples, squeeze), info


def _render_settings(sample_rate, vector_size, buffers, seconds):
    """render()'s arguments checked: (sample_rate, vector_size, seconds, buffers as held sources)."""
    sample_rate = _whole_rate("sample_rate", sample_rate)
    vector_size = _positive_int("vector_size", vector_size, 1, 512)
    if seconds is not None:
        if isinstance(seconds, bool) or not isinstance(seconds, numbers.Real):
            raise TypeError(f"seconds must be a number, not {type(seconds).__name__}")
        if not float(seconds) > 0 or math.isinf(float(seconds)):
            raise ValueError(f"seconds {seconds}: must be above 0 and finite")
        seconds = float(seconds)
    if buffers is None:
        pairs = []
    elif isinstance(buffers, dict):
        pairs = list(buffers.items())
    elif isinstance(buffers, (list, tuple)):
        pairs = []
        for entry in buffers:
            if not isinstance(entry, (list, tuple)) or len(entry) not in (2, 3):
                raise ValueError(f"buffers: each entry is (name, source) or (name, array, rate), not {entry!r:.60}")
            pairs.append((entry[0], tuple(entry[1:]) if len(entry) == 3 else entry[1]))
    else:
        raise TypeError(f"buffers must be a dict {{name: source}} or a list of (name, source), "
                        f"not {type(buffers).__name__}")
    listed = []
    for name, source in pairs:
        rate = None
        if isinstance(source, tuple):
            if len(source) != 2:
                raise ValueError(f"buffer {name!r}: give an array, a path or (array, rate)")
            source, rate = source
        listed.append((_word("buffer", name), _source(source, rate, sample_rate)))
    return sample_rate, vector_size, seconds, listed


def _render_claimed(text, file, sample_rate, vector_size, seconds, listed, midi=""):
    """One render, its arguments checked."""
    engine = _core.Engine(text, file, sample_rate, vector_size, seconds, False, listed, midi)
    try:
        samples = engine.process_all()
        fogs = engine.fogs()
        info = {
            "sample_rate": sample_rate,
            "channels": engine.channels,
            "frames": samples.shape[0],
            "seconds": samples.shape[0] / sample_rate,
            "peak": _peak(samples),
            "fogs_started": fogs[1],
            "cut_at_bound": engine.cut_at_bound,
            "outlets": engine.take_outlets(),
            "console": engine.take_console(),
        }
    finally:
        engine.close()
    return samples, info


def _peak(samples):
    return float(_core.peak(samples))


class Instance:
    """An instance of dir.edor~ in a Session; made by Session.new."""

    def __init__(self, session, name):
        self._session = session
        self.name = name

    def __repr__(self):
        return f"<edor.Instance {self.name!r}>"

    def send(self, selector, *args, inlet=0):
        """Sends a message to an inlet (0 to 8), as a score line would.

        selector is the message's first word ("env", "bang", "set") or a
        number; args are numbers and words. Python ints are integers and
        floats are floats: send(12.5) is a delay, send(3) a buffer number.
        send(0.5, 1, 0, 0) is a list. Lands before the next vector.
        """
        if isinstance(inlet, bool) or not isinstance(inlet, numbers.Integral):
            raise TypeError(f"inlet must be an int, not {type(inlet).__name__}")
        if not 0 <= inlet <= 8:
            raise ValueError(f"inlet {inlet}: inlets are 0 to 8")
        tokens = " ".join(_atom(a) for a in (selector, *args))
        self._session.statement(f"{self.name} {int(inlet)}: {tokens}")

    def signal(self, inlet, value, ms=0):
        """Drives signal inlet 0 (F0 in Hz) or 1 (offset in ms).

        value is a number, reached in a straight line over ms milliseconds
        (0: at once), or a 1-D float array of one value per sample: any
        control curve, exact to the sample, from the next sample computed on
        (after what run() returned when runs are whole vectors; else from the
        start of the next vector). A curve must cover every frame of the runs
        that follow it: a run that would go past its end raises ValueError
        (give a longer curve, or a value to hold).

        An inlet takes signals only if it had one before the first run (as a
        score connects the inlets it has "sig" statements for).
        """
        if isinstance(inlet, bool) or not isinstance(inlet, numbers.Integral) or inlet not in (0, 1):
            raise ValueError(f"inlet {inlet!r}: only inlets 0 and 1 take a signal")
        if isinstance(value, bool):
            raise TypeError("a signal value must be a number or a numpy array, not a bool")
        if isinstance(value, numbers.Real):
            if isinstance(ms, bool) or not isinstance(ms, numbers.Real) or not float(ms) >= 0:
                raise ValueError(f"ms {ms!r}: a number of milliseconds, 0 or more")
            self._session._signal(self.name, int(inlet), _atom(float(value)), _atom(float(ms)))
        else:
            if ms != 0:
                raise ValueError("ms is for a value: a curve has one value per sample")
            self._session._curve(self.name, int(inlet), value)

    @property
    def fogs(self):
        """Fogs(in_use, started): fogs sounding or waiting now, started so far.

        Fogs the F0 phasor starts and ends within one vector are not counted.
        """
        return self._session._fogs(self.name)


class Session:
    """An engine driven by a program: instances, buffers, messages, signals.

    Session(sample_rate=44100, vector_size=64). Instances (new) are made
    and the buffers given so far loaded at the first run; then the DSP starts.
    Everything sent lands before the next vector, as a score statement at
    that time would: a program and its score give the same samples.

    outlets: a list of (time_ms, instance, value) the integer outlets sent;
    console: the objects' console lines (what an object rejects is said
    there, as in a render). Both grow after each call; clear them at will.

    Each Session is an engine of its own, beside any others and renders;
    close() or a with block ends it. A Session may be used from several
    threads: its calls take turns.
    """

    def __init__(self, sample_rate=44100, vector_size=64):
        self.sample_rate = _whole_rate("sample_rate", sample_rate)
        self.vector_size = _positive_int("vector_size", vector_size, 1, 512)
        self._lock = threading.RLock()
        self._open = True
        self._engine = None
        self._instances = {}
        self._news = []       # "new" lines
        self._prelude = []    # timed lines before the first run
        self._buffers = []    # (name, source) loaded at time 0
        self._driven = set()  # (instance, inlet) with a signal before the first run
        self._pending_curves = {}  # (instance, inlet) -> curve given before the first run
        self._curve_ends = {}      # (instance, inlet) -> the sample after its curve
        self.outlets = []
        self.console = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_open", False):
            try:
                self.close()
            except Exception:
                pass

    def close(self):
        """Ends the engine and frees what it holds."""
        with self._lock:
            if not self._open:
                return
            self._open = False
            if self._engine is not None:
                self._drain()
                self._engine.close()
                self._engine = None

    # -- what the session holds

    def new(self, name, *args):
        """Makes an instance of dir.edor~ with creation arguments args
        (see docs/reference.md: outputs, buffer name, fogs, ...). Only before
        the first run. Returns its Instance."""
        with self._lock:
            self._check_open()
            name = _word("instance", name)
            if self._engine is not None:
                raise RuntimeError("instances are made at the first run: new() must come before it")
            if name in self._instances:
                raise ValueError(f"instance {name!r} exists already")
            line = " ".join(["new", name] + [_atom(a) for a in args])
            self._check_lines([line])
            self._news.append(line)
            self._instances[name] = Instance(self, name)
            return self._instances[name]

    def instance(self, name):
        """The Instance called name; "edor" is there when new() was never called."""
        with self._lock:
            if name in self._instances:
                return self._instances[name]
            if name == "edor" and not self._news:
                return Instance(self, name)
            raise KeyError(f"no instance is called {name!r}")

    def buffer(self, name, source, rate=None):
        """Loads buffer~ name from a sound file path, or from a numpy array
        (frames x channels, or 1-D for mono; float32 or float64) at rate Hz
        (default: the session's). Before the first run it is there from the
        start; later it lands before the next vector."""
        with self._lock:
            self._check_open()
            name = _word("buffer", name)
            held = _source(source, rate, self.sample_rate)
            if self._engine is None:
                self._buffers.append((name, held))
            else:
                self._engine.send_sound(name, held)

    def free(self, name):
        """Deletes buffer~ name (before the next vector)."""
        self.statement(f"free {_word('buffer', name)}")

    # -- statements, signals and running

    def statement(self, line):
        """A line of the score's grammar: "v env 100 1 80 2 1",
        "250 v env 100 1 80 2 1" (at 250 ms from the start; a time already
        past lands before the next vector), "v sig 0 8 100",
        "buffer s2 sine 440 100", "free s2", "end". A bad line raises
        ValueError and changes nothing."""
        if not isinstance(line, str):
            raise TypeError(f"a statement is a str, not {type(line).__name__}")
        with self._lock:
            self._check_open()
            words = line.split()
            if words and words[0] == "new":
                if len(words) < 2:
                    raise ValueError("new NAME [ARGS...]: a name is missing")
                self.new(words[1], *words[2:])
                return
            time_ms = float(words[0]) if words and _TIME.fullmatch(words[0]) else None
            if self._engine is None:
                timed = line if time_ms is not None else ("" if words and words[0] == "buffer" else "0 ") + line
                self._check_lines([timed])
                self._prelude.append(timed)
                at = 0 if time_ms is None else 1
                if len(words) > at + 2 and words[at + 1] == "sig":
                    self._driven.add((words[at], words[at + 2]))
                return
            if time_ms is not None:
                rest = line.split(None, 1)[1] if len(words) > 1 else ""
                if not time_ms >= 0 or math.isinf(time_ms):
                    raise ValueError(f"time {words[0]}: must be 0 or more ms")
                self._engine.send(rest, math.floor(time_ms * self.sample_rate / 1000.0))
            else:
                self._engine.send(line)
            self._drain()

    def run(self, frames=None, seconds=None, squeeze=False):
        """Runs the engine for frames frames (or seconds, rounded down to
        frames) and returns them: a frames x channels float32 array. Fewer
        only once the session has ended (an "end" statement); squeeze=True:
        1-D when there is one channel. The GIL is let go meanwhile; Ctrl-C
        stops it within a fraction of a second (the frames computed so far
        are lost)."""
        with self._lock:
            self._check_open()
            if (frames is None) == (seconds is None):
                raise TypeError("run() takes frames or seconds=, one of them")
            if seconds is not None:
                if isinstance(seconds, bool) or not isinstance(seconds, numbers.Real):
                    raise TypeError(f"seconds must be a number, not {type(seconds).__name__}")
                if not float(seconds) >= 0 or math.isinf(float(seconds)):
                    raise ValueError(f"seconds {seconds}: must be 0 or more")
                frames = math.floor(float(seconds) * self.sample_rate)
            elif isinstance(frames, bool) or not isinstance(frames, numbers.Integral):
                raise TypeError(f"frames must be an int, not {type(frames).__name__}")
            elif frames < 0:
                raise ValueError(f"frames {frames}: must be 0 or more")
            self.start()
            end = self._engine.samples + int(frames)
            for (name, inlet), until in self._curve_ends.items():
                if until < end:
                    raise ValueError(
                        f"the signal curve into inlet {inlet} of {name} ends at sample {until}; this run "
                        f"asks for samples up to {end}: give a longer curve, or a value to hold"
                    )
            try:
                return _squeezed(self._engine.process(int(frames)), squeeze)
            finally:
                self._drain()

    def start(self):
        """Makes the instances, loads the buffers and starts the DSP; the
        first run() does it when it has not been done."""
        with self._lock:
            self._check_open()
            if self._engine is not None:
                return
            text = "\n".join(self._news + self._prelude + [""])
            self._engine = _core.Engine(text, "<session>", self.sample_rate, self.vector_size, None, True,
                                        self._buffers)
            if not self._news:
                self._instances.setdefault("edor", Instance(self, "edor"))
            for (name, inlet), values in self._pending_curves.items():
                self._send_curve(name, inlet, values)
            self._pending_curves.clear()
            self._drain()

    @property
    def time(self):
        """Seconds handed out by run() so far."""
        with self._lock:
            return 0.0 if self._engine is None else self._engine.samples / self.sample_rate

    @property
    def channels(self):
        """Channels of run()'s arrays (the widest instance's outputs); None before the start."""
        with self._lock:
            return None if self._engine is None else self._engine.channels

    @property
    def finished(self):
        """No frame will come any more (after an "end")."""
        with self._lock:
            return self._engine is not None and self._engine.finished

    # -- the Instance's side

    def _signal(self, name, inlet, value, ms):
        with self._lock:
            self._check_instance(name)
            if self._engine is None:
                self._pending_curves.pop((name, inlet), None)
            else:
                self._check_driven(name, inlet)
            self.statement(f"{name} sig {inlet} {value} {ms}")
            self._curve_ends.pop((name, inlet), None)

    def _curve(self, name, inlet, values):
        with self._lock:
            self._check_open()
            self._check_instance(name)
            if self._engine is None:
                values = _core.curve(values)  # checked and copied now
                if (name, str(inlet)) not in self._driven:
                    self.statement(f"{name} sig {inlet} 0")
                self._pending_curves[(name, inlet)] = values
            else:
                self._check_driven(name, inlet)
                self._send_curve(name, inlet, values)

    def _send_curve(self, name, inlet, values):
        start = self._engine.send_curve(name, inlet, values)
        self._curve_ends[(name, inlet)] = start + len(values)

    def _fogs(self, name):
        with self._lock:
            self._check_instance(name)
            if self._engine is None:
                return Fogs(0, 0)
            f = self._engine.fogs(name)
            return Fogs(*f) if f is not None else Fogs(0, 0)

    def _check_instance(self, name):
        if name not in self._instances and not (name == "edor" and not self._news):
            raise KeyError(f"no instance is called {name!r}")

    def _check_driven(self, name, inlet):
        if (name, str(inlet)) not in self._driven:
            raise ValueError(
                f"inlet {inlet} of {name} takes no signal: give it a signal before the first run, "
                "as a score's \"sig\" statement connects it"
            )

    def _check_open(self):
        if not self._open:
            raise RuntimeError("this Session is closed")

    def _check_lines(self, lines):
        errors = _core.check_score("\n".join(self._news + lines + [""]), "<session>")
        if errors:
            raise ValueError("\n".join(e.replace("<session>:", "", 1).split(": ", 1)[-1] for e in errors))

    def _drain(self):
        if self._engine is not None:
            self.outlets.extend(self._engine.take_outlets())
            self.console.extend(self._engine.take_console())


from .many import render_many  # noqa: E402  (it uses what is above)
