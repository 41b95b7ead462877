// The F0 phasor: where fogs start, with what sub-sample delay, and what the
// offset and autoenv signals store at each start.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/object_fixture.h"

namespace {

using edor_test::object_fixture;
using edor_test::test_sr;
using edor_test::test_vs;

// Fogs of two or three samples from a constant sample: each start is a
// rising edge in the output.
class Phasor : public object_fixture {
protected:
    // The offset signal, when connected, replaces the margin of the stored
    // offset: only tests that read the stored offset connect it.
    host::t_object* make_phasor(const char* extra_setup = nullptr, bool offset_signal = false) {
        host::t_buffer* b = host::buffer_new("sample1", 1, 44100, test_sr);
        host::buffer_fill(b, std::vector<float>(44100, 0.5f));
        host::t_object* obj = make("1 sample1 100 0 1 0 1 0 0.05");
        if (extra_setup) send(obj, extra_setup);
        host::connect_signal(obj, 0, true);
        host::connect_signal(obj, 1, offset_signal);
        host::dsp_start();
        take_lines();
        return obj;
    }
    // Runs vectors with F0 from f0(sample index); returns the output.
    static std::vector<float> run(host::t_object* obj, int vectors, const std::function<float(long)>& f0) {
        std::vector<float> all;
        for (int v = 0; v < vectors; ++v) {
            auto freq = in(obj, 0);
            for (std::size_t i = 0; i < freq.size(); ++i) freq[i] = f0(static_cast<long>(all.size() + i));
            tick();
            const auto o = out(obj);
            all.insert(all.end(), o.begin(), o.end());
        }
        return all;
    }
    static std::vector<long> edges(const std::vector<float>& out) {
        std::vector<long> at;
        for (std::size_t k = 0; k < out.size(); ++k)
            if (out[k] != 0.0f && (k == 0 || out[k - 1] == 0.0f)) at.push_back(static_cast<long>(k));
        return at;
    }
    // offset[i] = i: the offset stored at a start is then the index of the
    // wrap sample plus frac, the slope of samples 0 and 1 being 1.
    static void offset_ramp(host::t_object* obj) {
        auto offsets = in(obj, 1);
        for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = static_cast<float>(i);
    }
};

TEST_F(Phasor, HundredHertzStartsEverySrOver100Samples) {
    for (float f : {100.0f, -100.0f}) {
        SCOPED_TRACE(f);
        SetUp();
        host::t_object* obj = make_phasor();
        const auto starts = edges(run(obj, 44100 / test_vs + 1, [f](long) { return f; }));
        ASSERT_GE(starts.size(), 100u);
        EXPECT_EQ(starts.front(), 440);  // the 441st addition reaches sr
        for (std::size_t k = 1; k < starts.size(); ++k) EXPECT_EQ(starts[k] - starts[k - 1], 441) << k;
    }
}

TEST_F(Phasor, StandingFrequenciesLeaveThePhase) {
    for (float f : {0.0f, 44100.0f, -44100.0f, 50000.0f, INFINITY, NAN}) {
        SCOPED_TRACE(f);
        SetUp();
        host::t_object* obj = make_phasor("f0phase 0.25");
        const double phase = ctl(obj).phase;
        const auto out = run(obj, 20, [f](long) { return f; });
        EXPECT_TRUE(edges(out).empty());
        EXPECT_EQ(ctl(obj).phase, phase);
        EXPECT_EQ(ctl(obj).list.nfree, ctl(obj).list.max);
    }
}

// A NaN sample between good ones neither moves the phase nor stops it.
TEST_F(Phasor, NaNSampleIsSkipped) {
    host::t_object* obj = make_phasor();
    const auto starts = edges(run(obj, 30, [](long i) { return i % 7 == 3 ? NAN : 100.0f; }));
    ASSERT_GE(starts.size(), 3u);
    EXPECT_FALSE(std::isnan(ctl(obj).phase));
}

TEST_F(Phasor, HalfTheSampleRateWrapsEverySecondSampleWithFracZero) {
    host::t_object* obj = make_phasor("debatt 500", true);
    offset_ramp(obj);
    run(obj, 1, [](long) { return 22050.0f; });
    EXPECT_EQ(ctl(obj).list.max - ctl(obj).list.nfree, test_vs / 2);
    EXPECT_EQ(ctl(obj).offset, 63.0);  // last wrap at sample 63, frac 0
    EXPECT_EQ(ctl(obj).phase, 0.0);
}

TEST_F(Phasor, PhaseOfOneWrapsAtOnceWithFracOne) {
    host::t_object* obj = make_phasor("debatt 500", true);
    send(obj, "f0phase 1");
    offset_ramp(obj);
    run(obj, 1, [](long i) { return i == 0 ? 100.0f : 0.0f; });
    EXPECT_EQ(ctl(obj).list.max - ctl(obj).list.nfree, 1);
    EXPECT_EQ(ctl(obj).offset, 1.0);  // sample 0 plus frac 1: a delay of one period
    EXPECT_EQ(ctl(obj).phase, 100.0);
}

TEST_F(Phasor, PhaseOfAHalfStartsAfterHalfAPeriod) {
    host::t_object* obj = make_phasor();
    send(obj, "f0phase 0.5");
    const auto starts = edges(run(obj, 20, [](long) { return 100.0f; }));
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts[0], 220);  // 22050 + 221 x 100 reaches 44100
    EXPECT_EQ(starts[1], 220 + 441);
}

// The slope is always that of samples 0 and 1, and no margin is added.
TEST_F(Phasor, SignalOffsetInterpolatesWithTheFirstSlope) {
    host::t_object* obj = make_phasor("debatt 500", true);
    auto offsets = in(obj, 1);
    offsets[0] = 10.0f;
    offsets[1] = 12.0f;
    for (std::size_t i = 2; i < offsets.size(); ++i) offsets[i] = 100.0f + 5.0f * static_cast<float>(i);
    run(obj, 1, [](long) { return 4000.0f; });
    // wraps at 11, 22, 33, 44, 55; the last with phase 3500 of 4000
    EXPECT_EQ(ctl(obj).list.max - ctl(obj).list.nfree, 5);
    EXPECT_EQ(ctl(obj).offset, 100.0 + 5.0 * 55 + 0.875 * 2.0);
}

TEST_F(Phasor, UnconnectedOffsetLeavesTheStoredOne) {
    host::t_object* obj = make_phasor("debatt 500", true);
    host::connect_signal(obj, 1, false);
    host::dsp_start();
    send(obj, "offset 30");
    const double stored = ctl(obj).offset;
    offset_ramp(obj);
    run(obj, 1, [](long) { return 4000.0f; });
    EXPECT_EQ(ctl(obj).list.max - ctl(obj).list.nfree, 5);
    EXPECT_EQ(ctl(obj).offset, stored);
}

// With one sample per vector there is no second sample to take a slope from.
TEST_F(Phasor, VectorOfOneHasNoSlope) {
    host::set_audio(1, test_sr);
    host::t_object* obj = make_phasor("debatt 500", true);
    in(obj, 1)[0] = 5.0f;
    in(obj, 2)[0] = 1000.0f;  // the next inlet's vector: must not be read
    run(obj, 1, [](long) { return 40000.0f; });
    run(obj, 1, [](long) { return 40000.0f; });  // wraps, frac 35900 / 40000
    EXPECT_EQ(ctl(obj).list.max - ctl(obj).list.nfree, 1);
    EXPECT_EQ(ctl(obj).offset, 5.0);
}

TEST_F(Phasor, NoSignalNoStarts) {
    host::t_object* obj = make_phasor();
    host::connect_signal(obj, 0, false);
    host::dsp_start();
    const auto out = run(obj, 20, [](long) { return 1000.0f; });
    EXPECT_TRUE(edges(out).empty());
    EXPECT_EQ(ctl(obj).phase, 0.0);
    send(obj, "bang");  // still starts one
    EXPECT_EQ(edges(run(obj, 1, [](long) { return 1000.0f; })), std::vector<long>{0});
}

struct autoenv_case {
    const char* name;
    const char* message;
    double expected;  // tex, debatt and atten after a wrap at 100 Hz
};

class Autoenv : public Phasor, public ::testing::WithParamInterface<autoenv_case> {};

TEST_P(Autoenv, SetsTheTimesAtEveryWrap) {
    const autoenv_case& c = GetParam();
    host::t_object* obj = make_phasor("autoenv 2 15");
    send(obj, c.message);
    ctl(obj).dirty = 0;
    run(obj, 8, [](long) { return 100.0f; });
    EXPECT_EQ(ctl(obj).tex, c.expected);
    EXPECT_EQ(ctl(obj).debatt, c.expected);
    EXPECT_EQ(ctl(obj).atten, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Settings, Autoenv,
                         ::testing::Values(autoenv_case{"TwoPeriods", "autoenv 2 0", 2.0 / 100.0},
                                           autoenv_case{"CappedAt15ms", "autoenv 2", 15.0 * 0.001},
                                           autoenv_case{"ShortPeriodsUnderTheCap", "autoenv 1", 1.0 / 100.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Phasor, AutoenvOffKeepsTheLastTimes) {
    host::t_object* obj = make_phasor("autoenv 1");
    run(obj, 8, [](long) { return 100.0f; });
    send(obj, "autoenv 0");
    run(obj, 8, [](long) { return 50.0f; });
    EXPECT_EQ(ctl(obj).tex, 0.01);
}

TEST_F(Phasor, TestLineOnceWithTheSignal) {
    host::t_object* obj = make_phasor(nullptr, true);
    in(obj, 1)[0] = 2.5f;
    send(obj, "test 1");
    run(obj, 1, [](long) { return 100.0f; });
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"ctl->inputs.sig_f0=1", "ctl->inputs.sig_offset=1",
                                                      "enter vuri_run_phasor, freq[0]=100.000000, "
                                                      "offset[0]=2.500000, n=64"}));
    run(obj, 3, [](long) { return 100.0f; });
    EXPECT_TRUE(take_lines().empty());
}

// After a restart at a lower rate the phase keeps its fraction of a period,
// so the next start is neither early nor more than one sample late.
TEST_F(Phasor, LowerSampleRateKeepsTheFractionOfAPeriod) {
    host::t_object* obj = make_phasor("debatt 500", true);
    send(obj, "f0phase 0.75");
    host::set_audio(test_vs, 22050.0f);
    host::dsp_start();
    offset_ramp(obj);
    run(obj, 1, [](long) { return 100.0f; });
    // 0.75 x 22050 + 56 x 100 passes 22050 at sample 55, by 0.875 of a step
    EXPECT_EQ(ctl(obj).list.max - ctl(obj).list.nfree, 1);
    EXPECT_EQ(ctl(obj).offset, 55.875);
    const t_fog* fog = ctl(obj).list.used;
    ASSERT_NE(fog, nullptr);
    EXPECT_TRUE(std::isfinite(fog->level));
}

}  // namespace
