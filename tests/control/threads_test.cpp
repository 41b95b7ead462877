// Messages from a second thread while the DSP runs: the pool stays whole
// after every vector and the audio stays finite.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "control/control.h"
#include "support/object_fixture.h"

namespace {

using edor_test::object_fixture;
using edor_test::test_sr;
using edor_test::test_vs;

using Threads = object_fixture;

// One thread runs vectors and checks the pool after each, while the main thread sends messages
// that resize, reset and reconfigure it. Findings are collected and judged only after both are
// done.
TEST_F(Threads, MessagesWhileTheDspRunsKeepThePoolWhole) {
    host::t_buffer* b = host::buffer_new("sample1", 1, 44100, test_sr);
    std::vector<float> sine(44100);
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(std::sin(0.05 * i));
    host::buffer_fill(b, sine);
    host::t_object* obj = make("2 sample1 20 0 1 50 0.5 1 8 4");
    host::connect_signal(obj, 0, true);
    host::dsp_start();
    t_vuri* x = vuri(obj);

    constexpr int vectors = 3000;
    std::atomic<bool> done{false};
    // Only the audio thread touches these two until it is joined, so they need no lock.
    std::vector<std::string> broken;  // the ticking thread's findings
    long not_finite = 0;

    std::thread audio([&] {
        for (int v = 0; v < vectors; ++v) {
            host::set_time(static_cast<std::int32_t>(v * 1000.0 * test_vs / test_sr));
            // A hundred vectors at 700 are followed by fifty at 0, so the signal input also keeps
            // changing between running and stopped.
            for (float& f : in(obj, 0)) f = (v / 50) % 3 == 2 ? 0.0f : 700.0f;
            tick();
            {
                // The other thread may link the pool again at any moment, so the lists are walked
                // under the object's lock. The block ends before the output is read, to hold the
                // lock no longer than that.
                vuri_guard guard(&x->lock);
                // At most five findings are kept, since one broken list would probably be reported
                // for every later vector.
                if (auto r = edor_test::pool_is_consistent(x->ctl.list); !r && broken.size() < 5)
                    broken.push_back("vector " + std::to_string(v) + ": " + r.message());
            }
            for (int k = 0; k < 2; ++k)
                for (float s : out(obj, k)) not_finite += std::isfinite(s) ? 0 : 1;
        }
        // Set after the last vector. It lets the message loop stop once it has done its two
        // rounds.
        done = true;
    });

    const char* const messages[] = {"bang",       "maxfogs 7",  "transp 1.5",        "reset",
                                    "bw 300",     "12.5",       "env 30 1 100 2 1",  "maxfogs 20",
                                    "limit 3 12", "amp 0.25",   "lp -2 3",           "f0phase 0.3",
                                    "autoenv 2 8", "usedfogs",  "0",                 "limit 0 0",
                                    "autoenv 0",  "debatt 40",  "all",               "maxfogs 1"};
    // At least two rounds, however fast the audio thread is done.
    for (std::size_t i = 0; !done || i < 2 * std::size(messages); ++i) {
        send(obj, messages[i % std::size(messages)]);
        // Every fifth message is joined by a float for one of inlets 1 to 8, with values from 0 to
        // 16.
        if (i % 5 == 0) host::send_float(obj, 1 + static_cast<int>(i % 8), static_cast<float>(i % 17));
        if (i % 3 == 0) std::this_thread::yield();
    }
    // The join must come before the results are read, as it makes the audio thread's writes
    // visible here.
    audio.join();

    // The streamed part is evaluated only on failure, so front is not called on an empty vector.
    EXPECT_TRUE(broken.empty()) << broken.front();
    EXPECT_EQ(not_finite, 0);
    EXPECT_TRUE(edor_test::pool_is_consistent(x->ctl.list));
    // Two full rounds contain usedfogs twice, so at least one count must have gone out.
    EXPECT_FALSE(counts(obj).empty());
}

}  // namespace
