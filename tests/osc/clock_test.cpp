// The offset between a driver's microseconds and the system clock, on clocks
// the test sets by hand.
#include <gtest/gtest.h>

#include <vector>

#include "osc/clock.h"
#include "osc/server.h"

namespace {

constexpr std::uint64_t second = std::uint64_t{1} << 32;

TEST(Clock, TheTightestReadingGivesTheOffset) {
    // System readings around each driver reading: the third pair is 2 µs
    // wide, the others wider; the driver reads 5 s plus 1 µs per call.
    const std::vector<std::uint64_t> system = {
        100 * second, 100 * second + second / 100,  // 10 ms apart
        101 * second, 101 * second + second / 1000,  // 1 ms
        102 * second, 102 * second + osc::clock_offset::to_fixed(2),
        103 * second, 103 * second + second / 10,
    };
    std::size_t s = 0;
    std::uint64_t us = 5000000;
    osc::clock_offset c;
    EXPECT_FALSE(c.measured());
    // Past the table, readings a second apart.
    c.measure([&] { return us++; }, [&] { return s < system.size() ? system[s++] : system.back() + second * ++s; });
    ASSERT_TRUE(c.measured());
    // At the third reading the driver said 5000002 µs, at 102 s + 1 µs.
    EXPECT_EQ(c.timetag_of(5000002), 102 * second + osc::clock_offset::to_fixed(1));
    EXPECT_EQ(c.timetag_of(5000002 + 250000), 102 * second + osc::clock_offset::to_fixed(1) + second / 4);
}

// The same time read back through the server's rule lands on the same sample.
TEST(Clock, DriverTimesLandOnTheirSamples) {
    osc::clock_offset c;
    std::uint64_t sys = 3900000000ull * second;
    c.measure([] { return std::uint64_t{0}; }, [&] { return sys; });
    const std::uint64_t at_zero = c.timetag_of(0);
    for (std::int64_t sample : {0, 1, 63, 44100, 441000, 10000001}) {
        // A period starting at sample `first` at 44.1 kHz, in µs as JACK counts it.
        const auto us = static_cast<std::uint64_t>(sample) * 1000000u / 44100u;
        const std::uint64_t period_tt = c.timetag_of(us);
        const std::int64_t first = osc::sample_at(period_tt, 0, at_zero, 44100);
        EXPECT_LE(std::abs(first - sample), 1) << sample;
    }
}

}  // namespace
