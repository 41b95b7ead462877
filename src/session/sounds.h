// Sounds held in memory: read from files or made here, loaded into buffer~.
#pragma once

#include <cstdint>
#include <vector>

namespace session {

struct sound {
    std::int32_t channels = 1;     // channels per frame, >= 1
    float sample_rate = 44100.0f;  // Hz, > 0
    std::vector<float> samples;    // frames, channels interleaved

    std::int32_t frames() const { return static_cast<std::int32_t>(samples.size() / channels); }
};

// Longest built-in sound: ten minutes, so a typo in MS cannot eat the memory.
inline constexpr double longest_builtin_ms = 600000.0;

// A sine of `hz` Hz starting at phase 0, amplitude 1, `ms` ms long, the same
// in every channel, made at `sample_rate`.
sound make_sine(double hz, double ms, std::int32_t channels, float sample_rate);

// White noise, uniform in [-1, 1), `ms` ms long. The seed is fixed, so every
// render is the same; each channel gets its own stretch of the sequence.
sound make_noise(double ms, std::int32_t channels, float sample_rate);

// One channel of `s`: channel `pick` (1-based) when it is not 0, the mean of
// every channel when `mix`; `s` as it is otherwise (and for a mono sound).
sound picked_channels(sound s, std::int32_t pick, bool mix);

// What `sample1` holds when the score loads nothing there: one second of a
// soft plucked tone on A3 (220 Hz), six harmonics falling off as 1/k^2 and
// dying away faster the higher they are, a 5 ms rise and a 50 ms fade, peak
// 0.5. Played by a single bang it is a note; read by short fogs at a
// transposition it is a mellow grain.
sound make_default_sample(float sample_rate);

}  // namespace session
