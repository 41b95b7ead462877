// The sample readers: where they read, how they interpolate and filter, and
// every case in which a vector is silent.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/host.h"
#include "render/reader.h"
#include "support/engine_fixture.h"

namespace {

using edor_test::hand_buffer;

// Both are used as positions in the silent cases below.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A reader over frames start .. end in one vector of n (spms 1: ms are frames),
// no lowpass.
t_reader reader_over(const host::t_buffer* buf, double start, double end, int n) {
    // The filter memory starts at zero, and adv_ms stays zero as well: a test that reads a second
    // vector has to move pos_ms itself.
    t_reader r{};
    r.scale = 1.0 / n;
    r.max_adv = 8.0 * n;
    r.buf = const_cast<host::t_buffer*>(buf);
    r.spms = 1.0;
    r.pos = start;
    r.pos_ms = end;
    r.lp_a = 1.0;
    r.lp_a1 = 0.0;
    r.lp_decay = 1.0;
    return r;
}

// Distinct values that are exact in float.
float frame_value(int frame, int channel) { return float(frame % 251) * 0.25f + float(channel) * 1000.0f; }

class Reader : public ::testing::Test {
protected:
    void SetUp() override { edor_test::need_sampfilt_tab(); }

    // The readers of 1, 2 and 4 channels behind one call; out gets n + 1
    // floats per channel, the last a sentinel.
    static void read(int channels, t_reader* r, std::vector<std::vector<float>>& out, int n) {
        // The fill value 7 is neither silence nor likely output, so a sample left unwritten
        // differs from a zero that was written, and a write past n destroys the sentinel.
        out.assign(channels, std::vector<float>(n + 1, 7.0f));
        if (channels == 1) vuri_read(r, out[0].data(), n);
        if (channels == 2) vuri_read_stereo(r, out[0].data(), out[1].data(), n);
        if (channels == 4) vuri_read_quadro(r, out[0].data(), out[1].data(), out[2].data(), out[3].data(), n);
    }
};

class ReaderChannels : public Reader, public ::testing::WithParamInterface<int> {};

// At a whole position q the four taps are frames q to q + 3, and row 0 of the weights must let
// only the second through, exactly. Hence the expected frame is q + 1 with no tolerance.
TEST_P(ReaderChannels, IntegralPositionsDeliverTheFrameAfter) {
    const int C = GetParam();
    const hand_buffer buf(C, 400, 44100.0f, frame_value);
    const struct {
        const char* name;
        double start;
        double frames_per_sample;
    } cases[] = {{"unit rate", 10.0, 1.0}, {"twice", 3.0, 2.0}, {"held", 50.0, 0.0}, {"backward", 200.0, -1.0}};
    for (const auto& c : cases) {
        const int n = 32;
        // With n a power of two and whole rates, the step is exact in 16.16 fixed point: -1 frame
        // per sample is -65536. The backward case goes from 200 to 168.
        t_reader r = reader_over(&buf.record, c.start, c.start + n * c.frames_per_sample, n);
        std::vector<std::vector<float>> out;
        read(C, &r, out, n);
        for (int ch = 0; ch < C; ++ch) {
            for (int k = 0; k < n; ++k) {
                const int q = int(c.start + k * c.frames_per_sample);
                ASSERT_EQ(out[ch][k], frame_value(q + 1, ch)) << c.name << " channel " << ch << " sample " << k;
            }
            EXPECT_EQ(out[ch][n], 7.0f) << c.name << ": wrote past n";
        }
        // The end becomes the next start exactly, so consecutive vectors join without a gap.
        EXPECT_EQ(r.pos, c.start + n * c.frames_per_sample) << c.name;
    }
}

TEST_P(ReaderChannels, WrongChannelCountAndNoBufferAreSilentAndKeepThePosition) {
    const int C = GetParam();
    // Picks a count that differs from C: two channels for the mono reader, one for the others.
    const hand_buffer other(C == 1 ? 2 : 1, 400, 44100.0f, frame_value);
    const host::t_buffer* cases[] = {&other.record, nullptr};
    for (const host::t_buffer* buf : cases) {
        t_reader r = reader_over(buf, 10.0, 42.0, 32);
        std::vector<std::vector<float>> out;
        read(C, &r, out, 32);
        for (const auto& o : out) {
            for (int k = 0; k < 32; ++k) ASSERT_EQ(o[k], 0.0f);
            EXPECT_EQ(o[32], 7.0f);
        }
        // Still 10, not the end 42: a vector that cannot use its buffer leaves pos alone, unlike
        // the out-of-range vectors of ReaderSilent, which move on.
        EXPECT_EQ(r.pos, 10.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, ReaderChannels, ::testing::Values(1, 2, 4));

// The channel count has to match exactly; having more channels than needed is not enough.
TEST_F(Reader, QuadroBufferGivenToTheStereoReaderIsSilent) {
    const hand_buffer buf(4, 400, 44100.0f, frame_value);
    t_reader r = reader_over(&buf.record, 10.0, 42.0, 32);
    std::vector<std::vector<float>> out;
    read(2, &r, out, 32);
    for (const auto& o : out)
        for (int k = 0; k < 32; ++k) ASSERT_EQ(o[k], 0.0f);
}

TEST_F(Reader, LinearRampIsInterpolatedExactlyUpToRounding) {
    // Cubic Lagrange weights reproduce a straight line; k's offset from -1/6
    // and float rounding leave about 1e-7 relative, here below 1e-4 at ~300.
    const hand_buffer buf(1, 1000, 44100.0f, [](int f, int) { return 0.5f * f + 3.0f; });
    // Starts and steps are multiples of 1/256 of a frame (0.5, 1.5 and -0.75 per sample), so
    // cutting the fraction to a table row loses nothing and the tolerance need only cover
    // rounding.
    const struct {
        const char* name;
        double start;
        double span;  // frames over the vector
    } cases[] = {
        {"half rate", 100.25, 32.0},
        {"fraction of 1/256", 300.0 + 5.0 / 256, 64.0 * 1.5},
        {"backward", 500.5, -48.0},
    };
    for (const auto& c : cases) {
        const int n = 64;
        t_reader r = reader_over(&buf.record, c.start, c.start + c.span, n);
        std::array<float, 64> out{};
        vuri_read(&r, out.data(), n);
        for (int k = 0; k < n; ++k) {
            // The value belongs to q + 1, since the second tap is the centre: at q = 100.25 the
            // ramp gives 0.5 * 101.25 + 3 = 53.625.
            const double q = c.start + k * c.span / n;
            ASSERT_NEAR(out[k], 0.5 * (q + 1.0) + 3.0, 1e-4) << c.name << " sample " << k;
        }
    }
}

TEST_F(Reader, FractionalReadingMatchesAPlainFusedReferenceBitForBit) {
    // Taps -1..2 around frame floor(q) + 1, weights of row (fraction x 256),
    // summed as w1 x1, then fused w0 x0, w2 x2, w3 x3; then the lowpass.
    const hand_buffer buf(2, 600, 44100.0f, [](int f, int c) { return std::sin(0.37f * float(f) + float(c)); });
    // A power of two, so dividing the span by n here rounds the same way as multiplying by the
    // reader's scale 1 / n.
    const int n = 64;
    const double start = 123.456, end = 123.456 + 64 * 1.37;
    t_reader r = reader_over(&buf.record, start, end, n);
    r.lp_a = 0.6;
    r.lp_a1 = -0.4;
    r.lp_decay = 0.99;
    std::vector<std::vector<float>> out;
    read(2, &r, out, n);

    const int b = int(start);
    // Positions are 16.16 fixed point relative to frame b. The start 123.456 gives b = 123 and p0
    // = 29884, whose bits 8 to 15 select row 116; the step of 1.37 frames becomes 89784.
    const std::int32_t p0 = std::int32_t((start - b) * 65536.0);
    const std::int32_t step = std::int32_t((end - start) * 65536.0 / n);
    for (int c = 0; c < 2; ++c) {
        double a = 0.6, y = 0.0;
        for (int k = 0; k < n; ++k) {
            const std::int32_t p = p0 + k * step;
            const float* w = zuv_sampfilt_tab + 4 * ((p >> 8) & 255);
            // Channels are interleaved, so the taps of one channel lie two floats apart, at x[0],
            // x[2], x[4] and x[6].
            const float* x = buf.samples.data() + 2 * (b + (p >> 16)) + c;
            // The order of the products and which of them are fused settle the rounding; another
            // order may differ in the last bit.
            float s = w[1] * x[2];
            s = std::fma(w[0], x[0], s);
            s = std::fma(w[2], x[4], s);
            s = std::fma(w[3], x[6], s);
            // The filter state stays in double and is rounded to float only for the output;
            // feeding back the rounded value would change later samples.
            y = a * s - (a - 1.0) * y;
            a *= 0.99;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[c][k]), std::bit_cast<std::uint32_t>(float(y)))
                << "channel " << c << " sample " << k;
        }
    }
}

// Fractions 3.0/256 and 3.9/256 both fall in row 3, so the outputs are equal. The second check
// shows that the fraction is cut, not dropped: a whole position 20 would give just 21 * 21 = 441.
TEST_F(Reader, FractionIsCutToRowsOf256) {
    const hand_buffer buf(1, 100, 44100.0f, [](int f, int) { return float(f * f); });
    std::array<float, 1> a{}, b{};
    t_reader ra = reader_over(&buf.record, 20.0 + 3.0 / 256, 20.0 + 3.0 / 256, 1);
    t_reader rb = reader_over(&buf.record, 20.0 + 3.9 / 256, 20.0 + 3.9 / 256, 1);
    vuri_read(&ra, a.data(), 1);
    vuri_read(&rb, b.data(), 1);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_GT(a[0], float(21 * 21));
}

TEST_F(Reader, LowpassWithFallingCoefficientFollowsTheOnePoleResponse) {
    // Constant input v through y = a x + (1 - a) y with a falling by d per
    // sample: y_k = v (1 - prod_{j<=k} (1 - a_j)).
    const float v = 0.75f;
    const hand_buffer buf(1, 400, 44100.0f, [=](int, int) { return v; });
    const double a0 = 0.5, d = 0.9;
    t_reader r = reader_over(&buf.record, 10.0, 42.0, 32);
    r.lp_a = a0;
    r.lp_a1 = a0 - 1.0;
    r.lp_decay = d;
    std::array<float, 32> out{};
    // With input 0.75 and a falling from 0.5 to 0.45, keep goes 0.5, 0.275 and the outputs are
    // 0.375, 0.54375.
    double keep = 1.0;  // prod (1 - a_j)
    for (int vec = 0; vec < 2; ++vec) {
        vuri_read(&r, out.data(), 32);
        // Moves the end on by hand for the second vector; its start was set by the first read.
        r.pos_ms += 32.0;
        for (int k = 0; k < 32; ++k) {
            // The age runs on across the vectors, so a coefficient or memory reset between them
            // would fail.
            const int age = 32 * vec + k;
            keep *= 1.0 - a0 * std::pow(d, age);
            ASSERT_NEAR(out[k], v * (1.0 - keep), 1e-6) << "sample " << age;
        }
    }
    EXPECT_NEAR(r.lp_a, a0 * std::pow(d, 64), 1e-15);
    // Exact equality, because the filter depends on lp_a1 following lp_a after each change.
    EXPECT_EQ(r.lp_a1, r.lp_a - 1.0);
    EXPECT_NEAR(r.lp_y[0], v * (1.0 - keep), 1e-6);
}

TEST_F(Reader, LowpassOfAnUnfilteredFogPassesTheSample) {
    const hand_buffer buf(1, 400, 44100.0f, frame_value);
    t_reader r = reader_over(&buf.record, 10.0, 42.0, 32);
    r.lp_decay = 0.5;  // a = 1 falls from the second sample on
    std::array<float, 32> out{};
    vuri_read(&r, out.data(), 32);
    // The first sample has a = 1 and passes as 2.75. The second has a = 0.5 and gives 0.5 * 3 +
    // 0.5 * 2.75 = 2.875 instead of 3.
    EXPECT_EQ(out[0], frame_value(11, 0));
    EXPECT_NE(out[1], frame_value(12, 0));
}

// Start and end are in frames, as reader_over sets spms to 1.
struct silent_case {
    const char* name;
    int frames;
    double start, end;
    int n;
    bool line;  // the window line is printed
};

class ReaderSilent : public Reader, public ::testing::WithParamInterface<silent_case> {};

// Out-of-range vectors give zeros but still carry pos to the end of the vector, so that a reading
// can come back into range. The filter is set to values that one filtered sample would change,
// which shows it did not run.
TEST_P(ReaderSilent, WritesZerosMovesOnAndKeepsTheLowpass) {
    const silent_case& c = GetParam();
    const hand_buffer buf(1, c.frames, 44100.0f, [](int, int) { return 1.0f; });
    t_reader r = reader_over(&buf.record, c.start, c.end, c.n);
    r.lp_a = 0.5;
    r.lp_a1 = -0.5;
    r.lp_decay = 0.9;
    r.lp_y[0] = 0.25;
    host::console_capture console;
    std::vector<std::vector<float>> out;
    read(1, &r, out, c.n);
    for (int k = 0; k < c.n; ++k) ASSERT_EQ(out[0][k], 0.0f) << "sample " << k;
    EXPECT_EQ(out[0][c.n], 7.0f);
    // A NaN never equals itself, so this case needs its own check.
    if (std::isnan(c.end))
        EXPECT_TRUE(std::isnan(r.pos));
    else
        EXPECT_EQ(r.pos, c.end);
    EXPECT_EQ(r.lp_a, 0.5);
    EXPECT_EQ(r.lp_a1, -0.5);
    EXPECT_EQ(r.lp_y[0], 0.25);
    const std::vector<std::string> lines = console.texts();
    if (c.line) {
        ASSERT_EQ(lines.size(), 1u);
        // The count is the whole span plus 5: reading from 10 to 610 gives 600 + 5 = 605.
        EXPECT_EQ(lines[0], "dir.edor~: vuri_read: n2 (605) out of range");
    } else {
        EXPECT_TRUE(lines.empty());
    }
}

// For 100 frames the limit is 94, which a position must stay below. At n 32 max_adv is 256, just
// under the 256.001 asked for. The window case uses n 128, where max_adv is 1024, so that its span
// of 600 reaches the window check.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderSilent,
    ::testing::Values(silent_case{"starts_before_frame_0", 400, -0.5, 31.5, 32, false},
                      silent_case{"backward_ends_before_frame_0", 400, 20.0, -0.01, 32, false},
                      silent_case{"reaches_frames_minus_6", 100, 30.0, 94.0, 32, false},
                      silent_case{"backward_starts_at_frames_minus_6", 100, 94.0, 80.0, 32, false},
                      silent_case{"advance_above_max_adv", 1000, 10.0, 10.0 + 256.001, 32, false},
                      silent_case{"window_over_516_frames", 2000, 10.0, 610.0, 128, true},
                      silent_case{"fewer_than_7_frames", 6, 0.0, 0.0, 32, false},
                      silent_case{"nan_start", 400, nan, 40.0, 32, false},
                      silent_case{"nan_end", 400, 10.0, nan, 32, false},
                      silent_case{"infinite_end", 400, 10.0, inf, 32, false},
                      silent_case{"minus_infinite_start", 400, -inf, 40.0, 32, false},
                      silent_case{"both_infinite", 400, inf, inf, 32, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Frame 0 is allowed, 993.99 is below the limit 994, and an advance of 256 equals max_adv. A
// constant input gives 1 up to the rounding of the weights' sum.
TEST_F(Reader, ReadsUpToTheLimits) {
    // The neighbours of the silent cases still sound.
    const hand_buffer buf(1, 1000, 44100.0f, [](int, int) { return 1.0f; });
    const struct {
        const char* name;
        double start, end;
    } cases[] = {
        {"starts at frame 0", 0.0, 32.0},
        {"ends just below frames - 6", 900.0, 993.99},
        {"advance of exactly max_adv", 10.0, 266.0},
    };
    for (const auto& c : cases) {
        t_reader r = reader_over(&buf.record, c.start, c.end, 32);
        std::array<float, 32> out{};
        vuri_read(&r, out.data(), 32);
        for (int k = 0; k < 32; ++k) ASSERT_NEAR(out[k], 1.0f, 1e-6) << c.name << " sample " << k;
    }
}

TEST_F(Reader, SilentVectorDoesNotStopTheNext) {
    const hand_buffer buf(1, 400, 44100.0f, frame_value);
    t_reader r = reader_over(&buf.record, -16.0, 16.0, 32);
    std::array<float, 32> out{};
    vuri_read(&r, out.data(), 32);
    EXPECT_EQ(out[0], 0.0f);
    // The first vector ran from -16 to 16 and was silent, but left pos at 16. The second therefore
    // runs from 16 to 48 and sounds from its first sample.
    r.pos_ms += 32.0;
    vuri_read(&r, out.data(), 32);
    for (int k = 0; k < 32; ++k) ASSERT_EQ(out[k], frame_value(16 + k + 1, 0));
}

TEST_F(Reader, ScaleOfAnotherVectorSizeNeverReadsOutsideTheWindow) {
    // A fog started at vector size 32 rendered at 64: its step would carry the
    // taps twice as far as the window reaches.
    const hand_buffer buf(1, 1000, 44100.0f, [](int, int) { return 1.0f; });
    t_reader r = reader_over(&buf.record, 10.0, 42.0, 64);
    // The step becomes 32 / 32 = 1 frame per sample, so 64 samples would need taps up to frame 66
    // from the start, while the window holds 32 + 5 = 37. The whole vector must be silent,
    // including the samples that would still have fitted.
    r.scale = 1.0 / 32;
    std::array<float, 64> out{};
    out.fill(7.0f);
    vuri_read(&r, out.data(), 64);
    for (float s : out) ASSERT_EQ(s, 0.0f);
}

}  // namespace
