"""Writes the MIDI files of the examples (tenor.mid, choir.mid, cloud.mid)
with mido (Debian: python3-mido), from nothing but this script:

    /usr/bin/python3 examples/make_midi.py [FOLDER]

Each renders through its score: edor render examples/tenor.score --midi examples/tenor.mid
"""

import os
import sys

import mido

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
BEAT = 480  # ticks a quarter note


def save(name, track_lists, tempo_bpm=90):
    f = mido.MidiFile(type=1, ticks_per_beat=BEAT)
    conductor = mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(tempo_bpm), time=0)])
    f.tracks.append(conductor)
    for messages in track_lists:
        # (beat, message) pairs into delta times
        track = mido.MidiTrack()
        now = 0
        for beat, msg in sorted(messages, key=lambda m: m[0]):
            tick = round(beat * BEAT)
            track.append(msg.copy(time=tick - now))
            now = tick
        f.tracks.append(track)
    f.save(os.path.join(folder, name))


def note(beat, length, pitch, velocity=90, channel=0):
    return [(beat, mido.Message("note_on", note=pitch, velocity=velocity, channel=channel)),
            (beat + length, mido.Message("note_off", note=pitch, velocity=0, channel=channel))]


# The tenor: a legato line, the mod wheel taking the vowel from "a" to "o" and back.
melody = [(48, 1), (52, 1), (55, 1.5), (53, 0.5), (52, 1), (50, 1), (48, 2)]
tenor, beat = [], 0.0
for pitch, length in melody:
    tenor += note(beat, length + 0.05, pitch, 70 + 5 * (pitch - 48))  # overlapping: legato
    beat += length
for step in range(33):
    value = round(127 * (1 - abs(step - 16) / 16))
    tenor.append((step * beat / 32, mido.Message("control_change", control=1, value=value)))
save("tenor.mid", [tenor])

# The choir: four-part chords, each part on a channel of its own.
chords = [(48, 55, 64, 72), (50, 57, 65, 74), (47, 55, 62, 71), (48, 55, 64, 72)]
parts = [[], [], [], []]
for i, chord in enumerate(chords):
    for part, pitch in enumerate(chord):
        parts[part] += note(i * 2, 1.9, pitch, 80, channel=part)
save("choir.mid", parts, tempo_bpm=60)

# The cloud: a broken chord on the keyboard, the mod wheel opening the lowpass,
# a pitch bend down at the end.
cloud = []
for i, pitch in enumerate([57, 64, 69, 72, 76, 69, 64, 57]):
    cloud += note(i * 0.5, 1.2, pitch, 60 + 8 * (i % 4))
for step in range(17):
    cloud.append((step * 0.25, mido.Message("control_change", control=1, value=min(127, step * 8))))
for step in range(9):
    cloud.append((4 + step * 0.1, mido.Message("pitchwheel", pitch=-step * 1000)))
save("cloud.mid", [cloud], tempo_bpm=120)
