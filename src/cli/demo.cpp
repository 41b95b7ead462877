/*
 * Writes the demo score as text, one timed line after another. A single writer collects the lines
 * of three sections, voice, wind and sparkle, which overlap in time, so the text is in the order
 * of writing and not of time. Wind and sparkle draw from one shared dice, so the order of the
 * calls and of the draws within them fixes the result. Sparkle also reads the tone buffer that
 * voice defines.
 */
#include "cli/demo.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "cli/session_names.h"
#include "session/score.h"
#include "zuv/zuv.h"

namespace cli {

namespace {

// Formants of a tenor, from the table of formant values in the Csound
// manual (appendix "Formant Values"): centre frequency in Hz, amplitude in
// dB, bandwidth in Hz.
struct formant {
    double hz, db, bw;
};
using vowel = std::array<formant, 5>;

constexpr vowel tenor_a{{{650, 0, 80}, {1080, -6, 90}, {2650, -7, 120}, {2900, -8, 130}, {3250, -22, 140}}};
constexpr vowel tenor_e{{{400, 0, 70}, {1700, -14, 80}, {2600, -12, 100}, {3200, -14, 120}, {3580, -20, 120}}};
constexpr vowel tenor_o{{{400, 0, 40}, {800, -10, 80}, {2600, -12, 100}, {2800, -12, 120}, {3000, -26, 120}}};
constexpr vowel tenor_u{{{350, 0, 40}, {600, -20, 60}, {2700, -17, 100}, {2900, -14, 120}, {3300, -26, 120}}};

// The formant instances read a 1000 Hz sine: transposition = formant / 1000.
constexpr double sine_hz = 1000.0;
constexpr double voice_level = 0.8;  // linear amplitude of the loudest formant

class writer {
public:
    void comment(std::string_view text) { text_ += "# " + std::string(text) + "\n"; }
    void raw(std::string_view text) { text_ += std::string(text) + "\n"; }
    // Times are cut to tenths of a millisecond, which keeps the random steps of the later sections
    // short in the text.
    void at(double ms, std::string_view what) { text_ += shortest(round_ms(ms)) + " " + std::string(what) + "\n"; }
    std::string take() { return std::move(text_); }

private:
    // Adding 0.5 before the cut rounds to the nearest tenth for times from zero up: 5823.47
    // becomes 58235.2, then 58235, then 5823.5.
    static double round_ms(double ms) { return zuv_trunc_int32(ms * 10.0 + 0.5) / 10.0; }
    std::string text_;
};

// Four significant digits: 148.764 is written as 148.8.
std::string num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", v);
    return text;
}

// Always with a point: a float on inlet 0 is a delay, an integer would pick a buffer.
std::string delay_text(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ms);
    return text;
}

// Amplitude decibels, hence the 20: 0 dB gives 1 and -6 dB about 0.501.
double db_to_linear(double db) { return std::pow(10.0, db / 20.0); }

// A small, fixed sequence: the demo is the same every time.
class dice {
public:
    double next() {  // [0, 1)
        // A linear congruential step; the unsigned product wraps modulo 2^32 by definition, so the
        // sequence is the same on each platform.
        state_ = state_ * 1664525u + 1013904223u;
        // The low bits of such a generator vary least, so 8 are dropped; the 24 left are divided
        // by 2^24, which keeps the result below 1.
        return static_cast<double>(state_ >> 8) / 16777216.0;
    }
    double between(double lo, double hi) { return lo + (hi - lo) * next(); }

private:
    std::uint32_t state_ = 20240607u;
};

// Sets all five formant instances at one time; f1 to f5 must be the names voice creates. For
// tenor_a at level 0.8, f2 gets transp 1.08 and an amplitude of 0.8 * 0.501, about 0.401.
void set_vowel(writer& w, double ms, const vowel& v, double level) {
    for (std::size_t k = 0; k < v.size(); ++k) {
        const std::string name = "f" + std::to_string(k + 1);
        const formant& f = v[k];
        w.at(ms, name + " transp " + num(f.hz / sine_hz));
        // 40 ms fogs: 3 ms rise, held to 20 ms, 20 ms fall; the bandwidth shapes the decay.
        w.at(ms, name + " env 40 3 " + num(f.bw) + " 17 20");
        w.at(ms, name + " pan " + num(level * db_to_linear(f.db)) + " 0");
    }
}

// F0 with a 5.5 Hz vibrato of +-1.2 %: straight lines between the extremes.
void sing(writer& w, double from_ms, double to_ms, double hz) {
    // One cycle at 5.5 Hz lasts about 182 ms, so each ramp from one extreme to the other takes 91
    // ms.
    constexpr double half_period = 91.0, depth = 0.012;
    bool up = true;
    // A ramp that would pass to_ms is left out, so none runs into the next note: from 0 to 1300
    // there are 14 ramps, the last ending at 1274. At 147 Hz they alternate between 148.8 and
    // 145.2.
    for (double t = from_ms; t + half_period <= to_ms; t += half_period, up = !up)
        for (int k = 1; k <= 5; ++k)
            w.at(t, "f" + std::to_string(k) + " sig 0 " + num(hz * (up ? 1.0 + depth : 1.0 - depth)) + " 91");
}

void glide(writer& w, double ms, double hz) {
    for (int k = 1; k <= 5; ++k) w.at(ms, "f" + std::to_string(k) + " sig 0 " + num(hz) + " 60");
}

void voice(writer& w) {
    w.comment("A tenor sings a, o, e, u on a small tune: one instance per formant, all");
    w.comment("driven by the same F0 ramps, each reading a 1000 Hz sine at formant / 1000.");
    w.raw("buffer tone sine 1000 500");
    for (int k = 1; k <= 5; ++k) w.raw("new f" + std::to_string(k) + " 2 tone 12");
    struct note {
        double start, end, hz;
        const vowel* v;
    };
    constexpr std::array<note, 4> tune{{{0, 1300, 147, &tenor_a},
                                        {1300, 2600, 165, &tenor_o},
                                        {2600, 3900, 196, &tenor_e},
                                        {3900, 5400, 147, &tenor_u}}};
    // The first note gets its pitch at once, without a ramp, which is why the loop below skips its
    // glide.
    for (int k = 1; k <= 5; ++k) w.at(0, "f" + std::to_string(k) + " sig 0 147");
    for (const note& n : tune) {
        if (n.start > 0) glide(w, n.start, n.hz);
        set_vowel(w, n.start, *n.v, voice_level);
        // Later notes start their vibrato 60 ms in, when the ramp of glide has ended.
        sing(w, n.start + (n.start > 0 ? 60 : 0), n.end, n.hz);
    }
    // A soft start and a fade over the last half second.
    for (int i = 0; i < 5; ++i) set_vowel(w, i * 30.0, tenor_a, voice_level * (i + 1) / 6.0);
    set_vowel(w, 150, tenor_a, voice_level);
    // Levels 0.64, 0.48, 0.32, 0.16 and 0 at 5000 to 5400 ms; the pitch goes to 0 at 5450, after
    // the sound has faded.
    for (int i = 1; i <= 5; ++i) set_vowel(w, 4900 + i * 100.0, tenor_u, voice_level * (5 - i) / 5.0);
    for (int k = 1; k <= 5; ++k) w.at(5450, "f" + std::to_string(k) + " sig 0 0");
}

void wind(writer& w, dice& d) {
    w.comment("Wind: noise grains, their density, colour and place changing; the offset");
    w.comment("signal scans the noise so that no two grains are the same.");
    w.raw("buffer hiss noise 2000");
    w.raw("new wind 2 hiss 40");
    w.at(4600, "wind env 80 1 0 1 1");
    w.at(4600, "wind lp -2");
    w.at(4600, "wind sig 0 15");
    // The ramps join end to end: 4600 + 2500 = 7100, where the next one starts, and 7100 + 2800 =
    // 9900, where the signal is set to 0.
    w.at(4600, "wind sig 0 150 2500");
    w.at(7100, "wind sig 0 25 2800");
    w.at(9900, "wind sig 0 0");
    w.at(4600, "wind sig 1 10");
    // Four triangles of 1400 ms, each 700 ms up and 700 ms down, the last ending at 10200.
    for (int i = 0; i < 4; ++i) {
        w.at(4600 + i * 1400.0, "wind sig 1 1800 700");
        w.at(5300 + i * 1400.0, "wind sig 1 10 700");
    }
    for (double t = 4600; t < 9900; t += 40) {
        const double phase = (t - 4600) / 5300;  // 0 to 1 over the wind
        // Rises over the first 15 % and falls over the last 20 %: phase 0.9 gives 0.5, so an
        // amplitude of 0.175.
        const double fade = phase < 0.15 ? phase / 0.15 : phase > 0.8 ? (1 - phase) / 0.2 : 1.0;
        w.at(t, "wind pan " + num(0.35 * fade) + " " + num(d.between(-1, 1)));
        w.at(t, "wind transp " + num(d.between(0.7, 1.3)));
        w.at(t, "wind lp " + num(-2.0 - 4.5 * phase + d.between(-0.5, 0.5)));
    }
}

void sparkle(writer& w, dice& d) {
    w.comment("A cloud of sine grains on a pentatonic scale, started by bangs with");
    w.comment("delays, scattered from left to right, closing through the lowpass.");
    w.raw("new cloud 2 tone 30");
    w.at(5800, "cloud env 220 4 12 10 30");
    constexpr std::array<double, 5> scale{0.5, 0.5612, 0.6674, 0.7492, 0.8409};  // C D F G A around 500 Hz
    // No step in the loop header: the gap to the next grain is drawn at the end of the body.
    for (double t = 5800; t < 10000;) {
        const double phase = (t - 5800) / 4200;
        const double octave = d.next() < 0.3 ? 2.0 : 1.0;
        // next() stays below 1, so the index runs from 0 to 4 and cannot pass the end of scale.
        w.at(t, "cloud transp " + num(scale[static_cast<std::size_t>(zuv_trunc_int32(d.next() * 5))] * octave));
        w.at(t, "cloud pan " + num(0.5 * (phase < 0.7 ? 1.0 : (1 - phase) / 0.3)) + " " + num(d.between(-1, 1)));
        w.at(t, "cloud lp " + num(-2.0 * phase) + " " + num(4.0 * phase));
        w.at(t, "cloud " + delay_text(d.between(0, 40)));
        // In the second half the gaps stretch by 1.5 to 2 times, thinning the cloud out: at phase
        // 0.75 they are 43.75 to 192.5 ms.
        t += d.between(25, 110) * (phase < 0.5 ? 1.0 : 1.0 + phase);
    }
}

}  // namespace

std::string demo_score() {
    writer w;
    dice d;
    w.comment("edor demo: about ten seconds in two channels.");
    voice(w);
    wind(w, d);
    sparkle(w, d);
    // Later than the last ramp, which ends at 10200.
    w.at(10500, "end");
    return w.take();
}

}  // namespace cli
