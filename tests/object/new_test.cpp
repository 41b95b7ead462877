// Construction: creation arguments, their defaults and reports, the outlets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/object_fixture.h"

namespace {

using edor_test::object_fixture;

// One row of the creation table: the argument text, the console lines it must cause and a check of
// the resulting state.
struct creation_case {
    const char* name;
    const char* args;
    // Compared as a whole and in order, so an empty list demands that creation reports nothing.
    std::vector<std::string> lines;
    std::function<void(const t_ctl&)> check;
};

// The table is a local static, built on the first call, so the suite's registration can use it
// during static initialisation without depending on the order of globals. The reference stays
// valid until the program ends.
const std::vector<creation_case>& creation_cases() {
    static const std::vector<creation_case> cases = {
        {"NoArgumentsGiveTheDefaults", "", {},
         [](const t_ctl& c) {
             EXPECT_EQ(c.nchans, 1);
             EXPECT_STREQ(c.buf_name->s_name, "sample1");
             EXPECT_EQ(c.list.max, 5);
             EXPECT_EQ(c.list.nfree, 5);
             // The stored offset includes offset_min, so a requested 0 is stored as offset_min
             // itself.
             EXPECT_EQ(c.offset, c.offset_min);
             EXPECT_EQ(c.transp, 1.0);
             EXPECT_EQ(c.bw, 0.0);
             for (float a : c.chan_amp) EXPECT_EQ(a, 1.0f);
             EXPECT_EQ(c.tex, 0.0);
             EXPECT_EQ(c.all, 1);
             EXPECT_EQ(c.atten, 0.0);
             // The inlet value x is stored as 2^(10 (x - 1)), so the default 1 gives exactly 1.
             EXPECT_EQ(c.lp, 1.0);
             EXPECT_EQ(c.lp_m1, 0.0);
             EXPECT_EQ(c.lp_rate, 0.0);
             // No coefficients exist yet; the flag makes the first fog compute them.
             EXPECT_EQ(c.dirty, 1);
         }},
        {"IllegalChannelCountBecomesOne", "3", {"dir.edor~: illegal channel count (3), set to 1"},
         [](const t_ctl& c) { EXPECT_EQ(c.nchans, 1); }},
        {"FloatChannelCountIsTruncated", "2.9", {}, [](const t_ctl& c) { EXPECT_EQ(c.nchans, 2); }},
        {"NegativeFloatTruncatesTowardZero", "-2.5", {"dir.edor~: illegal channel count (-2), set to 1"},
         [](const t_ctl& c) { EXPECT_EQ(c.nchans, 1); }},
        {"HugeFloatChannelCountSaturates", "1e20",
         {"dir.edor~: illegal channel count (2147483647), set to 1"},
         [](const t_ctl& c) { EXPECT_EQ(c.nchans, 1); }},
        {"SymbolChannelCountIsNotANumber", "four",
         {"dir.edor~: expected number argument", "dir.edor~: illegal channel count (0), set to 1"},
         [](const t_ctl& c) { EXPECT_EQ(c.nchans, 1); }},
        {"TenChannels", "10", {}, [](const t_ctl& c) { EXPECT_EQ(c.nchans, 10); }},
        {"BufferNameFromSymbol", "1 drums", {}, [](const t_ctl& c) { EXPECT_STREQ(c.buf_name->s_name, "drums"); }},
        {"NumberForBufferNameKeepsSample1", "1 7", {},
         [](const t_ctl& c) { EXPECT_STREQ(c.buf_name->s_name, "sample1"); }},
        {"PoolAbove100IsReported", "1 sample1 200", {"dir.edor~: maxfogs out of range (200), set to 100"},
         [](const t_ctl& c) {
             EXPECT_EQ(c.list.max, 100);
             // A new pool has all its fogs free, so nfree starts equal to max, here after the cut
             // from 200 to 100.
             EXPECT_EQ(c.list.nfree, 100);
         }},
        {"PoolOfZeroBecomesOneSilently", "1 sample1 0", {}, [](const t_ctl& c) { EXPECT_EQ(c.list.max, 1); }},
        {"FloatPoolSizeIsTruncated", "1 sample1 4.7", {}, [](const t_ctl& c) { EXPECT_EQ(c.list.max, 4); }},
        {"OffsetGoesThroughInlet1", "1 sample1 5 250", {},
         [](const t_ctl& c) { EXPECT_EQ(c.offset, 250.0 + c.offset_min); }},
        {"BandwidthAboveNyquistIsReplaced", "1 sample1 5 0 1 30000",
         {"dir.edor~: parameter 'bandwidth' (3.00e+04) out of range [0.00e+00 .. 2.20e+04] - set to 0.00e+00"},
         [](const t_ctl& c) { EXPECT_EQ(c.bw, 0.0); }},
        {"AmplitudeReachesAllTenEntries", "1 sample1 5 0 1 0 0.25", {},
         [](const t_ctl& c) {
             // The instance has one channel, yet the amplitude must reach the entries it does not
             // use as well.
             for (float a : c.chan_amp) EXPECT_EQ(a, 0.25f);
         }},
        {"NumberForDebattEndsWholeSampleMode", "1 sample1 5 0 1 0 1 0 50", {},
         [](const t_ctl& c) {
             // Times are given in milliseconds and kept in seconds: 50 becomes 0.05. A number here
             // also clears the whole-sample flag.
             EXPECT_EQ(c.debatt, 50.0 * 0.001);
             EXPECT_EQ(c.all, 0);
         }},
        {"AllForDebattKeepsWholeSampleMode", "1 sample1 5 0 1 0 1 0 all", {},
         [](const t_ctl& c) { EXPECT_EQ(c.all, 1); }},
        {"OtherSymbolForDebattIsZero", "1 sample1 5 0 1 0 1 0 half", {"dir.edor~: expected number argument"},
         [](const t_ctl& c) {
             EXPECT_EQ(c.debatt, 0.0);
             EXPECT_EQ(c.all, 0);
         }},
        {"LowpassAboveOneIsReplacedByOne", "1 sample1 5 0 1 0 1 0 all 0 2",
         {"dir.edor~: parameter 'lowpass' (2.00e+00) out of range [0.00e+00 .. 1.00e+00] - set to 1.00e+00"},
         [](const t_ctl& c) { EXPECT_EQ(c.lp, 1.0); }},
        {"EveryInletArgumentInPlace", "2 s 8 10 0.5 100 0.8 5 40 20 0.5", {},
         [](const t_ctl& c) {
             // Nearly every argument differs from its default and from its neighbours, so a value
             // that lands in the wrong field is noticed.
             EXPECT_EQ(c.nchans, 2);
             EXPECT_EQ(c.list.max, 8);
             EXPECT_EQ(c.offset, 10.0 + c.offset_min);
             EXPECT_EQ(c.transp, 0.5);
             EXPECT_EQ(c.bw, 100.0);
             // The last entry stands for all ten. The literal is a float because 0.8 is not exact,
             // and the double would compare unequal.
             EXPECT_EQ(c.chan_amp[9], 0.8f);
             EXPECT_EQ(c.tex, double(5.0f) * 0.001);
             EXPECT_EQ(c.debatt, double(40.0f) * 0.001);
             EXPECT_EQ(c.atten, double(20.0f) * 0.001);
             // For 0.5 the exponent is 10 x -0.5 = -5, and 2^-5 = 1/32 is exact, so equality is
             // fair.
             EXPECT_EQ(c.lp, 0.03125);  // 2^(10 (0.5 - 1))
         }},
        {"ArgumentsAfterTheEleventhAreIgnored", "1 sample1 5 0 1 0 1 0 all 0 1 99 foo", {},
         [](const t_ctl& c) { EXPECT_EQ(c.lp, 1.0); }},
    };
    return cases;
}

class Creation : public object_fixture, public ::testing::WithParamInterface<creation_case> {};

TEST_P(Creation, AppliesArgument) {
    const creation_case& c = GetParam();
    // Drops what was printed before, so that the comparison below sees only the lines of this
    // creation.
    take_lines();
    host::t_object* obj = make(c.args);
    // Must stop the test on null, since the check reads the instance's state through obj.
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(take_lines(), c.lines);
    c.check(ctl(obj));
}

// The row names become test names, so they have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Arguments, Creation, ::testing::ValuesIn(creation_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

class Outlets : public object_fixture, public ::testing::WithParamInterface<int> {};

// Signal outlets left, the integer outlet rightmost, whatever the count.
TEST_P(Outlets, SignalOutletsThenTheIntegerOutlet) {
    const int nchans = GetParam();
    host::t_object* obj = make(std::to_string(nchans));
    ASSERT_NE(obj, nullptr);
    // The count is asserted first because the indices 0 to nchans used below are valid only if it
    // holds.
    ASSERT_EQ(host::outlet_count(obj), nchans + 1);
    for (int k = 0; k < nchans; ++k) EXPECT_TRUE(host::outlet_is_signal(host::outlet_at(obj, k))) << k;
    // Outlets are indexed from the left, so index nchans is the last and rightmost one.
    EXPECT_FALSE(host::outlet_is_signal(host::outlet_at(obj, nchans)));
}

INSTANTIATE_TEST_SUITE_P(ChannelCounts, Outlets, ::testing::Values(1, 2, 4, 6, 10));

using Teardown = object_fixture;

TEST_F(Teardown, FreeingOneInstanceLeavesTheOtherRunning) {
    host::t_object* a = make();
    host::t_object* b = make();
    send(b, "debatt 1000");  // fogs that outlast the run
    host::connect_signal(b, 0, true);
    host::dsp_start();
    // Freed while the DSP is running and with no new start afterwards, so the ticks below must
    // manage without a.
    host::freeobject(a);
    // At 100 Hz a fog is due every 44100 / 100 = 441 samples, so the ten vectors have to span at
    // least that many for one to start.
    for (float& f : in(b, 0)) f = 100.0f;
    tick(10);
    // A fog taken from the pool shows as a missing free one, but only while it sounds, hence the
    // long debatt.
    EXPECT_LT(ctl(b).list.nfree, ctl(b).list.max);  // b's phasor still starts fogs
}

}  // namespace
