"""A granular cloud from a program: per-grain random offsets, transpositions
and places from a seeded generator, so every run gives the same sound.

    PYTHONPATH=build/python /usr/bin/python3 examples/cloud.py [OUT.wav]

writes cloud.wav (6 s, stereo) and, when matplotlib is installed, cloud.png
(the waveform and a spectrogram). Change SEED for another cloud.
"""

import sys

import numpy as np

import edor

SEED = 7
SR = 44100
SECONDS = 6.0
SCALE = [1.0, 9 / 8, 5 / 4, 3 / 2, 5 / 3, 2.0]  # transpositions: a major pentatonic and the octave

out = sys.argv[1] if len(sys.argv) > 1 else "cloud.wav"
rng = np.random.default_rng(SEED)

# The grains' source: two seconds of a bell-like tone made here, with
# partials that fade at their own rates, so each offset reads another colour.
t = np.arange(2 * SR) / SR
partials = [(220.0, 1.0, 1.5), (552.0, 0.5, 3.0), (1030.0, 0.3, 5.0), (1610.0, 0.2, 8.0)]
tone = sum(a * np.exp(-d * t) * np.sin(2 * np.pi * f * t) for f, a, d in partials)
tone = (0.4 * tone / np.max(np.abs(tone))).astype(np.float32)

with edor.Session(SR, 64) as session:
    session.buffer("bell", tone)
    cloud = session.new("cloud", 2, "bell", 40)  # two outputs, 40 fogs
    pieces = []
    while session.time < SECONDS:
        # Denser in the middle of the piece, sparse at its ends.
        density = 8 + 60 * np.sin(np.pi * session.time / SECONDS) ** 2  # grains a second
        length_ms = rng.uniform(30, 120)
        cloud.send("env", length_ms, 1, rng.uniform(0, 20), 1, 2)
        cloud.send(rng.uniform(0, 1500), inlet=1)  # where in the tone the grain reads, ms
        cloud.send("transp", SCALE[rng.integers(len(SCALE))] * rng.choice([0.5, 1.0]))
        cloud.send("pan", 0.5, rng.uniform(-1, 1))
        cloud.send("bang")
        pieces.append(session.run(max(1, int(rng.exponential(SR / density)))))
    pieces.append(session.run(seconds=0.2))  # the last grains' tails
    samples = np.concatenate(pieces)
    started = cloud.fogs.started
    lines = session.console

edor.write_sound(out, samples, SR)
print(f"{out}: {samples.shape[0] / SR:.2f} s, {samples.shape[1]} channels, {started} grains, "
      f"peak {np.max(np.abs(samples)):.3f}")
for line in lines:
    print(line)

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    print("(matplotlib is not installed: no plot)")
else:
    fig, (wave, spectrogram) = plt.subplots(2, 1, figsize=(10, 6), sharex=True)
    time = np.arange(samples.shape[0]) / SR
    wave.plot(time, samples[:, 0], lw=0.3, label="left")
    wave.plot(time, samples[:, 1], lw=0.3, label="right", alpha=0.7)
    wave.legend(loc="upper right")
    spectrogram.specgram(samples.mean(axis=1), NFFT=1024, Fs=SR, noverlap=768, cmap="magma")
    spectrogram.set_ylim(0, 5000)
    spectrogram.set_xlabel("s")
    spectrogram.set_ylabel("Hz")
    png = out.rsplit(".", 1)[0] + ".png"
    fig.savefig(png, dpi=100)
    print(f"{png}: waveform and spectrogram")
