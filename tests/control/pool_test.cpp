// Pool size, reset, the counts on the outlet, the fog limits and "test".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/control.h"
#include "support/object_fixture.h"

namespace {

using edor_test::object_fixture;
using edor_test::pool_is_consistent;

// A constant sample and fogs that outlast every test: a started fog stays
// on the used list until the pool is re-linked.
class Pool : public object_fixture {
protected:
    // The last number in args is the pool size. "debatt 500" is stored as 0.5, the figure the
    // scaling tests start from, and the final take_lines drops setup output so that a test sees
    // just its own lines.
    host::t_object* sounding(const char* args) {
        host::t_buffer* b = host::buffer_new("sample1", 1, 44100, edor_test::test_sr);
        host::buffer_fill(b, std::vector<float>(44100, 0.5f));
        host::t_object* obj = make(args);
        send(obj, "debatt 500");
        take_lines();
        return obj;
    }
    static bool silent(host::t_object* obj) {
        // The qualified call is needed: the local variable is already in scope in its own
        // initialiser and would hide the member function out.
        const auto out = object_fixture::out(obj);
        return std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; });
    }
    // The free list's records, head first.
    static std::vector<long> free_records(const t_fog_list& list) {
        std::vector<long> records;
        // Subtracting the array's start turns a pointer into an index, which is valid because the
        // records lie in one contiguous block.
        for (const t_fog* f = list.free; f; f = f->next) records.push_back(f - list.fog.data());
        return records;
    }
};

// n is the number sent, size the pool size expected afterwards, and lines the console output
// expected from that one message.
struct maxfogs_case {
    const char* name;
    std::int32_t n;
    std::int32_t size;
    std::vector<std::string> lines;
};

class Maxfogs : public Pool, public ::testing::WithParamInterface<maxfogs_case> {};

TEST_P(Maxfogs, SetsTheSizeAndLinksThePool) {
    const maxfogs_case& c = GetParam();
    host::t_object* obj = sounding("1 sample1 10");
    // Eight of the ten records go onto the used list first, so the new size has to reclaim records
    // in use and not merely relabel an idle pool.
    for (int i = 0; i < 8; ++i) send(obj, "bang");
    host::send(obj, 0, "maxfogs", std::vector{host::atom_long(c.n)});
    EXPECT_EQ(take_lines(), c.lines);
    const t_fog_list& list = ctl(obj).list;
    EXPECT_EQ(list.max, c.size);
    EXPECT_EQ(list.used, nullptr);
    // The expected free list is 0, 1, 2 and so on up to size - 1, head first. For "maxfogs 3" that
    // is 0, 1, 2, whatever order the bangs had left behind.
    std::vector<long> in_order(static_cast<std::size_t>(c.size));
    for (std::size_t i = 0; i < in_order.size(); ++i) in_order[i] = static_cast<long>(i);
    EXPECT_EQ(free_records(list), in_order);
    EXPECT_TRUE(pool_is_consistent(list));
    send(obj, "freefogs");
    EXPECT_EQ(counts(obj), std::vector<std::int32_t>{c.size});
}

// Values above 100 are cut to 100 with a console line, while those below 1 become 1 without one.
// The name doubles as the test's suffix, so it may hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Maxfogs,
    ::testing::Values(maxfogs_case{"AboveHundredIsReported", 150, 100,
                                   {"dir.edor~: maxfogs out of range (150), set to 100"}},
                      maxfogs_case{"Hundred", 100, 100, {}}, maxfogs_case{"LoweredToThree", 3, 3, {}},
                      maxfogs_case{"ZeroIsOneSilently", 0, 1, {}}, maxfogs_case{"NegativeIsOneSilently", -3, 1, {}},
                      maxfogs_case{"MostNegative", INT32_MIN, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pool, CountsGoOutOfTheRightmostOutlet) {
    host::t_object* obj = sounding("1 sample1 8");
    for (int i = 0; i < 3; ++i) send(obj, "bang");
    send(obj, "usedfogs");
    send(obj, "freefogs");
    // Three bangs out of a pool of 8 leave 5 free; the values appear in the order the two messages
    // were sent.
    EXPECT_EQ(counts(obj), (std::vector<std::int32_t>{3, 5}));
}

// Both messages re-link the pool, and "maxfogs 5" must do so even though the size does not change.
// Settings such as transposition and limits have to survive.
TEST_F(Pool, MaxfogsAndResetEndSoundingFogs) {
    for (const char* relink : {"maxfogs 5", "reset"}) {
        SCOPED_TRACE(relink);
        // Called again so that each round begins with a fresh host and not with the object and
        // audio state of the round before.
        SetUp();
        host::t_object* obj = sounding("1 sample1 5");
        send(obj, "limit 2 4");
        send(obj, "transp 0.5");
        host::dsp_start();
        // With limits 2 and 4 the fifth bang meets the upper limit, so four fogs sound here, yet
        // all five records must be free after the re-link.
        for (int i = 0; i < 5; ++i) send(obj, "bang");
        tick();
        // Guards the check below: without sound beforehand, silence after the re-link would prove
        // nothing.
        ASSERT_FALSE(silent(obj));
        send(obj, relink);
        tick();
        EXPECT_TRUE(silent(obj));
        EXPECT_TRUE(pool_is_consistent(ctl(obj).list));
        send(obj, "freefogs");
        send(obj, "usedfogs");
        EXPECT_EQ(counts(obj), (std::vector<std::int32_t>{5, 0}));
        EXPECT_EQ(ctl(obj).transp, 0.5);
        EXPECT_EQ(ctl(obj).limit_low, 2);
        EXPECT_EQ(ctl(obj).limit_high, 4);
    }
}

struct limit_case {
    const char* name;
    std::int32_t low, high;
    std::int32_t limit_low, limit_high;  // after
    std::vector<std::string> lines;
};

class Limit : public Pool, public ::testing::WithParamInterface<limit_case> {};

TEST_P(Limit, ChecksAgainstThePool) {
    const limit_case& c = GetParam();
    host::t_object* obj = sounding("1 sample1 5");
    // Sets a known pair first, so that a refused message shows up as 1 and 3 still being in place.
    send(obj, "limit 1 3");
    host::send(obj, 0, "limit", std::vector{host::atom_long(c.low), host::atom_long(c.high)});
    EXPECT_EQ(take_lines(), c.lines);
    EXPECT_EQ(ctl(obj).limit_low, c.limit_low);
    EXPECT_EQ(ctl(obj).limit_high, c.limit_high);
}

// An accepted pair needs high above low and no larger than the pool of 5: 0 and 5 pass, 2 and 6 or
// 4 and 4 do not. A high of 0 switches the limit off before low is looked at, so 7 is not stored
// and low stays 1.
INSTANTIATE_TEST_SUITE_P(
    Values, Limit,
    ::testing::Values(
        limit_case{"Stored", 2, 4, 2, 4, {}}, limit_case{"HighAtThePoolSize", 0, 5, 0, 5, {}},
        limit_case{"NegativeLowAccepted", -3, 2, -3, 2, {}},
        limit_case{"MostNegativeLowAccepted", INT32_MIN, 2, INT32_MIN, 2, {}},
        limit_case{"HighAboveThePool", 2, 6, 1, 3, {"dir.edor~: limit: limits out of range (low = 2, high = 6)"}},
        limit_case{"HighEqualToLow", 4, 4, 1, 3, {"dir.edor~: limit: limits out of range (low = 4, high = 4)"}},
        limit_case{"ZeroHighSwitchesOffKeepingLow", 7, 0, 1, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// max 5, limit 2 4: free below 3 in use, envelope halved at 3, refused at 4.
TEST_F(Pool, LimitsScaleThenRefuseStarts) {
    host::t_object* obj = sounding("1 sample1 5");
    send(obj, "limit 2 4");
    send(obj, "tex 40");
    send(obj, "atten 20");
    // More than a second past the clock's start, so the first refused start is reported at once
    // instead of just being counted.
    host::set_time(5000);
    for (int i = 0; i < 3; ++i) send(obj, "bang");
    EXPECT_TRUE(take_lines().empty());
    EXPECT_EQ(ctl(obj).tex, 40.0 * 0.001);
    send(obj, "bang");
    // Three fogs are in use at this bang, so the scaler is (high - used) / (high - low) = (4 - 3)
    // / (4 - 2) = 0.5.
    EXPECT_EQ(take_lines(), std::vector<std::string>{"scaler = 0.500000"});
    EXPECT_EQ(ctl(obj).tex, 40.0 * 0.001 * 0.5);
    EXPECT_EQ(ctl(obj).debatt, 0.5 * 0.5);
    EXPECT_EQ(ctl(obj).atten, 20.0 * 0.001 * 0.5);
    EXPECT_EQ(ctl(obj).list.nfree, 1);
    send(obj, "bang");
    EXPECT_EQ(take_lines(), std::vector<std::string>{"dir.edor~: fogs upper limit reached (1)"});
    // A refused start takes no record: four of the five remain in use.
    EXPECT_EQ(ctl(obj).list.nfree, 1);
}

// The scaler divides in double: a very negative low must not overflow.
TEST_F(Pool, ScalerWithTheMostNegativeLow) {
    host::t_object* obj = sounding("1 sample1 5");
    host::send(obj, 0, "limit", std::vector{host::atom_long(INT32_MIN), host::atom_long(5)});
    send(obj, "bang");
    // The printed zero is rounding to six decimals; the scaler is 5 / 2147483653. In 32-bit
    // integers 5 - INT32_MIN would overflow.
    EXPECT_EQ(take_lines(), std::vector<std::string>{"scaler = 0.000000"});
    const double scaler = (5.0 - 0.0) / (5.0 - INT32_MIN);  // about 2.3e-9, and positive
    EXPECT_EQ(ctl(obj).debatt, 0.5 * scaler);
    EXPECT_GT(ctl(obj).debatt, 0.0);
}

TEST_F(Pool, LowerPoolIsExhaustedBeforeAnOldLimit) {
    host::t_object* obj = sounding("1 sample1 5");
    send(obj, "limit 2 4");
    send(obj, "maxfogs 3");
    // Shrinking the pool does not adjust the limits, so high is now 4 with just 3 records. The
    // fourth bang finds 3 in use, below the limit, and fails for want of a free record.
    EXPECT_EQ(ctl(obj).limit_high, 4);
    host::set_time(5000);
    for (int i = 0; i < 4; ++i) send(obj, "bang");
    const auto lines = take_lines();
    ASSERT_FALSE(lines.empty());
    // Only the last line is compared in full, because scaling may print lines of its own before
    // the pool runs out.
    EXPECT_EQ(lines.back(), "dir.edor~: out of fogs (1)");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "dir.edor~: fogs upper limit reached (1)"), 0);
}

TEST_F(Pool, TestPrintsForExactlyOneVector) {
    host::t_object* obj = sounding("1 sample1 5");
    // Connecting inlet 1 is what makes the second printed line read 1 while the first reads 0.
    host::connect_signal(obj, 1, true);
    host::dsp_start();
    send(obj, "test 1");
    EXPECT_EQ(vuri(obj)->test, 1);  // armed until a vector runs
    tick();
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"ctl->inputs.sig_f0=0", "ctl->inputs.sig_offset=1"}));
    tick(3);
    EXPECT_TRUE(take_lines().empty());
    send(obj, "test 0");
    tick();
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(Pool, MessagesOnOtherInletsAreIgnored) {
    host::t_object* obj = sounding("1 sample1 5");
    // One record in use makes a stray re-link visible: "reset" would bring nfree back to 5 and
    // "maxfogs 9" would change max as well.
    send(obj, "bang");
    for (const char* m : {"maxfogs 9", "reset", "freefogs", "usedfogs", "limit 1 2", "test 1", "silent 1"})
        send(obj, m, 3);
    EXPECT_EQ(ctl(obj).list.max, 5);
    EXPECT_EQ(ctl(obj).list.nfree, 4);
    EXPECT_EQ(ctl(obj).limit_high, 0);
    EXPECT_EQ(vuri(obj)->test, 0);
    EXPECT_EQ(vuri_reports().error_silent, 0);
    EXPECT_TRUE(counts(obj).empty());
    EXPECT_TRUE(take_lines().empty());
}

}  // namespace
