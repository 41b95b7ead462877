// What the tests of edor play and edor serve share: a JACK dummy server of
// the test's own, a scratch folder, and the bitwise comparison of takes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>

#include "cli/helpers.h"
#include "live/jack_server.h"

namespace live_test {

// The first frame where `a` and `b` differ, as far as both go; -1 when none
// does. NaN counts as a difference, and so does the sign of a zero.
inline long first_difference(const cli_test::sound_data& a, const cli_test::sound_data& b) {
    const std::size_t n = std::min(a.samples.size(), b.samples.size());
    for (std::size_t i = 0; i < n; ++i) {
        const float x = a.samples[i], y = b.samples[i];
        if (!(x == y) || std::signbit(x) != std::signbit(y)) return static_cast<long>(i) / std::max(a.channels, 1);
    }
    return -1;
}

// A server's rate and period, whether it freewheels, and edor's vector
// size (--vs): the cases of the tests that compare a take with a render.
struct server_case {
    const char* name;
    int rate;
    int period;
    bool freewheel;
    int vs = 64;
};

inline void PrintTo(const server_case& c, std::ostream* os) { *os << c.name; }

class jack_test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!jack_installed()) GTEST_SKIP() << "jackd2 is not installed";
    }
    void start_server(int rate, int period) {
        server_ = std::make_unique<jack_server>(rate, period);
        ASSERT_TRUE(server_->ready()) << server_->log();
    }

    cli_test::temp_dir dir;
    std::unique_ptr<jack_server> server_;
};

}  // namespace live_test
