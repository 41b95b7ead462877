// The perform routines allocate nothing: this binary counts allocations
// (counting.cpp), renders ten seconds in which fogs start, end and pick up
// changed parameters, and counts what the ticks ask for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "object/query.h"

#include "realtime/counting.h"
#include "support/object_fixture.h"

using edor_test::allocations;
using edor_test::counting;

namespace {

struct render_case {
    const char* name;
    const char* args;    // creation arguments
    int buffer_channels;
};

void PrintTo(const render_case& c, std::ostream* os) { *os << c.name; }

class Realtime : public edor_test::object_fixture, public ::testing::WithParamInterface<render_case> {};

TEST_F(Realtime, TheCounterSeesAnAllocationAndAFree) {
    counting = true;
    auto* p = new std::vector<int>(100);
    void* volatile m = std::malloc(16);
    counting = false;
    auto* q = new std::vector<int>(100);
    void* volatile n = std::malloc(16);
    counting = true;
    delete q;
    std::free(n);
    std::free(nullptr);
    counting = false;
    delete p;
    std::free(m);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_GE(allocations.exchange(0), 2);
    EXPECT_GE(edor_test::frees.exchange(0), 2);
#else
    EXPECT_GE(allocations.exchange(0), 1);
    EXPECT_GE(edor_test::frees.exchange(0), 1);
#endif
}

TEST_P(Realtime, TenSecondsOfTicksAllocateNothing) {
    const render_case& c = GetParam();
    host::t_buffer* buf = host::buffer_new("sample1", c.buffer_channels, 44100, 44100.0f);
    ASSERT_NE(buf, nullptr);
    std::vector<float> samples(static_cast<std::size_t>(buf->b_size));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 97) / 97.0f - 0.5f;
    host::buffer_fill(buf, samples);

    host::t_object* obj = make(c.args);
    ASSERT_NE(obj, nullptr);
    for (const char* m : {"maxfogs 40", "env 50 1 20 2 1", "transp 0.75", "amp 0.1", "lp 2 30", "offset 100"})
        send(obj, m);
    host::connect_signal(obj, 0, true);
    host::connect_signal(obj, 1, true);
    host::dsp_start();
    tick();  // the first vector after a start may settle the host's own state
    take_lines();

    const int vectors = 10 * 44100 / edor_test::test_vs;
    // Net changes of the used count between ticks: lower bounds only.
    long started = 0, ended = 0;
    int used_before = 0;
    allocations = 0;
    edor_test::frees = 0;
    for (int v = 0; v < vectors; ++v) {
        // Fogs every 2.5 ms of 50 ms, reading positions moving: 20 overlap.
        auto f0 = in(obj, 0);
        auto offsets = in(obj, 1);
        for (std::size_t i = 0; i < f0.size(); ++i) {
            f0[i] = 400.0f;
            offsets[i] = 50.0f + float((v * edor_test::test_vs + int(i)) % 44100) * (800.0f / 44100.0f);
        }
        // Changed parameters make the next start in the tick recompute them.
        if (v % 700 == 0) send(obj, v % 1400 == 0 ? "transp 0.5" : "transp 1.25");
        if (v % 1100 == 0) send(obj, "bw 30");

        counting = true;
        tick();
        counting = false;

        const int used = ctl(obj).list.max - ctl(obj).list.nfree;
        if (used > used_before) started += used - used_before;
        if (used < used_before) ended += used_before - used;
        used_before = used;
    }
    EXPECT_EQ(allocations.load(), 0) << c.name;
    EXPECT_EQ(edor_test::frees.load(), 0) << c.name;
    EXPECT_TRUE(take_lines().empty()) << "the ticks printed";
    EXPECT_GT(started, 20) << "fogs started";
    EXPECT_GT(ended, 20) << "fogs ended";
    float peak = 0.0f;
    for (float s : out(obj, 0)) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.0f) << "the last vector sounds";
}

// A driver checks a statement on its network thread and delivers it on the
// audio thread: what delivering looks up must exist by then.
TEST_F(Realtime, MessagesPreparedElsewhereAllocateNothingWhenDelivered) {
    host::t_object* obj = make("1");
    ASSERT_NE(obj, nullptr);
    const std::vector<std::vector<host::t_atom>> messages = {
        {host::atom_long(4711)},
        {host::atom_sym(host::gensym("transp")), host::atom_float(1.5f)},
        {host::atom_sym(host::gensym("set")), host::atom_sym(host::gensym("a_buffer_named_late"))},
    };
    std::thread network([&] {
        for (const auto& m : messages) edor::prepare_message(0, m);
    });
    network.join();
    take_lines();
    allocations = 0;
    for (const auto& m : messages) {
        counting = true;
        host::send_atoms(obj, 0, m);
        counting = false;
        if (&m == &messages.front()) {
            EXPECT_STREQ(edor::next_reading(obj).buffer_name, "sample4711");
        }
    }
    EXPECT_EQ(allocations.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Outputs, Realtime,
                         ::testing::Values(render_case{"mono", "1", 1}, render_case{"two_outputs_stereo_buffer", "2", 2},
                                           render_case{"four_outputs_stereo_buffer", "4", 2},
                                           render_case{"six_outputs_quadro_buffer", "6", 4},
                                           render_case{"ten_outputs", "10", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
