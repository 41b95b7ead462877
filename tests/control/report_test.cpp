// Argument reading, the range line, and the once-a-second pool reports.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "control/control.h"
#include "support/object_fixture.h"

namespace {

using edor_test::object_fixture;

// One call and its result: lines stays empty when the value passes, and expected equals
// replacement when it does not.
struct range_case {
    const char* name;
    double value, min, max, replacement;
    double expected;
    std::vector<std::string> lines;
};

class RangeCheck : public object_fixture, public ::testing::WithParamInterface<range_case> {};

// Both bounds belong to the range. Outside it the result is the caller's replacement, not the
// nearest bound: 1.5 in 0 to 1 with replacement 0.25 gives 0.25, not 1.
TEST_P(RangeCheck, PassesOrReplaces) {
    const range_case& c = GetParam();
    const double got = vuri_range_check("p", c.value, c.min, c.max, c.replacement);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(take_lines(), c.lines);
}

// A float literal widened to double, so it differs from the double 1e38 in its low digits but
// still prints as 1.00e+38.
const double big = 1e38f;

// NaN compares false with both bounds, so a check written as "below min or above max" would let it
// through; the last row pins down that it is replaced.
INSTANTIATE_TEST_SUITE_P(
    Values, RangeCheck,
    ::testing::Values(
        range_case{"MinPasses", 0.0, 0.0, 1.0, 1.0, 0.0, {}},
        range_case{"MaxPasses", 1.0, 0.0, 1.0, 0.5, 1.0, {}},
        range_case{"AboveIsReplacedNotClamped", 1.5, 0.0, 1.0, 0.25, 0.25,
                   {"dir.edor~: parameter 'p' (1.50e+00) out of range [0.00e+00 .. 1.00e+00] - set to 2.50e-01"}},
        range_case{"BelowIsReplaced", -3.0, 0.0, big, 0.0, 0.0,
                   {"dir.edor~: parameter 'p' (-3.00e+00) out of range [0.00e+00 .. 1.00e+38] - set to 0.00e+00"}},
        range_case{"InfinityIsOutside", HUGE_VAL, 0.0, big, 1.0, 1.0,
                   {"dir.edor~: parameter 'p' (inf) out of range [0.00e+00 .. 1.00e+38] - set to 1.00e+00"}},
        range_case{"NaNIsOutside", std::nan(""), -big, big, 0.0, 0.0,
                   {"dir.edor~: parameter 'p' (nan) out of range [-1.00e+38 .. 1.00e+38] - set to 0.00e+00"}}),
    [](const auto& info) { return std::string(info.param.name); });

using GetValue = object_fixture;

TEST_F(GetValue, ReadsNumbersAndRejectsSymbols) {
    const host::t_atom i = host::atom_long(3);
    // 16777217 is 2^24 + 1, the first whole number a float cannot hold.
    const host::t_atom big_int = host::atom_long(16777217);
    const host::t_atom f = host::atom_float(-0.5f);
    const host::t_atom s = host::atom_sym(host::gensym("x"));
    EXPECT_EQ(vuri_get_value(&i), 3.0f);
    EXPECT_EQ(vuri_get_value(&big_int), 16777216.0f);  // the nearest float
    EXPECT_EQ(vuri_get_value(&f), -0.5f);
    // Drains the console before the symbol is read, so the line expected below can come only from
    // that read.
    EXPECT_TRUE(take_lines().empty());
    EXPECT_EQ(vuri_get_value(&s), 0.0f);
    EXPECT_EQ(take_lines(), std::vector<std::string>{"dir.edor~: expected number argument"});
}

// A script of failures against the clock: at `time`, `failures` refused
// starts, after which the console holds `lines`.
struct step {
    std::int32_t time;
    int failures;
    std::vector<std::string> lines;
};

struct report_case {
    const char* name;
    std::vector<step> steps;
};

// Each report is driven the way it happens: bangs that find no free fog, or
// that meet the upper limit.
struct report_kind {
    const char* name;
    const char* setup;   // after which one bang takes the only fog it can
    const char* format;  // the line, with %d for the count
};

const report_kind kinds[] = {
    {"OutOfFogs", "maxfogs 1", "dir.edor~: out of fogs (%d)"},
    {"UpperLimit", "limit 0 1", "dir.edor~: fogs upper limit reached (%d)"},
};

std::string line(const report_kind& k, int count) {
    char text[128];
    std::snprintf(text, sizeof text, k.format, count);
    return text;
}

// A report prints when more than 1000 ms have passed since the last one, with the count gathered
// since then, its own failure included. Before the first report the window counts from 0.
std::vector<report_case> report_cases(const report_kind& k) {
    // First row: 2 + 3 + 1 = 6 at 1001. Going back to 100 gives a negative difference, so 4
    // failures wait and 6001 prints 5. In the wrap row, from INT32_MAX - 100 to INT32_MIN + 899 is
    // 100 + 1 + 899 = 1000, not yet enough; one more millisecond prints.
    return {
        {"NothingWhileTheClockReads1000OrLess",
         {{0, 2, {}}, {1000, 3, {}}, {1001, 1, {line(k, 6)}}}},
        {"TenWithinASecondThenTheEleventh",
         {{1001, 1, {line(k, 1)}}, {1500, 10, {}}, {2201, 1, {line(k, 11)}}}},
        {"ExactlyOneSecondIsNotEnough",
         {{5000, 1, {line(k, 1)}}, {6000, 1, {}}, {6001, 1, {line(k, 2)}}}},
        {"AClockGoingBackWaits", {{5000, 1, {line(k, 1)}}, {100, 4, {}}, {6001, 1, {line(k, 5)}}}},
        {"TheSignedDifferenceWraps",
         {{INT32_MAX - 100, 1, {line(k, 1)}}, {INT32_MIN + 899, 1, {}}, {INT32_MIN + 900, 1, {line(k, 2)}}}},
    };
}

class Throttle : public object_fixture, public ::testing::WithParamInterface<report_kind> {
protected:
    // The single bang uses up the only permitted start, so each later one is refused. The tests
    // move the clock but run no audio vectors, so that fog stays in use; the lines from setup are
    // dropped.
    host::t_object* exhausted() {
        host::buffer_new("sample1", 1, 1000, edor_test::test_sr);
        host::t_object* obj = make("1 sample1 5 0 1 0 1 1000");  // fogs last a second
        send(obj, GetParam().setup);
        send(obj, "bang");
        take_lines();
        return obj;
    }
};

TEST_P(Throttle, CountsAndPrintsOncePerSecond) {
    for (const report_case& c : report_cases(GetParam())) {
        SCOPED_TRACE(c.name);
        // Counts and windows are shared between instances, so a new object alone would inherit
        // those of the previous case.
        SetUp();
        host::t_object* obj = exhausted();
        for (const step& s : c.steps) {
            host::set_time(s.time);
            // In steps that expect a line failures is 1, so the printed count is the sum of the
            // earlier silent steps plus this one.
            for (int i = 0; i < s.failures; ++i) send(obj, "bang");
            EXPECT_EQ(take_lines(), s.lines) << "at " << s.time;
        }
    }
}

TEST_P(Throttle, SilentPrintsNothingButStillClosesWindows) {
    host::t_object* obj = exhausted();
    send(obj, "silent 1");
    host::set_time(1001);
    send(obj, "bang");  // closes the window unseen
    send(obj, "bang");  // counted in the next one
    // Just one kind of refusal happens per parameter, so the sum reads whichever counter is in
    // play. A value of 1 shows that the first bang reset the count even though nothing was
    // printed.
    EXPECT_EQ(vuri_reports().error_count + vuri_reports().limitwarning_count, 1);
    EXPECT_TRUE(take_lines().empty());
    send(obj, "silent 0");
    host::set_time(1500);
    send(obj, "bang");
    host::set_time(2002);
    send(obj, "bang");
    // The window closed at 1001, so 1500 is too early and 2002 is 1001 ms later. The count is 3:
    // one while silent, one at 1500 and one now.
    EXPECT_EQ(take_lines(), std::vector<std::string>{line(GetParam(), 3)});
}

TEST_P(Throttle, SilentOnAnotherInletChangesNothing) {
    host::t_object* obj = exhausted();
    send(obj, "silent 1", 1);
    host::set_time(1001);
    send(obj, "bang");
    // The line proves that "silent 1" was ignored on inlet 1; had it taken effect, nothing would
    // be printed.
    EXPECT_EQ(take_lines(), std::vector<std::string>{line(GetParam(), 1)});
}

TEST_P(Throttle, InstancesShareOneCount) {
    host::t_object* a = exhausted();
    host::t_object* b = exhausted();
    host::set_time(500);
    for (int i = 0; i < 2; ++i) send(a, "bang");
    for (int i = 0; i < 3; ++i) send(b, "bang");
    host::set_time(1001);
    send(a, "bang");
    // Each object has its own pool, but the failures add up: 2 from a, 3 from b and the one at
    // 1001 give 6 in a single line.
    EXPECT_EQ(take_lines(), std::vector<std::string>{line(GetParam(), 6)});
}

INSTANTIATE_TEST_SUITE_P(Reports, Throttle, ::testing::ValuesIn(kinds),
                         [](const auto& info) { return std::string(info.param.name); });

using Reports = object_fixture;

// The two reports keep separate counts and windows.
TEST_F(Reports, KeepTheirOwnCountsAndWindows) {
    // Calls the two reports directly, without an object. Both print at 1001; the error at 1500 is
    // just counted, and the limit line at 2002 still says 1, so that error did not leak into its
    // count.
    host::set_time(1001);
    vuri_error();
    vuri_limitwarning();
    host::set_time(1500);
    vuri_error();
    host::set_time(2002);
    vuri_limitwarning();
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"dir.edor~: out of fogs (1)",
                                                      "dir.edor~: fogs upper limit reached (1)",
                                                      "dir.edor~: fogs upper limit reached (1)"}));
}

}  // namespace
