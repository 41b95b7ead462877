/*
 * Fills float buffers with generated sounds and reduces a multichannel sound to one channel. Each
 * generator gets a silent buffer of the right size from blank(), then overwrites its samples in
 * place. Samples are interleaved: channel c of frame f sits at f * channels + c. No state outlives
 * a call, so equal arguments give equal sounds.
 */
#include "session/sounds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "zuv/zuv.h"

namespace session {

namespace {

std::int32_t frames_for(double ms, float sample_rate) {
    // A negative length becomes 0 frames; otherwise blank() would cast it to a huge unsigned size.
    return std::max(zuv_trunc_int32(ms * static_cast<double>(sample_rate) / 1000.0), 0);
}

sound blank(double ms, std::int32_t channels, float sample_rate) {
    sound s;
    s.channels = channels;
    s.sample_rate = sample_rate;
    s.samples.assign(static_cast<std::size_t>(frames_for(ms, sample_rate)) * static_cast<std::size_t>(channels),
                     0.0f);
    return s;
}

void spread(sound& s, std::int32_t frame, float value) {
    const std::size_t first = static_cast<std::size_t>(frame) * static_cast<std::size_t>(s.channels);
    std::fill_n(s.samples.begin() + static_cast<std::ptrdiff_t>(first), s.channels, value);
}

}  // namespace

sound make_sine(double hz, double ms, std::int32_t channels, float sample_rate) {
    sound s = blank(ms, channels, sample_rate);
    // Radians per frame: 441 Hz at 44100 gives 2 pi / 100, a period of 100 frames. Multiplying by
    // i, rather than adding step repeatedly, keeps rounding errors from piling up.
    const double step = 2.0 * std::numbers::pi * hz / static_cast<double>(sample_rate);
    for (std::int32_t i = 0; i < s.frames(); ++i) spread(s, i, static_cast<float>(std::sin(step * i)));
    return s;
}

sound make_noise(double ms, std::int32_t channels, float sample_rate) {
    sound s = blank(ms, channels, sample_rate);
    // xorshift32: small, fast, and the same on every platform.
    std::uint32_t state = 0x2545F491u;
    // Draws follow storage order, so the channels of a frame take successive values and differ
    // from one another.
    for (float& x : s.samples) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Maps the 32-bit state onto a range centred on 0: 0x80000000 becomes 0.0.
        x = static_cast<float>(static_cast<double>(state) / 2147483648.0 - 1.0);
    }
    return s;
}

sound make_default_sample(float sample_rate) {
    constexpr double length_s = 1.0, hz = 220.0, rise_s = 0.005, fade_s = 0.05, peak = 0.5;
    constexpr int harmonics = 6;
    sound s = blank(length_s * 1000.0, 1, sample_rate);
    const double sr = static_cast<double>(sample_rate);
    std::vector<double> tone(s.samples.size());
    double loudest = 0.0;
    for (std::size_t i = 0; i < tone.size(); ++i) {
        const double t = static_cast<double>(i) / sr;
        double x = 0.0;
        for (int k = 1; k <= harmonics; ++k)
            x += std::sin(2.0 * std::numbers::pi * hz * k * t) * std::exp(-1.5 * k * t) / (k * k);
        const double left = length_s - t;
        // Raised-cosine rise: gain 0 at t = 0, 0.5 at 2.5 ms, 1 from 5 ms on. The fade below
        // mirrors it over the last 50 ms.
        if (t < rise_s) x *= 0.5 - 0.5 * std::cos(std::numbers::pi * t / rise_s);
        if (left < fade_s) x *= 0.5 - 0.5 * std::cos(std::numbers::pi * std::max(left, 0.0) / fade_s);
        tone[i] = x;
        loudest = std::max(loudest, std::abs(x));
    }
    // Measured after the envelope, so the finished tone peaks at 0.5; an empty or silent one gets
    // scale 0 instead of a division by zero.
    const double scale = loudest > 0.0 ? peak / loudest : 0.0;
    for (std::size_t i = 0; i < tone.size(); ++i) s.samples[i] = static_cast<float>(tone[i] * scale);
    return s;
}

sound picked_channels(sound s, std::int32_t pick, bool mix) {
    // A channel the sound lacks is refused before the sound is read.
    if (s.channels == 1 || (pick == 0 && !mix) || pick > s.channels || pick < 0) return s;
    const std::size_t channels = static_cast<std::size_t>(s.channels);
    const std::size_t frames = s.samples.size() / channels;
    std::vector<float> one(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = s.samples.data() + f * channels;
        // When both are set, mix wins over pick.
        if (!mix) {
            one[f] = frame[pick - 1];
        } else {
            double sum = 0.0;
            for (std::size_t c = 0; c < channels; ++c) sum += frame[c];
            one[f] = static_cast<float>(sum / static_cast<double>(channels));
        }
    }
    // Both fields must change together because frames() divides one by the other: 6 stereo samples
    // become 3 mono ones, still 3 frames.
    s.channels = 1;
    s.samples = std::move(one);
    return s;
}

}  // namespace session
