// The onset: envelope counts, oscillator start values, level, reading
// position and lowpass of a new fog.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "engine/engine.h"
#include "host/host.h"
#include "object/class.h"
#include "record/names.h"
#include "support/engine_fixture.h"

namespace {

// Each test sets times and rates in ctl, starts a fog with a chosen index and delay, and compares
// the fields of the record it gets with closed forms. The fog's age at its first sample is d = T -
// delay, and most expected values follow from it. Tests that start several fogs relink the pool in
// between, so that record 0 is taken again, and set dirty after changing parameters, because the
// update clears it.
class Onset : public ::testing::Test {
protected:
    void SetUp() override { make(44100.0); }
    void TearDown() override { host::reset_world(); }

    // Everything is rebuilt for the new rate, T included, so fogs and pointers from before the
    // call are gone. The buffer gets the same rate as the host.
    void make(double sr) {
        host::reset_world();
        ps_buffer = host::gensym("buffer~");
        buf = host::buffer_new("onset", 1, 44100, float(sr));
        ctl = edor_test::make_ctl(64, sr);
        ctl->buf_name = host::gensym("onset");
        T = ctl->sr_inv;
    }
    // Next fog taken is record 0: mark what the onset must leave alone.
    t_fog& next_fog() { return *ctl->list.free; }
    // The first value the rendering draws from an oscillator.
    static double first_value(double c, double y1, double y2) { return c * y1 - y2; }

    host::t_buffer* buf = nullptr;
    std::unique_ptr<t_ctl> ctl;
    double T = 0.0;
};

TEST_F(Onset, NoAttackOrAttenuationAtOnePeriodOrLess) {
    const struct {
        const char* name;
        double tex, atten;
    } cases[] = {{"zero", 0.0, 0.0}, {"one period", 1.0 / 44100, 1.0 / 44100}};
    for (const auto& c : cases) {
        ctl->tex = c.tex;
        ctl->atten = c.atten;
        ctl->debatt = 0.01;
        ctl->dirty = 1;
        // Marks in the record the free list hands out next: with a count of 0 the onset must not
        // write that oscillator.
        next_fog().tex_y1 = next_fog().tex_y2 = 42.0;
        next_fog().atten_y1 = next_fog().atten_y2 = 43.0;
        const t_fog* fog = edor_test::start_fog(ctl.get(), 0, T / 2);
        EXPECT_EQ(fog->n_tex, 0) << c.name;
        EXPECT_EQ(fog->n_atten, 0) << c.name;
        EXPECT_EQ(fog->tex_y1, 42.0) << c.name;
        EXPECT_EQ(fog->tex_y2, 42.0) << c.name;
        EXPECT_EQ(fog->atten_y1, 43.0) << c.name;
        // The ages are T / 2, 3T / 2 and so on. As 0.01 s is 441 T, the last age within debatt is
        // 440.5 T, that of the 441st sample.
        EXPECT_EQ(fog->n_mid, 441) << c.name << ": the whole of debatt at full level";
        vuri_init_list(&ctl->list);
    }
}

TEST_F(Onset, TenMillisecondAttackAtHalfAPeriodIsTenMillisecondsOfSamples) {
    for (double sr : {44100.0, 48000.0, 96000.0}) {
        make(sr);
        ctl->tex = 0.01;
        ctl->debatt = 0.05;
        const t_fog* fog = edor_test::start_fog(ctl.get(), 0, T / 2);
        EXPECT_EQ(fog->n_tex, std::lround(0.01 * sr)) << sr;
        EXPECT_EQ(fog->n_mid, std::lround(0.04 * sr)) << sr;
    }
}

TEST_F(Onset, FirstOscillatorValuesAreTheEnvelopeAtAgeD) {
    const double pi = 3.141592653589793;
    ctl->tex = 0.01;
    ctl->debatt = 0.0;  // before d: m = 0, the attenuation starts at e = d
    ctl->atten = 0.02;
    for (double delay : {0.0, T / 3, T / 2, T}) {
        vuri_init_list(&ctl->list);
        ctl->dirty = 1;
        const double d = T - delay;
        const t_fog* fog = edor_test::start_fog(ctl.get(), 0, delay);
        // The oscillator swings by 0.5 about 0, so 0.5 is added. y1 and y2 stand for the two
        // values before the first sample, and c * y1 - y2 steps to it by cos(x + w) = 2 cos w cos
        // x - cos(x - w).
        EXPECT_NEAR(first_value(fog->tex_c, fog->tex_y1, fog->tex_y2) + 0.5, 0.5 - 0.5 * std::cos(pi * d / 0.01), 1e-12)
            << "delay " << delay;
        // The first sample of age past debatt = 0: d itself, or T when d is 0.
        const double e = d > 0.0 ? d : T;
        EXPECT_NEAR(first_value(fog->atten_c, fog->atten_y1, fog->atten_y2) + 0.5,
                    0.5 + 0.5 * std::cos(pi * e / 0.02), 1e-12)
            << "delay " << delay;
        EXPECT_EQ(fog->n_mid, 0);
    }
}

// The counts are 882 + 0 + 441: the attenuation keeps its full number of samples after the attack,
// and starts from its value at e = T / 2 past debatt, not from its value at age 882 T.
TEST_F(Onset, AttenuationAfterAnAttackLongerThanDebattIsMovedNotShortened) {
    const double pi = 3.141592653589793;
    ctl->tex = 0.02;
    ctl->debatt = 0.01;
    ctl->atten = 0.01;
    const double d = T / 2;
    const t_fog* fog = edor_test::start_fog(ctl.get(), 0, T - d);
    EXPECT_EQ(fog->n_tex, 882);
    EXPECT_EQ(fog->n_mid, 0);
    // The first sample past debatt: 441 samples of age at most debatt.
    const double e = 441 * T + d - 0.01;
    EXPECT_GT(e, 0.0);
    EXPECT_LE(e, T);
    EXPECT_NEAR(first_value(fog->atten_c, fog->atten_y1, fog->atten_y2) + 0.5, 0.5 + 0.5 * std::cos(pi * e / 0.01), 1e-12);
    EXPECT_EQ(fog->n_atten, 441);
}

TEST_F(Onset, LevelAfterTheFirstDecayIsTheDecayAtAgeD) {
    for (double bw : {0.0, 100.0, 2000.0}) {
        vuri_init_list(&ctl->list);
        ctl->bw = bw;
        ctl->debatt = 0.01;
        ctl->dirty = 1;
        const double d = T / 3;
        const t_fog* fog = edor_test::start_fog(ctl.get(), 0, T - d);
        // level is stored one decay ahead of the first sample, so it can exceed 1. At bw 2000 and
        // d = T / 3 it is about 1.0996, and times a decay of 0.8672 it gives 0.9536.
        EXPECT_NEAR(fog->level * fog->decay, std::exp(-3.141592653589793 * bw * d), 1e-15) << bw;
        if (bw == 0.0) {
            EXPECT_EQ(fog->level, 1.0);
            EXPECT_EQ(fog->decay, 1.0);
        }
    }
}

TEST_F(Onset, FirstRenderedSampleReadsFrameVsPlus12MinusItsAge) {
    // offset as a number 0 on inlet 1 leaves it: the margin alone.
    ctl->offset = ctl->offset_min;
    ctl->debatt = 0.1;
    for (std::int32_t index : {0, 5, 63, 200}) {
        for (double delay : {0.0, T / 3, T}) {
            vuri_init_list(&ctl->list);
            const t_fog* fog = edor_test::start_fog(ctl.get(), index, delay);
            const t_reader& r = fog->reader;
            EXPECT_EQ(r.spms, 44.1f);
            EXPECT_NEAR(r.pos_ms - r.pos / r.spms, r.adv_ms, 1e-12);
            const double frames_per_sample = r.adv_ms * r.spms / 64;
            // pos makes up for the index: at one frame per sample, index 63 without delay needs
            // pos 13 to reach frame 76. A delay of T / 3 lowers the frame to about 75.67, whatever
            // the index.
            const double first = r.pos + index * frames_per_sample;
            // Within the buffer rate's single-precision error (3.5e-8 relative).
            EXPECT_NEAR(first, 64 + 12 - (T - (T - delay)) * 44100.0, 1e-5) << index << " " << delay;
        }
    }
}

TEST_F(Onset, WithoutABufferThePositionStaysInMilliseconds) {
    ctl->buf_name = host::gensym("no such buffer");
    ctl->offset = 100.0;
    host::console_capture console;
    const t_fog* fog = edor_test::start_fog(ctl.get(), 0, 0.0);
    EXPECT_EQ(fog->reader.buf, nullptr);
    EXPECT_EQ(fog->reader.spms, 0.0);
    // Without a buffer there is no rate to convert with, so pos lies one advance before pos_ms in
    // milliseconds, not in frames.
    EXPECT_EQ(fog->reader.pos, fog->reader.pos_ms - fog->reader.adv_ms);
    EXPECT_NEAR(fog->reader.pos_ms, 100.0, 1e-12);  // d = T: no time before the vector
}

TEST_F(Onset, LowpassStartsClearedAndHalvesAtItsRate) {
    t_fog& reused = next_fog();
    // Left by an earlier fog in the same record; filter memory that survived would sound in the
    // new one.
    reused.reader.lp_y = {1.0, 2.0, 3.0, 4.0};
    ctl->lp = 0.8;
    ctl->lp_m1 = -0.2;
    ctl->lp_rate = 10.0;
    ctl->debatt = 0.01;
    const t_fog* fog = edor_test::start_fog(ctl.get(), 0, 0.0);
    for (double y : fog->reader.lp_y) EXPECT_EQ(y, 0.0);
    EXPECT_EQ(fog->reader.lp_a, 0.8);
    EXPECT_EQ(fog->reader.lp_a1, -0.2);
    // A rate of 10 halves ten times a second: 0.1 s is 4410 samples, so lp_decay to the power 4410
    // is 0.5.
    EXPECT_NEAR(std::pow(fog->reader.lp_decay, 0.1 * 44100), 0.5, 1e-12);
}

TEST_F(Onset, CountsSaturateInsteadOfOverflowing) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Converting an infinite or NaN double to a 32-bit integer is undefined in C++, so the limits
    // have to apply before the conversion. Plus infinity ends at INT32_MAX, minus infinity and NaN
    // at 0.
    const struct {
        const char* name;
        double tex, debatt;
        std::int32_t n_tex, n_mid;
    } cases[] = {
        {"endless middle", 0.0, inf, 0, INT32_MAX},
        {"middle before minus infinity after an attack", 0.01, -inf, 441, 0},
        {"middle of a NaN after an attack", 0.01, std::numeric_limits<double>::quiet_NaN(), 441, 0},
    };
    for (const auto& c : cases) {
        vuri_init_list(&ctl->list);
        ctl->tex = c.tex;
        ctl->debatt = c.debatt;
        ctl->dirty = 1;
        const t_fog* fog = edor_test::start_fog(ctl.get(), 0, 0.0);
        EXPECT_EQ(fog->n_tex, c.n_tex) << c.name;
        EXPECT_EQ(fog->n_mid, c.n_mid) << c.name;
    }
}

}  // namespace
