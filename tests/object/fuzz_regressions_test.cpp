// What the fuzz targets found: inputs the object accepts for which the
// computation as written gave NaN or infinity. Each case keeps the outputs
// finite; the finite results next to it stay as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <limits>
#include <string>
#include <vector>

#include "support/object_fixture.h"

namespace {

using edor_test::object_fixture;
using edor_test::pool_is_consistent;

constexpr float big = std::numeric_limits<float>::max();
constexpr float loud = 0x1p126f;  // 8.5e37

class FuzzRegressions : public object_fixture {
protected:
    // A constant sample, an instance, its messages, the DSP started.
    host::t_object* play(float sample, const std::string& args, const std::vector<std::string>& messages) {
        host::t_buffer* b = host::buffer_new("sample1", 1, 44100, edor_test::test_sr);
        host::buffer_fill(b, std::vector<float>(44100, sample));
        host::t_object* obj = make(args);
        for (const std::string& m : messages) send(obj, m);
        host::dsp_start();
        take_lines();
        return obj;
    }
    static std::vector<float> outlet(host::t_object* obj, int k) {
        const auto o = out(obj, k);
        return {o.begin(), o.end()};
    }
    static ::testing::AssertionResult all_finite(host::t_object* obj) {
        for (int k = 0; k < ctl(obj).nchans; ++k)
            for (float v : out(obj, k))
                if (!std::isfinite(v)) return ::testing::AssertionFailure() << "outlet " << k << " holds " << v;
        return ::testing::AssertionSuccess();
    }
};

// Finding 1. "env" takes any bandwidth (unlike "bw" and inlet 3). Above about
// 10 MHz at 44.1 kHz one sample's decay exp(-pi bw / sr) underflows and its
// inverse overflows, and the start level exp(-pi bw d) x inverse was 0 x inf
// (NaN) or inf: every output of the instance became NaN. Such a fog decays to
// nothing within its first sample; it is now silent.
struct bandwidth_case {
    const char* name;
    const char* args;
    const char* bandwidth;
    const char* start;  // what starts the fog on inlet 0
};
void PrintTo(const bandwidth_case& c, std::ostream* os) { *os << c.name; }


class HugeBandwidth : public FuzzRegressions, public ::testing::WithParamInterface<bandwidth_case> {};

TEST_P(HugeBandwidth, FogIsSilentNotNaN) {
    const bandwidth_case& c = GetParam();
    host::t_object* obj = play(0.5f, c.args, {std::string("env 100 1 ") + c.bandwidth + " 1 1"});
    send(obj, c.start);
    for (int v = 0; v < 4; ++v) {
        tick();
        ASSERT_TRUE(all_finite(obj)) << "vector " << v;
        for (int k = 0; k < ctl(obj).nchans; ++k)
            for (float s : out(obj, k)) EXPECT_EQ(s, 0.0f);
    }
    EXPECT_TRUE(pool_is_consistent(ctl(obj).list));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HugeBandwidth,
    ::testing::Values(
        // exp(-d pi bw) underflows to 0: 0 x inf.
        bandwidth_case{"MonoBang", "1", "2e7", "bang"},
        bandwidth_case{"StereoBang", "2", "2e7", "bang"},
        bandwidth_case{"TenChannelsBang", "10", "1e30", "bang"},
        // Started between samples (d below one period): inf.
        bandwidth_case{"StereoBetweenSamples", "2", "2e7", "0.0226"},
        // Mono folds amplitude 1e38 into a start level near 1e303: inf.
        bandwidth_case{"MonoLoudBetweenSamples", "1 sample1 5 0 1 0 1e38", "9.8e6", "0.0226"}),
    [](const auto& info) { return std::string(info.param.name); });

// Finding 2. Entries of chan_amp are the float of (value x gain); "gain"
// rescales them and "direction" and "polar" multiply the aux entries by the
// gain again. Past the float range they became infinite, and a fog reading
// silence then gave inf x 0 = NaN. An entry now stops at the largest float.
struct entry_case {
    const char* name;
    std::vector<std::string> messages;
    int entry;
    float expected;
};
void PrintTo(const entry_case& c, std::ostream* os) { *os << c.name; }


class EntryOverflow : public FuzzRegressions, public ::testing::WithParamInterface<entry_case> {};

TEST_P(EntryOverflow, EntryStopsAtTheLargestFloat) {
    const entry_case& c = GetParam();
    host::t_object* obj = play(0.0f, "4", c.messages);
    EXPECT_EQ(ctl(obj).chan_amp[static_cast<std::size_t>(c.entry)], c.expected);
    for (float a : ctl(obj).chan_amp) EXPECT_TRUE(std::isfinite(a)) << a;
    send(obj, "bang");
    tick(2);
    EXPECT_TRUE(all_finite(obj));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryOverflow,
    ::testing::Values(entry_case{"GainRescalesPastTheRange", {"amp 1e38", "gain 10"}, 0, big},
                      entry_case{"GainRescalesNegativePastTheRange", {"amp -1e38", "gain 10"}, 3, -big},
                      entry_case{"ListTimesGain", {"gain 1e38", "list 1e38 -1e38"}, 1, -big},
                      entry_case{"Aux1TimesGain", {"gain 1e38", "aux1 1e38"}, 8, big},
                      entry_case{"DirectionFoldsTheGainAgain", {"gain 1e38", "aux2 1", "direction 0 0 0 5"}, 9, big},
                      entry_case{"PolarFoldsTheGainAgain", {"gain 1e38", "aux1 -1", "polar 0 0 5"}, 8, -big},
                      // In range: the value as before.
                      entry_case{"ListTimesGainInRange", {"gain 2", "list 0.5 -0.25"}, 1, -0.5f},
                      entry_case{"GainInRange", {"amp 1e37", "gain 10"}, 2, 1e37f * 10.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// Finding 3. Loud fogs that sound together add up past the float range: five
// fogs of amplitude 2^126 (within the accepted 1e38) on a sample of 1 summed
// to infinity. An output sample now stops at the largest float; three such
// fogs still sum exactly. (A power of two keeps every product exact, so the
// expected sums do not depend on rounding.)
struct sum_case {
    const char* name;
    const char* args;
    int fogs;
    float amplitude;
};
void PrintTo(const sum_case& c, std::ostream* os) { *os << c.name; }


class OutputOverflow : public FuzzRegressions, public ::testing::WithParamInterface<sum_case> {};

TEST_P(OutputOverflow, SumStopsAtTheLargestFloat) {
    const sum_case& c = GetParam();
    const std::string args = std::string(c.args) + " sample1 10 0 1 0 " + std::to_string(c.amplitude);
    host::t_object* one = play(1.0f, args, {"debatt 100"});
    host::t_object* many = make(args);
    send(many, "debatt 100");
    host::dsp_start();
    ASSERT_EQ(ctl(many).chan_amp[0], c.amplitude);
    send(one, "bang");
    for (int i = 0; i < c.fogs; ++i) send(many, "bang");
    tick();
    // The fogs of `many` are copies of the one of `one`: each adds the same
    // sample, rounded to float after each addition; past the range it stops.
    for (int k = 0; k < ctl(many).nchans; ++k) {
        const std::vector<float> single = outlet(one, k);
        const std::vector<float> sum = outlet(many, k);
        ASSERT_EQ(sum.size(), single.size());
        for (std::size_t j = 0; j < sum.size(); ++j) {
            ASSERT_TRUE(std::isfinite(single[j]));
            float expected = 0.0f;
            for (int i = 0; i < c.fogs; ++i) {
                const double v = static_cast<double>(expected) + single[j];
                expected = std::fabs(v) > big ? std::copysign(big, static_cast<float>(v)) : static_cast<float>(v);
            }
            ASSERT_EQ(sum[j], expected) << "outlet " << k << " sample " << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputOverflow,
                         ::testing::Values(sum_case{"MonoFive", "1", 5, loud},
                                           sum_case{"StereoFive", "2", 5, loud},
                                           sum_case{"StereoFiveNegative", "2", 5, -loud},
                                           sum_case{"TenChannelsTen", "10", 10, loud},
                                           // Within the range: exact as before.
                                           sum_case{"StereoThree", "2", 3, loud},
                                           sum_case{"MonoThreeNegative", "1", 3, -loud}),
                         [](const auto& info) { return std::string(info.param.name); });

// Finding 4 (met while sorting the fuzzers' reports, beyond what a run can
// reach). In whole-sample mode at transposition 0 debatt is infinite: the
// middle phase takes the int32 bound of samples, and the attenuation, counted
// from a start at -infinity, had as many samples again with an oscillator of
// cos(-inf) = NaN. After some 13.5 hours at 44.1 kHz every output became NaN.
// An attenuation that never begins is now not rendered.
TEST_F(FuzzRegressions, EndlessDebattHasNoAttenuation) {
    host::t_object* obj = play(0.5f, "2", {"transp 0", "atten 10"});
    ASSERT_TRUE(ctl(obj).all);
    send(obj, "bang");
    tick();
    const t_fog* fog = ctl(obj).list.used;
    ASSERT_NE(fog, nullptr);
    EXPECT_EQ(fog->n_mid, std::numeric_limits<std::int32_t>::max() - 64);
    EXPECT_EQ(fog->n_atten, 0);
    // The end of the middle phase, some 13.5 hours on.
    ctl(obj).list.used->n_mid = 10;
    tick();
    EXPECT_TRUE(all_finite(obj));
    EXPECT_EQ(ctl(obj).list.used, nullptr);
    EXPECT_TRUE(pool_is_consistent(ctl(obj).list));
}

}  // namespace
