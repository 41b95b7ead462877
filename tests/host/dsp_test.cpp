/*
 * Builds, runs and stops the signal chain and reads the results out of the probe records. At
 * dsp_start the probe's dsp method copies its signals and connection counts; at each dsp_tick its
 * perform routine updates `ticks` and `last_words`. Block size, rate and the set of objects are
 * taken up at a start, so changes made later show only after the next one.
 */
#include <algorithm>
#include <vector>

#include "probe.h"

using namespace host;

namespace {

class dsp : public host_test {};

t_object* ob(t_probe* x) { return &x->header.z_ob; }

// With three signal outlets the array holds inlets at 0 and 1 and outlets at 2 to 4. Only inlet 1
// is connected, so the counts are {0, 1}. The int outlet has no signal.
TEST_F(dsp, the_dsp_method_gets_inlets_then_signal_outlets_left_to_right) {
    set_audio(32, 48000.0f);
    t_probe* x = make_probe(3);
    connect_signal(ob(x), 1, true);
    dsp_start();
    ASSERT_TRUE(dsp_running());
    ASSERT_EQ(x->signals.size(), 5u);  // 2 inlets, 3 signal outlets
    for (const t_signal& s : x->signals) {
        EXPECT_EQ(s.s_n, 32);
        EXPECT_EQ(s.s_sr, 48000.0f);
        EXPECT_TRUE(std::all_of(s.s_vec, s.s_vec + s.s_n, [](float v) { return v == 0.0f; }));
    }
    EXPECT_EQ(x->counts, (std::vector<short>{0, 1}));
    // Each signal is its own vector, and the driver sees the same ones.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(signal_in(ob(x), i).data(), x->signals[static_cast<std::size_t>(i)].s_vec);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(signal_out(ob(x), i).data(), x->signals[static_cast<std::size_t>(2 + i)].s_vec);
    EXPECT_EQ(signal_in(ob(x), 0).size(), 32u);
    EXPECT_TRUE(signal_in(ob(x), 2).empty());
    EXPECT_TRUE(signal_out(ob(x), 3).empty());
    // Sorting the addresses puts equal ones side by side, so finding no equal neighbours proves
    // that the five vectors start at different places.
    std::vector<const float*> vecs;
    for (const t_signal& s : x->signals) vecs.push_back(s.s_vec);
    std::sort(vecs.begin(), vecs.end());
    EXPECT_EQ(std::adjacent_find(vecs.begin(), vecs.end()), vecs.end());
}

TEST_F(dsp, the_defaults_are_64_and_44100) {
    EXPECT_EQ(sys_getblksize(), 64);
    EXPECT_EQ(sys_getsr(), 44100.0f);
    set_audio(128, 96000.0f);
    EXPECT_EQ(sys_getblksize(), 128);
    EXPECT_EQ(sys_getsr(), 96000.0f);
    reset_world();
    EXPECT_EQ(sys_getblksize(), 64);
    EXPECT_EQ(sys_getsr(), 44100.0f);
}

// Word 0 is the routine itself, followed by the four arguments given to dsp_add: record, first
// inlet, first outlet and block size.
TEST_F(dsp, each_tick_runs_the_perform_routine_once_with_its_words) {
    t_probe* x = make_probe();
    dsp_start();
    std::span<float> in = signal_in(ob(x), 0);
    // A ramp rather than a constant, so a shifted or repeated sample would be noticed: sample 5
    // must come out as 6.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
    dsp_tick();
    EXPECT_EQ(x->ticks, 1);
    EXPECT_EQ(x->last_words[0], reinterpret_cast<t_int>(&probe_perform));
    EXPECT_EQ(x->last_words[1], reinterpret_cast<t_int>(x));
    EXPECT_EQ(x->last_words[2], reinterpret_cast<t_int>(x->signals[0].s_vec));
    // Index 2, because the two inlets come first.
    EXPECT_EQ(x->last_words[3], reinterpret_cast<t_int>(x->signals[2].s_vec));
    EXPECT_EQ(x->last_words[4], 64);
    std::span<const float> out = signal_out(ob(x), 0);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<float>(i) + 1.0f);
    dsp_tick();
    dsp_tick();
    EXPECT_EQ(x->ticks, 3);
    dsp_stop();
    // A tick after the stop must run nothing, so the count stays at 3.
    dsp_tick();
    EXPECT_EQ(x->ticks, 3);
    EXPECT_FALSE(dsp_running());
    EXPECT_TRUE(signal_in(ob(x), 0).empty());
}

// The override applies to one object only: a runs at 16 samples while b keeps the global 64 in the
// same chain.
TEST_F(dsp, an_object_may_run_at_its_own_size_and_rate) {
    t_probe* a = make_probe();
    t_probe* b = make_probe();
    set_object_audio(ob(a), 16, 22050.0f);
    dsp_start();
    EXPECT_EQ(a->signals[0].s_n, 16);
    EXPECT_EQ(a->signals[2].s_sr, 22050.0f);
    EXPECT_EQ(b->signals[0].s_n, 64);
    EXPECT_EQ(b->signals[2].s_sr, 44100.0f);
    dsp_tick();
    EXPECT_EQ(a->last_words[4], 16);
    EXPECT_EQ(signal_out(ob(a), 0).size(), 16u);
    set_object_audio(ob(a), 0, 0);  // back to the global settings at the next start
    dsp_start();
    EXPECT_EQ(a->signals[0].s_n, 64);
}

// If the second start added to the old chain, one tick would perform twice.
TEST_F(dsp, a_start_while_running_rebuilds_the_chain) {
    t_probe* x = make_probe();
    dsp_start();
    dsp_start();
    dsp_tick();
    EXPECT_EQ(probe_performs, 1);
    EXPECT_EQ(x->ticks, 1);
}

TEST_F(dsp, an_object_freed_while_running_leaves_the_chain) {
    t_probe* a = make_probe();
    t_probe* b = make_probe();
    dsp_start();
    dsp_tick();
    EXPECT_EQ(probe_performs, 2);
    // Two performs happened before the free and only b adds one after it, giving 3 in total and 2
    // ticks for b.
    freeobject(ob(a));
    dsp_tick();
    EXPECT_EQ(probe_performs, 3);
    EXPECT_EQ(b->ticks, 2);
}

TEST_F(dsp, z_dsp_free_detaches_without_freeing) {
    t_probe* x = make_probe();
    dsp_start();
    // The record stays readable after being detached. The reset in TearDown later runs its free
    // method, which calls z_dsp_free a second time.
    z_dsp_free(&x->header);
    dsp_tick();
    EXPECT_EQ(x->ticks, 0);
    EXPECT_EQ(probe_frees, 0);
}

TEST_F(dsp, objects_made_after_the_start_join_at_the_next) {
    dsp_start();
    t_probe* x = make_probe();
    dsp_tick();
    EXPECT_EQ(x->ticks, 0);
    EXPECT_TRUE(signal_in(ob(x), 0).empty());
    dsp_start();
    dsp_tick();
    EXPECT_EQ(x->ticks, 1);
}

// The int-only probe also gets two signal inlets and a signal outlet from probe_new, but its class
// registers no dsp method, and that keeps it out of the chain.
TEST_F(dsp, only_signal_classes_take_part) {
    t_object* plain = newinstance(probe_int_only, {});
    dsp_start();
    EXPECT_TRUE(reinterpret_cast<t_probe*>(plain)->signals.empty());
    EXPECT_TRUE(signal_out(plain, 0).empty());
}

TEST_F(dsp, dsp_add_outside_a_dsp_method_adds_nothing) {
    t_probe* x = make_probe();
    dsp_start();
    // The routine takes no arguments, so it steps over just its own word. The real chain must
    // still run exactly once.
    dsp_add([](t_int* w) { return w + 1; }, 0);
    dsp_tick();
    EXPECT_EQ(probe_performs, 1);
    EXPECT_EQ(x->ticks, 1);
}

}  // namespace
