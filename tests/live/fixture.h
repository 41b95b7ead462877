// What the tests of edor play and edor serve share: a JACK dummy server of
// the test's own, a scratch folder, and the bitwise comparison of takes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <ostream>

#include "cli/helpers.h"
#include "live/jack_server.h"
#include "live/running.h"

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

// How a test stops edor while it plays, and what edor says and returns.
struct stop_case {
    const char* name;
    bool kill_server;  // else SIGINT
    int status;
    const char* says;
};

inline void PrintTo(const stop_case& c, std::ostream* os) { *os << c.name; }

inline const stop_case stop_ways[] = {
    {"ctrl_c", false, 130, "interrupted"},
    {"server_killed", true, 1, "the JACK server went away"},
};

class jack_test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!jack_installed()) GTEST_SKIP() << "jackd2 is not installed";
    }
    void start_server(int rate, int period) {
        server_ = std::make_unique<jack_server>(rate, period);
        ASSERT_TRUE(server_->ready()) << server_->log();
    }
    // Stops `edor` as `how` says: it says why, and ends with the status named.
    void stop(const stop_case& how, running_edor& edor) {
        using namespace std::chrono_literals;
        if (how.kill_server)
            server_->kill_now();
        else
            edor.signal(SIGINT);
        // A second is what play promises; the test allows a stalled machine more.
        ASSERT_TRUE(edor.wait_for_err(how.says, 10s)) << edor.err();
        const cli_test::run_result r = edor.wait(10s);
        EXPECT_EQ(r.status, how.status) << r.err;
    }

    cli_test::temp_dir dir;
    std::unique_ptr<jack_server> server_;
};

}  // namespace live_test
