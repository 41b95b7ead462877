# Writes the command file of a non-real-time scsynth render of the peer load
# with GrainBuf, the SynthDef inside it (SCgf version 2, sent with /d_recv),
# so that no sclang is needed:
#   GrainBuf.ar(1, Impulse.ar(rate), 0.1, src, 0.75, pos, 4, 0, env, 1200) * 0.005
# with pos a Phasor scanning the first 3 s of the source once every 3 s and env
# a 1024-point buffer of 25 ms sine rise, 50 ms at one and 25 ms sine decay.
#   python3 bench/grainbuf_nrt.py SOURCE RATE SECONDS OUT.osc
# then: scsynth -N OUT.osc _ out.wav 44100 WAV int16 -o 1 -z 64
# Against edor's grains: no bandwidth decay (a grain holds its level), the
# envelope read from a buffer, and SuperCollider's own cubic interpolation.
import math
import struct
import sys

SOURCE_BUF, ENV_BUF, ENV_POINTS = 0, 1, 1024
SCALAR, CONTROL, AUDIO = 0, 1, 2
ADD, MUL, FDIV = 0, 2, 4  # BinaryOpUGen's special indices


def pstring(s):
    b = s.encode()
    return struct.pack(">B", len(b)) + b


def synthdef(name):
    """One def: a parameter `rate` (grains per second) and the graph above."""
    constants = []

    def const(value):
        if value not in constants:
            constants.append(value)
        return (-1, constants.index(value))

    ugens = []  # (class, rate, inputs, output rates, special index)

    def ugen(cls, rate, inputs, outputs=1, special=0):
        ugens.append((cls, rate, [i if isinstance(i, tuple) else const(float(i)) for i in inputs],
                      [rate] * outputs, special))
        return (len(ugens) - 1, 0)

    rate = ugen("Control", CONTROL, [])
    trigger = ugen("Impulse", AUDIO, [rate, 0])
    frames = ugen("BufFrames", SCALAR, [SOURCE_BUF])
    step = ugen("BinaryOpUGen", SCALAR, [1, frames], special=FDIV)  # one frame a sample
    end = ugen("BinaryOpUGen", SCALAR, [3 * 44100, frames], special=FDIV)
    pos = ugen("Phasor", AUDIO, [0, step, 0, end, 0])
    grains = ugen("GrainBuf", AUDIO, [trigger, 0.1, SOURCE_BUF, 0.75, pos, 4, 0, ENV_BUF, 1200])
    out = ugen("BinaryOpUGen", AUDIO, [grains, 0.005], special=MUL)
    ugen("Out", AUDIO, [0, out], outputs=0)

    b = pstring(name)
    b += struct.pack(">i", len(constants)) + b"".join(struct.pack(">f", c) for c in constants)
    b += struct.pack(">i", 1) + struct.pack(">f", 1000.0)  # one parameter and its default
    b += struct.pack(">i", 1) + pstring("rate") + struct.pack(">i", 0)
    b += struct.pack(">i", len(ugens))
    for cls, r, inputs, outputs, special in ugens:
        b += pstring(cls) + struct.pack(">biih", r, len(inputs), len(outputs), special)
        b += b"".join(struct.pack(">ii", u, i) for u, i in inputs)
        b += b"".join(struct.pack(">b", o) for o in outputs)
    b += struct.pack(">h", 0)  # no variants
    return b"SCgf" + struct.pack(">ih", 2, 1) + b


def osc_pad(b):
    return b + b"\0" * (4 - len(b) % 4)


def osc_message(address, *args):
    tags, data = ",", b""
    for a in args:
        if isinstance(a, int):
            tags, data = tags + "i", data + struct.pack(">i", a)
        elif isinstance(a, float):
            tags, data = tags + "f", data + struct.pack(">f", a)
        elif isinstance(a, str):
            tags, data = tags + "s", data + osc_pad(a.encode())
        else:
            blob = bytes(a)
            tags, data = tags + "b", data + struct.pack(">i", len(blob)) + blob + b"\0" * (-len(blob) % 4)
    return osc_pad(address.encode()) + osc_pad(tags.encode()) + data


def bundle(seconds, *messages):
    """A score entry: the bundle's size, then the bundle (its time tag counts from the start)."""
    b = b"#bundle\0" + struct.pack(">Q", int(seconds * 2**32))
    b += b"".join(struct.pack(">i", len(m)) + m for m in messages)
    return struct.pack(">i", len(b)) + b


def envelope():
    rise = ENV_POINTS // 4  # 25 ms of 100
    def at(i):
        if i < rise:
            return 0.5 - 0.5 * math.cos(math.pi * i / rise)
        if i >= ENV_POINTS - rise:
            return 0.5 - 0.5 * math.cos(math.pi * (ENV_POINTS - 1 - i) / rise)
        return 1.0
    return [at(i) for i in range(ENV_POINTS)]


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: grainbuf_nrt.py SOURCE RATE SECONDS OUT.osc")
    source, rate, seconds, path = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    # Without real time, scsynth finishes a bundle's loads before the next bundle.
    score = bundle(0, osc_message("/d_recv", synthdef("grains")))
    score += bundle(0, osc_message("/b_allocRead", SOURCE_BUF, source))
    score += bundle(0, osc_message("/b_alloc", ENV_BUF, ENV_POINTS, 1))
    score += bundle(0, osc_message("/b_setn", ENV_BUF, 0, ENV_POINTS, *envelope()))
    score += bundle(0, osc_message("/s_new", "grains", 1000, 0, 0, "rate", rate))
    score += bundle(seconds, osc_message("/c_set", 0, 0))  # the end of the render
    with open(path, "wb") as f:
        f.write(score)


if __name__ == "__main__":
    main()
