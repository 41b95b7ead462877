// Signal ramps: straight lines exact to the sample, placed at their sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "session/ramp.h"

namespace cli = session;

namespace {

// Taking samples moves r on, so a later call or go_to carries on from the sample after the last
// one returned.
std::vector<float> run(cli::ramp& r, int n) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i) v.push_back(r.next());
    return v;
}

struct line_case {
    const char* guards;
    double from, to;
    // Zero or less means a jump: the first sample after go_to is already the target. A length of n
    // puts the old value at index 0 and the target at index n, so quarters over 4 samples takes 5
    // values to arrive.
    std::int32_t samples;
    std::vector<float> expected;  // the first samples after go_to
};

TEST(Ramp, StraightLinesHitTheExactValues) {
    const line_case cases[] = {
        {"jump at once", 0, 5, 0, {5, 5, 5}},
        {"negative length is a jump", 0, 5, -3, {5, 5}},
        {"quarters", 0, 1, 4, {0, 0.25f, 0.5f, 0.75f, 1, 1, 1}},
        {"falling", 8, 0, 8, {8, 7, 6, 5, 4, 3, 2, 1, 0, 0}},
        {"through zero", -2, 2, 4, {-2, -1, 0, 1, 2}},
        {"one sample", 3, 4, 1, {3, 4, 4}},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.guards);
        cli::ramp r;
        // A jump and one sample bring the ramp to rest at from, so that the second go_to is the
        // line under test.
        r.go_to(c.from, 0);
        r.next();
        r.go_to(c.to, c.samples);
        EXPECT_EQ(run(r, static_cast<int>(c.expected.size())), c.expected);
    }
}

TEST(Ramp, EverySampleOfALongLineIsOnTheLine) {
    cli::ramp r;
    // A new ramp stands at 0, so this line rises by exactly 1 a sample, and k runs to 64 inclusive
    // to take in both ends.
    r.go_to(64.0, 64);
    for (int k = 0; k <= 64; ++k) ASSERT_EQ(r.next(), static_cast<float>(k)) << k;
    EXPECT_EQ(r.next(), 64.0f);
}

TEST(Ramp, AMinuteLongLineDoesNotDrift) {
    // That is 2646000 samples, which divides evenly by 4. A rounded step added up that many times
    // would gather error, while 0.25, 0.5 and 1 are exact in a float, so the comparison needs no
    // tolerance.
    const std::int32_t n = 44100 * 60;
    cli::ramp r;
    r.go_to(1.0, n);
    std::vector<float> at;
    for (std::int32_t k = 0; k <= n; ++k) {
        const float v = r.next();
        if (k == n / 4 || k == n / 2 || k == n) at.push_back(v);
    }
    EXPECT_EQ(at, (std::vector<float>{0.25f, 0.5f, 1.0f}));
}

TEST(Ramp, ANewLineStartsFromWhereTheOldOneIs) {
    cli::ramp r;
    r.go_to(100.0, 100);
    run(r, 50);                 // samples 0..49 given; sample 50 would be 50
    r.go_to(0.0, 50);
    // The new line opens with 50, the value the old one would have given next, so no sample is
    // repeated or skipped.
    EXPECT_EQ(run(r, 4), (std::vector<float>{50, 49, 48, 47}));
}

TEST(SignalTrack, AChangeLandsOnItsOwnSampleInsideAVector) {
    cli::signal_track t;
    t.schedule(0, 1.0, 0);
    t.schedule(70, 2.0, 0);     // in the second vector of 64, at index 6
    t.schedule(74, 6.0, 4);     // then a line over 4 samples
    std::vector<float> v0(64), v1(64);
    // The second argument is the absolute sample of the vector's first element, and the vectors
    // are filled in time order. The line scheduled at 74 still gives 2 at index 10 and reaches 6
    // at index 14.
    t.fill(v0, 0);
    t.fill(v1, 64);
    EXPECT_EQ(v0, std::vector<float>(64, 1.0f));
    const std::vector<float> head(v1.begin(), v1.begin() + 16);
    EXPECT_EQ(head, (std::vector<float>{1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 4, 5, 6, 6}));
}

TEST(SignalTrack, TheSameInVectorsOfAnySize) {
    cli::signal_track a, b;
    for (cli::signal_track* t : {&a, &b}) {
        t->schedule(5, 10.0, 10);
        t->schedule(21, -3.0, 0);
    }
    std::vector<float> whole(32), pieces;
    a.fill(whole, 0);
    // Pieces of 7 start at 0, 7, 14, 21 and 28, the last cut to 4. The line from 5 to 15 is split
    // across three of them, and the jump at 21 falls on the first sample of a piece.
    for (std::int32_t first = 0; first < 32; first += 7) {
        std::vector<float> v(static_cast<std::size_t>(std::min(7, 32 - first)));
        b.fill(v, first);
        pieces.insert(pieces.end(), v.begin(), v.end());
    }
    EXPECT_EQ(whole, pieces);
    EXPECT_EQ(whole[4], 0.0f);
    EXPECT_EQ(whole[5], 0.0f);
    EXPECT_EQ(whole[10], 5.0f);
    EXPECT_EQ(whole[15], 10.0f);
    EXPECT_EQ(whole[21], -3.0f);
}

cli::curve make(std::vector<float> v) { return std::make_shared<const std::vector<float>>(std::move(v)); }

// A curve gives its values one per sample from its sample on, holds its last
// value after it, and hands over to a line from where it is.
TEST(SignalTrack, CurvesGiveTheirValuesThenHoldOrHandOver) {
    struct curve_case {
        const char* guards;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*setup)(cli::signal_track&);
        std::vector<float> expected;  // samples 0..
    };
    const curve_case cases[] = {
        {"from its sample, then holds the last",
         [](cli::signal_track& t) { t.follow(2, make({7, -1, 3})); }, {0, 0, 7, -1, 3, 3, 3, 3}},
        {"a line cuts in from the curve's next value",
         [](cli::signal_track& t) {
             t.follow(0, make({10, 20, 30, 40, 50}));
             // Sample 2 would have been 30 on the curve, so the line falls from 30 to 0 over 3
             // samples and the curve's 40 and 50 are dropped.
             t.schedule(2, 0.0, 3);
         },
         {10, 20, 30, 20, 10, 0, 0, 0}},
        {"a curve cuts into a line",
         [](cli::signal_track& t) {
             t.schedule(0, 8.0, 8);
             // The line would have given 3 here. It does not come back after the curve ends: -6 is
             // held instead of going on to 8.
             t.follow(3, make({-5, -6}));
         },
         {0, 1, 2, -5, -6, -6, -6, -6}},
        {"a line after the curve's end starts from its last value",
         [](cli::signal_track& t) {
             t.follow(0, make({4, 8}));
             // The curve ended at sample 1, and its 8 is held up to sample 4, where the line
             // starts: 8, 4, 0.
             t.schedule(4, 0.0, 2);
         },
         {4, 8, 8, 8, 8, 4, 0, 0}},
        {"an empty curve changes nothing",
         [](cli::signal_track& t) {
             t.schedule(0, 2.0, 0);
             t.follow(1, make({}));
         },
         {2, 2, 2, 2, 2, 2, 2, 2}},
        {"a later curve replaces one still running",
         [](cli::signal_track& t) {
             t.follow(0, make({1, 2, 3, 4, 5}));
             t.follow(2, make({9}));
         },
         {1, 2, 9, 9, 9, 9, 9, 9}},
    };
    for (const curve_case& c : cases) {
        SCOPED_TRACE(c.guards);
        cli::signal_track t;
        c.setup(t);
        std::vector<float> got;
        for (std::int32_t first = 0; first < 8; first += 3) {  // vectors of 3 cut through the curves
            std::vector<float> v(static_cast<std::size_t>(std::min(3, 8 - first)));
            t.fill(v, first);
            got.insert(got.end(), v.begin(), v.end());
        }
        EXPECT_EQ(got, c.expected);
        // After the final fill, last() must match sample 7, the last one written.
        EXPECT_EQ(t.last(), c.expected.back());
    }
}

}  // namespace
