// The host's embedding calls, as the external uses them: one object's chain
// built and run on vectors that are not the host's, symbols in the order made,
// buffers written from a table of wide elements.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "host/host.h"

namespace {

// A signal object with two signal inlets and one outlet: out = in0 + in1 +
// its connection counts, and it counts its own perform calls.
struct t_adder {
    // Must stay the first member: performs() casts the host's object pointer straight to t_adder,
    // which is only right with the header at offset zero.
    host::t_pxobject header;
    std::int32_t performs;
    // Kept in the object, not in the chain, so the latest dsp call sets the counts for every chain
    // that runs this object.
    short count0;
    short count1;
};

// Filled in by adder_main; adder_new needs it, so the module must have been set up before an
// instance is made.
host::t_class* adder_class = nullptr;

// Arguments start at w[1], in the order adder_dsp gives them to dsp_add. The return value steps
// over the routine's own slot and its five arguments, 1 + 5 = 6, so it must change together with
// that argument count.
host::t_int* adder_perform(host::t_int* w) {
    auto* x = reinterpret_cast<t_adder*>(w[1]);
    const auto* a = reinterpret_cast<const float*>(w[2]);
    const auto* b = reinterpret_cast<const float*>(w[3]);
    auto* out = reinterpret_cast<float*>(w[4]);
    const int n = static_cast<int>(w[5]);
    for (int i = 0; i < n; ++i) out[i] = a[i] + b[i] + static_cast<float>(x->count0 + x->count1);
    ++x->performs;
    return w + 6;
}

// The signals come inlets first, then outlets: sp[0] and sp[1] are read, sp[2] is written.
void adder_dsp(t_adder* x, host::t_signal** sp, short* count) {
    x->count0 = count[0];
    x->count1 = count[1];
    host::dsp_add(adder_perform, 5, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec, static_cast<host::t_int>(sp[0]->s_n));
}

t_adder* adder_new(host::t_symbol*, short, host::t_atom*) {
    auto* x = static_cast<t_adder*>(host::newobject(adder_class));
    // The 2 is the inlet count that signal_inlets reports, and with the one outlet below it makes
    // the three signals a build asks for.
    host::z_dsp_setup(&x->header, 2);
    host::outlet_new(&x->header.z_ob, "signal");
    return x;
}

void adder_free(t_adder* x) { host::z_dsp_free(&x->header); }

int adder_main() {
    // Comes first because addmess needs the class pointer that setup stores.
    host::setup(&adder_class, adder_new, adder_free, sizeof(t_adder));
    host::addmess(adder_class, "dsp", adder_dsp, host::args::host_only);
    host::z_add_signalmethod();
    return 0;
}

class embed : public testing::Test {
protected:
    void SetUp() override { host::register_module("embed adder", adder_main); }
    // The tests never free their objects; clearing the world here keeps each test independent of
    // the last.
    void TearDown() override { host::reset_world(); }

    host::t_object* make() { return host::newinstance("embed adder", {}); }
    static std::int32_t performs(host::t_object* obj) { return reinterpret_cast<t_adder*>(obj)->performs; }
};

// Signals and pointers hold addresses of the struct's own arrays, so a copy would still point into
// the original. The member order matters too, since each initializer uses members declared above
// it.
struct vectors {
    std::array<float, 4> in0{1, 2, 3, 4};
    std::array<float, 4> in1{10, 20, 30, 40};
    std::array<float, 4> out{};
    std::array<host::t_signal, 3> signals{{{4, in0.data(), 48000}, {4, in1.data(), 48000}, {4, out.data(), 48000}}};
    std::array<host::t_signal*, 3> pointers{&signals[0], &signals[1], &signals[2]};
};

TEST_F(embed, a_chain_runs_the_objects_routine_on_the_given_vectors_with_the_given_counts) {
    host::t_object* obj = make();
    vectors v;
    const std::array<short, 2> counts{1, 0};
    host::dsp_chain chain;
    ASSERT_TRUE(chain.build(obj, v.pointers, counts));
    EXPECT_EQ(v.out, (std::array<float, 4>{0, 0, 0, 0})) << "building must not run the routine";
    chain.run();
    // Each sum carries the one connection: 1 + 10 + 1 = 12, up to 4 + 40 + 1 = 45.
    EXPECT_EQ(v.out, (std::array<float, 4>{12, 23, 34, 45}));
    EXPECT_EQ(performs(obj), 1);
}

TEST_F(embed, a_chain_stays_out_of_the_hosts_own_chain) {
    host::t_object* obj = make();
    vectors v;
    const std::array<short, 2> counts{0, 0};
    host::dsp_chain chain;
    ASSERT_TRUE(chain.build(obj, v.pointers, counts));
    host::dsp_start();  // calls the dsp method again, for the host's own chain
    host::dsp_tick();
    EXPECT_EQ(performs(obj), 1) << "only the host's chain ran";
    chain.run();
    EXPECT_EQ(performs(obj), 2);
    // The host's dsp call rewrote the counts, but no inlet is connected, so the sum is plain: 1 +
    // 10 + 0.
    EXPECT_EQ(v.out[0], 11.0f);
}

TEST_F(embed, building_again_replaces_the_routines) {
    host::t_object* obj = make();
    vectors v;
    const std::array<short, 2> counts{0, 0};
    host::dsp_chain chain;
    ASSERT_TRUE(chain.build(obj, v.pointers, counts));
    ASSERT_TRUE(chain.build(obj, v.pointers, counts));
    // Had the second build appended to the first, this one run would count two performs.
    chain.run();
    EXPECT_EQ(performs(obj), 1);
}

TEST_F(embed, signals_or_counts_that_do_not_fit_build_nothing) {
    host::t_object* obj = make();
    vectors v;
    const std::array<short, 2> counts{0, 0};
    const std::array<short, 1> too_few{0};
    host::dsp_chain chain;
    // Two signals cover the inlets but leave none for the outlet.
    EXPECT_FALSE(chain.build(obj, std::span(v.pointers).first(2), counts));
    EXPECT_FALSE(chain.build(obj, v.pointers, too_few));
    std::array<host::t_signal*, 3> with_null{v.pointers[0], nullptr, v.pointers[2]};
    EXPECT_FALSE(chain.build(obj, with_null, counts));
    EXPECT_FALSE(chain.build(nullptr, v.pointers, counts));
    EXPECT_TRUE(chain.empty());
    chain.run();
    EXPECT_EQ(performs(obj), 0);
}

TEST_F(embed, an_object_reports_its_signal_inlets_and_outlets) {
    host::t_object* obj = make();
    EXPECT_EQ(host::signal_inlets(obj), 2);
    EXPECT_EQ(host::signal_outlets(obj), 1);
    EXPECT_EQ(host::signal_inlets(nullptr), 0);
}

TEST(embed_symbols, new_symbols_come_in_the_order_made_and_only_once) {
    // Other symbols may already exist, so everything is measured from this count.
    const std::size_t before = host::symbol_count();
    host::t_symbol* a = host::gensym("embed test first");
    host::t_symbol* b = host::gensym("embed test second");
    host::gensym("embed test first");
    EXPECT_EQ(host::symbol_count(), before + 2);
    EXPECT_EQ(host::symbols_since(before), (std::vector<host::t_symbol*>{a, b}));
    EXPECT_TRUE(host::symbols_since(before + 2).empty());
    EXPECT_TRUE(host::symbols_since(before + 100).empty());
}

// A table of 8-byte words holding a float each, as Pd keeps an array.
union word {
    float f;
    void* p;
};

TEST(embed_buffers, a_write_takes_one_float_per_stride_and_stops_at_the_buffers_end) {
    host::t_buffer* b = host::buffer_new("embed test buffer", 1, 4, 48000);
    ASSERT_NE(b, nullptr);
    std::array<word, 3> table{};
    table[0].f = 0.25f;
    table[1].f = -0.5f;
    table[2].f = 0.75f;
    // Starts at frame 2 of 4, so only table[0] and table[1] fit and the 0.75 is dropped.
    host::buffer_write(b, 2, &table[0].f, sizeof(word), 3);
    EXPECT_EQ(std::vector<float>(b->b_samples, b->b_samples + 4), (std::vector<float>{0, 0, 0.25f, -0.5f}));
    host::buffer_write(b, 0, &table[2].f, sizeof(word), 1);
    EXPECT_EQ(b->b_samples[0], 0.75f);
    host::buffer_write(b, 4, &table[0].f, sizeof(word), 1);  // past the end: nothing
    host::buffer_write(b, 0, &table[0].f, 2, 1);             // a stride narrower than a float: nothing
    EXPECT_EQ(std::vector<float>(b->b_samples, b->b_samples + 4), (std::vector<float>{0.75f, 0, 0.25f, -0.5f}));
    // The record outlives its samples: b is still used below and reports size 0.
    host::buffer_delete("embed test buffer");
    host::buffer_write(b, 0, &table[0].f, sizeof(word), 1);  // an emptied record: nothing, and no crash
    EXPECT_EQ(b->b_size, 0);
}

}  // namespace
