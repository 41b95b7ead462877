// The cycle timing's histogram and log: known cycles give their percentiles
// (to within a step above, never below) and every cycle lands in the log
// until it is full.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "live/timing.h"

namespace {

TEST(Timing, PercentilesOfKnownCycles) {
    struct percentile_case {
        std::string name;
        std::vector<double> shares;
        double p50, p99, p999, max;
    };
    // Evenly spread shares: ramp(100) gives 0.01 to 1.00, so the 50th value is the median 0.50 and
    // the 99th is 0.99.
    const auto ramp = [](int n) {
        std::vector<double> s;
        for (int i = 1; i <= n; ++i) s.push_back(i / 100.0);
        return s;
    };
    // With 1001 values the 99.9th percentile falls on the 1000th, still 0.1, so the single 0.9
    // shows in max alone.
    std::vector<double> one_late(1000, 0.1);
    one_late.push_back(0.9);
    // Here the 990th of 1000 values is 0.2 but the 999th is among the five at 0.7, so p99 and p999
    // part.
    std::vector<double> few_late(995, 0.2);
    few_late.insert(few_late.end(), 5, 0.7);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const percentile_case cases[] = {
        {"none", {}, 0, 0, 0, 0},
        {"one", {0.25}, 0.25, 0.25, 0.25, 0.25},
        {"0.01 to 1.00", ramp(100), 0.50, 0.99, 1.00, 1.00},
        {"one late in 1001", one_late, 0.1, 0.1, 0.1, 0.9},
        {"five late in 1000", few_late, 0.2, 0.2, 0.7, 0.7},
        {"past the buckets: the longest", {0.5, 20.0, 30.0}, 30.0, 30.0, 30.0, 30.0},
        {"below zero or not a number: 0", {-1.0, nan, 0.5}, 0.0, 0.5, 0.5, 0.5},
    };
    // The width of one bucket, the most a percentile may lie above the true value.
    constexpr double step = 1.0 / live::share_histogram::steps;
    for (const percentile_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = std::make_unique<live::share_histogram>();
        for (const double s : c.shares) h->record(s);
        EXPECT_EQ(h->count(), static_cast<std::int64_t>(c.shares.size()));
        EXPECT_DOUBLE_EQ(h->max(), c.max);
        const std::pair<double, double> got_want[] = {
            {h->percentile(0.5), c.p50}, {h->percentile(0.99), c.p99}, {h->percentile(0.999), c.p999}};
        for (const auto& [got, want] : got_want) {
            // The 1e-12 absorbs floating-point rounding, not a bucket's error.
            EXPECT_GE(got, want - 1e-12);
            EXPECT_LE(got, want + step + 1e-12);
        }
    }
}

TEST(Timing, CyclesGoIntoTheHistogramsAndTheLogUntilItIsFull) {
    live::cycle_timing t(2);
    t.record(1000, 1100, 1400, 1000.0);  // waited 10 %, ran 30 %
    t.record(0, 5000, 5500, 1000.0);     // no cycle start known: no wait
    t.record(9000, 9000, 9000, 1000.0);  // past the log
    t.record(1, 2, 3, 0.0);              // no period: not counted
    // Stops the test here if the size is wrong, since the next lines index both entries.
    ASSERT_EQ(t.log().size(), 2u);
    EXPECT_EQ(t.log()[0].delay_us, 100u);
    EXPECT_EQ(t.log()[0].callback_us, 300u);
    EXPECT_EQ(t.log()[1].delay_us, 0u);
    EXPECT_EQ(t.log()[1].callback_us, 500u);
    // The third cycle counts though the log was full; the one with period 0 does not.
    EXPECT_EQ(t.both.count(), 3);
    EXPECT_DOUBLE_EQ(t.delay.max(), 0.1);
    EXPECT_DOUBLE_EQ(t.callback.max(), 0.5);
    EXPECT_DOUBLE_EQ(t.both.max(), 0.5);
    // Wait and run together are 0.4, 0.5 and 0.0 of the period, so the middle one is 0.4.
    EXPECT_NEAR(t.both.percentile(0.5), 0.4, 1.0 / live::share_histogram::steps + 1e-12);
    EXPECT_EQ(t.summary().size(), 4u);
}

}  // namespace
