// Numbers on the nine inlets, integers and bangs on inlet 0.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "control/control.h"
#include "support/object_fixture.h"

namespace {

using edor_test::object_fixture;

// The numbers are passed as text, in the form they are printed, with two decimals of the mantissa.
// So 22051 shows as 2.21e+04 while the limit of 22050 shows as 2.20e+04.
const std::string range_line(const char* name, const char* value, const char* min, const char* max,
                             const char* replacement) {
    return std::string("dir.edor~: parameter '") + name + "' (" + value + ") out of range [" + min + " .. " +
           max + "] - set to " + replacement;
}

// One number sent to one inlet. The lines are what must be printed, empty when the value is in
// range, and check looks at the fields that the number should have changed.
struct inlet_case {
    const char* name;
    int inlet;
    float value;
    std::vector<std::string> lines;
    std::function<void(const t_ctl&)> check;
};

// The list is built on the first call and kept, so the reference stays valid for as long as the
// tests run.
const std::vector<inlet_case>& inlet_cases() {
    static const std::vector<inlet_case> cases = {
        {"OffsetAddsTheMarginInDouble", 1, 250.0f, {},
         [](const t_ctl& c) { EXPECT_EQ(c.offset, 250.0 + c.offset_min); }},
        {"NegativeOffsetBecomesTheMargin", 1, -5.0f,
         {range_line("offset", "-5.00e+00", "0.00e+00", "1.00e+38", "0.00e+00")},
         [](const t_ctl& c) { EXPECT_EQ(c.offset, c.offset_min); }},
        {"Transposition", 2, 2.5f, {}, [](const t_ctl& c) { EXPECT_EQ(c.transp, 2.5); }},
        {"NegativeTranspositionBecomesOne", 2, -2.0f,
         {range_line("transposition", "-2.00e+00", "0.00e+00", "1.00e+38", "1.00e+00")},
         [](const t_ctl& c) { EXPECT_EQ(c.transp, 1.0); }},
        {"BandwidthAtNyquistPasses", 3, 22050.0f, {}, [](const t_ctl& c) { EXPECT_EQ(c.bw, 22050.0); }},
        {"BandwidthAboveNyquistBecomesZero", 3, 22051.0f,
         {range_line("bandwidth", "2.21e+04", "0.00e+00", "2.20e+04", "0.00e+00")},
         [](const t_ctl& c) { EXPECT_EQ(c.bw, 0.0); }},
        {"AmplitudeSetsAllTenEntries", 4, -0.5f, {},
         [](const t_ctl& c) {
             // One number sets the whole array, so each entry is looked at. Negative amplitudes
             // are in range here; infinity is not, as the next case shows.
             for (float a : c.chan_amp) EXPECT_EQ(a, -0.5f);
         }},
        {"InfiniteAmplitudeBecomesZero", 4, INFINITY,
         {range_line("amplitude", "inf", "-1.00e+38", "1.00e+38", "0.00e+00")},
         [](const t_ctl& c) {
             for (float a : c.chan_amp) EXPECT_EQ(a, 0.0f);
         }},
        {"TexInSeconds", 5, 12.5f, {}, [](const t_ctl& c) { EXPECT_EQ(c.tex, 12.5 * 0.001); }},
        {"DebattInSecondsEndsWholeSampleMode", 6, 40.0f, {},
         [](const t_ctl& c) {
             // The comparison is exact, so the handler must multiply by 0.001 in double as this
             // does. Dividing by 1000 could differ in the last bit.
             EXPECT_EQ(c.debatt, 40.0 * 0.001);
             // The object is created with "all" as its last argument, so a 0 here shows that the
             // number ended that mode.
             EXPECT_EQ(c.all, 0);
         }},
        {"AttenInSeconds", 7, 30.0f, {}, [](const t_ctl& c) { EXPECT_EQ(c.atten, 30.0 * 0.001); }},
        {"LowpassAtOneIsOpen", 8, 1.0f, {},
         [](const t_ctl& c) {
             EXPECT_EQ(c.lp, 1.0);
             EXPECT_EQ(c.lp_m1, 0.0);
         }},
        {"LowpassAboveOneIsReplacedByOpen", 8, 1.5f,
         {range_line("lowpass", "1.50e+00", "0.00e+00", "1.00e+00", "1.00e+00")},
         [](const t_ctl& c) {
             // The replacement has to reach the derived fields too, so lp_m1 and lp_rate must
             // agree with a filter that is fully open.
             EXPECT_EQ(c.lp, 1.0);
             EXPECT_EQ(c.lp_m1, 0.0);
             EXPECT_EQ(c.lp_rate, 0.0);
         }},
        {"LowpassAtZeroIsTenOctavesDown", 8, 0.0f, {},
         [](const t_ctl& c) {
             // 2^-10 = 0.0009765625, the lowest value the inlet can give; the halfway case further
             // down gives 2^-5 = 0.03125.
             EXPECT_EQ(c.lp, 0.0009765625);
             EXPECT_EQ(c.lp_m1, 0.0009765625 - 1.0);
         }},
        {"LowpassAtHalfIsFiveOctavesDown", 8, 0.5f, {}, [](const t_ctl& c) { EXPECT_EQ(c.lp, 0.03125); }},
    };
    return cases;
}

class Inlet : public object_fixture, public ::testing::WithParamInterface<inlet_case> {};

TEST_P(Inlet, StoresAndSetsDirty) {
    const inlet_case& c = GetParam();
    host::t_object* obj = make("1 sample1 5 0 1 0 1 0 all");
    // Cleared by hand so that the 1 at the end can come from nothing but the number. Since the
    // same test runs for each row, a replaced value must set it as well.
    ctl(obj).dirty = 0;
    host::send_float(obj, c.inlet, c.value);
    EXPECT_EQ(take_lines(), c.lines);
    c.check(ctl(obj));
    EXPECT_EQ(ctl(obj).dirty, 1);
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Numbers, Inlet, ::testing::ValuesIn(inlet_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

using IntegerInlet = object_fixture;

// Parameters a number can reach, for comparing two instances.
auto parameters(const t_ctl& c) {
    // Gathers the fields into one tuple, so that two objects compare with a single ==. A new field
    // that an inlet sets has to be added here, or a difference in it would go unseen.
    return std::tuple(c.offset, c.transp, c.bw, c.chan_amp, c.tex, c.debatt, c.atten, c.lp, c.lp_m1, c.lp_rate,
                      c.all, c.dirty);
}

// An integer on inlets 1 to 8 does exactly what the same float does.
TEST_F(IntegerInlet, ActsAsTheFloat) {
    // Inlet 0 is left out because an integer selects a buffer there, while a float starts a fog.
    for (int inlet = 1; inlet <= 8; ++inlet) {
        // The values fall on both sides of the ranges: -3 is below several minimums, and 30000 is
        // above both the Nyquist limit and the lowpass maximum. Each one is exact as a float, so
        // the cast loses nothing.
        for (std::int32_t v : {-3, 0, 1, 3, 30000}) {
            host::t_object* as_int = make();
            host::t_object* as_float = make();
            take_lines();
            host::send_int(as_int, inlet, v);
            const auto int_lines = take_lines();
            host::send_float(as_float, inlet, static_cast<float>(v));
            // The printed lines must match too, so an integer that is out of range is reported
            // just as the float is.
            EXPECT_EQ(int_lines, take_lines()) << inlet << " " << v;
            EXPECT_EQ(parameters(ctl(as_int)), parameters(ctl(as_float))) << inlet << " " << v;
        }
    }
}

using Lowpass = object_fixture;

// a = 2^(10 (v - 1)) over the whole inlet range, and a - 1 beside it.
TEST_F(Lowpass, FollowsTenOctavesOfTheInlet) {
    host::t_object* obj = make();
    for (int k = 0; k <= 64; ++k) {
        // Multiples of 1/64 are exact in a float, so the expected value is computed from the very
        // number the inlet gets. At k = 48, v is 0.75 and the result is 2^-2.5, about 0.177.
        const float v = k / 64.0f;
        host::send_float(obj, 8, v);
        const double expected = std::exp2(10.0 * v - 10.0);
        // The tolerance is relative, because the results span a factor of 1024 from one end to the
        // other.
        EXPECT_NEAR(ctl(obj).lp, expected, expected * 1e-15) << v;
        EXPECT_EQ(ctl(obj).lp_m1, ctl(obj).lp - 1.0) << v;
    }
}

TEST_F(Lowpass, InletSwitchesTheFallOff) {
    host::t_object* obj = make();
    send(obj, "lp -2 4");
    // Makes sure that there is a fall-off to switch off; otherwise the last check would hold
    // without the inlet doing anything.
    ASSERT_EQ(ctl(obj).lp_rate, 4.0);
    host::send_float(obj, 8, 0.8f);
    EXPECT_EQ(ctl(obj).lp_rate, 0.0);
}

// Gives each test a buffer and an object with a pool of five fogs, so list.nfree starts at 5 and
// falls by one with each start.
class InletZero : public object_fixture {
protected:
    void SetUp() override {
        object_fixture::SetUp();
        // The buffer is made before the object that names it.
        host::buffer_new("sample1", 1, 44100, edor_test::test_sr);
        obj = make("1 sample1 5 0 1 0 1 1000");
        take_lines();
    }
    // The newest fog is the head of the used list.
    const t_fog* newest() const { return ctl(obj).list.used; }
    host::t_object* obj = nullptr;
};

TEST_F(InletZero, FloatStartsOneFogAfterThatManyMilliseconds) {
    host::send_float(obj, 0, 7.0f);
    EXPECT_EQ(ctl(obj).list.nfree, 4);
    ASSERT_NE(newest(), nullptr);
    // The fraction is cut off, not rounded, which would give 309.
    EXPECT_EQ(newest()->delay, 308);  // 7 ms of 44100 Hz is 308.7 samples
    EXPECT_STREQ(ctl(obj).buf_name->s_name, "sample1");
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(InletZero, OneSecondIsSrSamples) {
    host::send_float(obj, 0, 1000.0f);
    ASSERT_NE(newest(), nullptr);
    EXPECT_EQ(newest()->delay, 44100);
}

TEST_F(InletZero, BangAndZeroStartAtTheFirstSample) {
    send(obj, "bang");
    ASSERT_NE(newest(), nullptr);
    EXPECT_EQ(newest()->delay, 0);
    host::send_float(obj, 0, 0.0f);
    EXPECT_EQ(ctl(obj).list.nfree, 3);
    // The second fog is now the head of the list, so this looks at the one started by the float
    // and not at the one from the bang.
    EXPECT_EQ(newest()->delay, 0);
}

TEST_F(InletZero, NegativeStartIsReplacedByNow) {
    host::send_float(obj, 0, -3.0f);
    EXPECT_EQ(take_lines(), std::vector<std::string>{range_line("start", "-3.00e+00", "0.00e+00", "1.00e+38",
                                                                "0.00e+00")});
    ASSERT_NE(newest(), nullptr);
    EXPECT_EQ(newest()->delay, 0);
}

// The delay saturates the sample count; the fog must still not be older
// than one sample at its first sample, or its level would explode.
TEST_F(InletZero, HugeStartSaturatesAndStaysFinite) {
    send(obj, "bw 1000");
    // 1e37 ms is within the allowed range, yet comes to about 4.41e38 samples, which is more than
    // a float can hold and far more than an int32.
    host::send_float(obj, 0, 1e37f);
    ASSERT_NE(newest(), nullptr);
    EXPECT_EQ(newest()->delay, INT32_MAX);
    // The first rendered sample carries level x decay: the decay at an age of 0 to T.
    EXPECT_TRUE(std::isfinite(newest()->level));
    EXPECT_LE(newest()->level * newest()->decay, 1.0);
}

TEST_F(InletZero, IntegerSelectsABufferByNumber) {
    ctl(obj).dirty = 0;
    // The name is put together from the base name and the number. No buffer called sample7 has
    // been made in this test, and the name is stored all the same.
    host::send_int(obj, 0, 7);
    EXPECT_STREQ(ctl(obj).buf_name->s_name, "sample7");
    EXPECT_EQ(ctl(obj).dirty, 1);
    EXPECT_EQ(ctl(obj).list.nfree, 5);  // no fog
    // The longest text an int32 can give, 11 characters with the sign, must fit in the name.
    host::send_int(obj, 0, INT32_MIN);
    EXPECT_STREQ(ctl(obj).buf_name->s_name, "sample-2147483648");
}

TEST_F(InletZero, BangOnOtherInletsIsIgnored) {
    for (int inlet = 1; inlet <= 8; ++inlet) host::send_bang(obj, inlet);
    EXPECT_EQ(ctl(obj).list.nfree, 5);
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(InletZero, EmptyPoolReportsOutOfFogs) {
    // Uses up the five fogs, so the start that follows finds none free and has to be reported.
    for (int i = 0; i < 5; ++i) send(obj, "bang");
    host::set_time(2000);
    host::send_float(obj, 0, 1.0f);
    EXPECT_EQ(take_lines(), std::vector<std::string>{"dir.edor~: out of fogs (1)"});
    EXPECT_EQ(ctl(obj).list.nfree, 0);
}

// Inlet numbers above 8, or negative ones read as unsigned, do nothing.
TEST_F(InletZero, ForcedInletOutsideTheNineDoesNothing) {
    for (std::int32_t inlet : {9, -1, INT32_MIN}) {
        // A copy of the whole state, to compare with after the call.
        const t_ctl before = ctl(obj);
        vuri(obj)->force_inlet = inlet;
        // 0.25 is in range for transposition, amplitude and lowpass, so a wrongly chosen inlet
        // would store it and show up below.
        vuri_float(vuri(obj), 0.25);
        // The forced inlet is used up even when it names no inlet; if it stayed, the next number
        // would be lost as well.
        EXPECT_EQ(vuri(obj)->force_inlet, 0);
        EXPECT_EQ(ctl(obj).transp, before.transp);
        EXPECT_EQ(ctl(obj).chan_amp, before.chan_amp);
        EXPECT_EQ(ctl(obj).lp, before.lp);
        EXPECT_EQ(ctl(obj).list.nfree, before.list.nfree);
    }
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(InletZero, ForcedInletIsUsedOnceThenTheHostIsAsked) {
    vuri(obj)->force_inlet = 2;
    vuri_float(vuri(obj), 3.0);
    EXPECT_EQ(ctl(obj).transp, 3.0);
    vuri_float(vuri(obj), 5.0);  // outside a message the host reports inlet 0: a start
    EXPECT_EQ(ctl(obj).transp, 3.0);
    EXPECT_EQ(ctl(obj).list.nfree, 4);
}

}  // namespace
