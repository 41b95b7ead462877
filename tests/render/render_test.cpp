// The fog renderers against a plain per-sample reference, bit for bit; the
// routing of every multichannel renderer; and the walks' retiring.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render/reader.h"
#include "render/render.h"
#include "support/engine_fixture.h"

namespace {

using edor_test::hand_buffer;
using vectors = std::vector<std::vector<float>>;

// Reader over a buffer at spms 1, one vector of n advancing `rate` frames per
// sample, from frame `start`.
void aim_reader(t_fog* fog, const host::t_buffer* buf, double start, double rate, int n) {
    // The reset clears the whole reader, lowpass included, so full_fog must run after this
    // function or its lp_ values would be lost.
    t_reader& r = fog->reader;
    r = {};
    r.scale = 1.0 / n;
    r.max_adv = 8.0 * n;
    r.buf = const_cast<host::t_buffer*>(buf);
    r.spms = 1.0;
    // With spms at 1, milliseconds and frames are the same number. pos_ms is set one vector ahead
    // of pos: start 100.3, rate 0.77 and n 32 give adv_ms 24.64 and pos_ms 124.94.
    r.adv_ms = rate * n;
    r.pos = start;
    r.pos_ms = start + r.adv_ms;
    r.lp_a = 1.0;
    r.lp_decay = 1.0;
}

// A fog of only a middle segment at constant level 1.
void plain_fog(t_fog* fog, int n_mid) {
    fog->delay = 0;
    fog->n_tex = 0;
    fog->n_mid = n_mid;
    fog->n_atten = 0;
    // Level and decay of 1 leave the envelope at exactly 1, so a sample comes out as the buffer's
    // value times its amp entry, which lets the routing test compare with exact equality.
    fog->level = 1.0;
    fog->decay = 1.0;
}

// A fog with every segment, crossing vector boundaries, with a lowpass.
void full_fog(t_fog* fog) {
    // In vectors of 32 the attack covers samples 5 to 24, the middle 25 to 54 and the attenuation
    // 55 to 94, so every change of segment falls inside a vector and the fog ends one sample short
    // of the third vector's end.
    fog->delay = 5;
    fog->n_tex = 20;
    fog->n_mid = 30;
    fog->n_atten = 40;
    fog->level = 0.8;
    fog->decay = 0.999;
    // The two stored values are the cosine one and two steps before its start. The first attack
    // step therefore gives 0.5 cos(pi) = -0.5, an envelope of about 0, and the twentieth reaches
    // about 0.98.
    fog->tex_c = 2.0 * std::cos(0.15);
    fog->tex_y1 = 0.5 * std::cos(3.141592653589793 - 0.15);
    fog->tex_y2 = 0.5 * std::cos(3.141592653589793 - 0.3);
    // The same set-up from angle 0: the first attenuation step gives 0.5, an envelope factor of 1,
    // and the fortieth is close to 0.
    fog->atten_c = 2.0 * std::cos(0.08);
    fog->atten_y1 = 0.5 * std::cos(-0.08);
    fog->atten_y2 = 0.5 * std::cos(-0.16);
    fog->reader.lp_a = 0.7;
    fog->reader.lp_a1 = -0.3;
    fog->reader.lp_decay = 0.995;
}

// The source of one output; the output itself is the entry's index in the route vector.
struct t_route {
    int ch;   // buffer channel, 0-based
    int amp;  // amp entry, -1: none (mono)
};

// The next value of an attack's or attenuation's cosine, by its recurrence.
double oscillator_step(double c, double& y1, double& y2) {
    // Uses cos(x + w) = 2 cos(w) cos(x) - cos(x - w), with c holding 2 cos(w). y1 is the latest
    // value and y2 the one before, so y2 must be taken from y1 before y1 is overwritten.
    const double y = c * y1 - y2;
    y2 = y1;
    y1 = y;
    return y;
}

// The renderers' contract, one sample at a time: wait, then attack, middle
// and attenuation, each sample out = old + e x channel x amp in double.
int reference(t_fog& f, const vectors& s, const std::vector<t_route>& route, vectors& out, int n) {
    // Counters, level and oscillators are changed in the caller's fog, so successive calls carry
    // on through the envelope. A delay sample touches neither level nor outputs.
    for (int j = 0; j < n; ++j) {
        double e;
        if (f.delay > 0) {
            --f.delay;
            continue;
        } else if (f.n_tex > 0) {
            --f.n_tex;
            const double y = oscillator_step(f.tex_c, f.tex_y1, f.tex_y2);
            // The decay is applied before the level is used, so even the first sounding sample is
            // already one decay down. The other segments keep the same order.
            f.level *= f.decay;
            e = f.level * (y + 0.5);
        } else if (f.n_mid > 0) {
            --f.n_mid;
            f.level *= f.decay;
            e = f.level;
        } else if (f.n_atten > 0) {
            --f.n_atten;
            const double y = oscillator_step(f.atten_c, f.atten_y1, f.atten_y2);
            f.level *= f.decay;
            e = f.level * (y + 0.5);
        } else {
            break;
        }
        for (std::size_t k = 0; k < route.size(); ++k) {
            // The order of the factors matters: e times the sample first, then the amp. Double
            // products round at each step, so another grouping could differ in the last bit and
            // fail the bitwise comparison.
            const double product = route[k].amp < 0 ? e * double(s[route[k].ch][j])
                                                    : e * double(s[route[k].ch][j]) * f.amp[route[k].amp];
            out[k][j] = float(double(out[k][j]) + product);
        }
    }
    // A remaining delay does not count as alive: a fog with a delay but no segment left gives 0.
    return f.n_tex > 0 || f.n_mid > 0 || f.n_atten > 0;
}

// Comparing bits tells 0.0f from -0.0f, which == would call equal.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

vectors prefilled(int outputs, int n) {
    // The outputs start with values that differ by output and sample, so a renderer that
    // overwrites instead of adding, or mixes up its outputs, is caught. For example, out[2][10]
    // starts at about 0.1 - 0.6 = -0.5.
    vectors out(outputs, std::vector<float>(n));
    for (int k = 0; k < outputs; ++k)
        for (int j = 0; j < n; ++j) out[k][j] = 0.01f * float(j) - 0.3f * float(k);
    return out;
}

class Render : public ::testing::Test {
protected:
    void SetUp() override { edor_test::need_sampfilt_tab(); }
    edor_test::scratch_vectors scratch;
};

TEST_F(Render, MonoMatchesTheReferenceBitForBit) {
    const hand_buffer buf(1, 2000, 44100.0f, [](int f, int) { return std::sin(0.05f * float(f)); });
    const int n = 32;
    t_fog fog{};
    aim_reader(&fog, &buf.record, 100.3, 0.77, n);
    full_fog(&fog);
    // The copy must be taken before the first run, since both sides then change their own fog's
    // state.
    t_fog ref = fog;
    vectors out = prefilled(1, n), expected = prefilled(1, n);
    for (int vec = 0; vec < 4; ++vec) {
        vectors s(1, std::vector<float>(n));
        // The reference takes its samples from the same reader, so this test checks the envelope
        // and the mixing, not the interpolation. The position is stepped by hand here because
        // vuri_run_one1 does that step itself.
        vuri_read(&ref.reader, s[0].data(), n);
        ref.reader.pos_ms += ref.reader.adv_ms;
        const int alive_ref = reference(ref, s, {{0, -1}}, expected, n);
        const int alive = vuri_run_one1(&fog, out[0].data(), n);
        ASSERT_EQ(alive, alive_ref) << "vector " << vec;
        for (int j = 0; j < n; ++j)
            ASSERT_EQ(bits(out[0][j]), bits(expected[0][j])) << "vector " << vec << " sample " << j;
        ASSERT_EQ(fog.level, ref.level);
        ASSERT_EQ(fog.reader.pos_ms, ref.reader.pos_ms);
    }
    // The fog lasts 95 samples and four vectors hold 128, so the last vector also checks a run on
    // a fog that has already ended.
    EXPECT_EQ(fog.n_atten, 0);
}

TEST_F(Render, MultichannelMatchesTheReferenceBitForBit) {
    const hand_buffer buf(2, 2000, 44100.0f,
                          [](int f, int c) { return std::sin(0.05f * float(f) + float(c)); });
    const int n = 32;
    t_fog fog{};
    aim_reader(&fog, &buf.record, 100.3, 1.31, n);
    full_fog(&fog);
    // Entries 2 and 3 are not in this route but are nonzero, so taking them in place of 8 and 9
    // would show.
    fog.amp = {0.9, -0.4, 0.3, 0.2, 0.0, 0.0, 0.0, 0.0, 0.35, -1.25};
    t_fog ref = fog;
    vectors out = prefilled(4, n), expected = prefilled(4, n);
    for (int vec = 0; vec < 4; ++vec) {
        vectors s(2, std::vector<float>(n));
        vuri_read_stereo(&ref.reader, s[0].data(), s[1].data(), n);
        ref.reader.pos_ms += ref.reader.adv_ms;
        // Outputs 3 and 4 take the two channels a second time, through entries 8 and 9.
        const int alive_ref = reference(ref, s, {{0, 0}, {1, 1}, {0, 8}, {1, 9}}, expected, n);
        const int alive = vuri_run_one4s(&fog, out[0].data(), out[1].data(), out[2].data(), out[3].data(), n);
        ASSERT_EQ(alive, alive_ref) << "vector " << vec;
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < n; ++j)
                ASSERT_EQ(bits(out[k][j]), bits(expected[k][j])) << "vector " << vec << " out " << k << " sample " << j;
    }
}

TEST_F(Render, KthSampleCarriesTheLevelTimesDecayToTheKPlusFirst) {
    const hand_buffer buf(1, 400, 44100.0f, [](int, int) { return 1.0f; });
    t_fog fog{};
    aim_reader(&fog, &buf.record, 10.0, 1.0, 64);
    plain_fog(&fog, 100);
    fog.level = 0.9;
    fog.decay = 0.97;
    std::array<float, 64> out{};
    vuri_run_one1(&fog, out.data(), 64);
    // The buffer is all ones, so the output is the level itself: sample 0 is 0.9 x 0.97 = 0.873.
    // The tolerance leaves room for rounding to float.
    for (int k = 0; k < 64; ++k) ASSERT_NEAR(out[k], 0.9 * std::pow(0.97, k + 1), 1e-7) << "sample " << k;
}

TEST_F(Render, MonoEdgeCases) {
    const hand_buffer buf(1, 4000, 44100.0f, [](int, int) { return 1.0f; });
    const int n = 64;
    const struct {
        const char* name;
        int delay, n_tex, n_mid, n_atten;
        int alive;          // result of the first vector
        int first, last;    // samples [first, last) receive sound
        int delay_after;
    } cases[] = {
        {"delay of a whole vector adds nothing", 70, 0, 100, 0, 1, 0, 0, 6},
        {"no envelope ends at once, delay or not", 10, 0, 0, 0, 0, 0, 0, 0},
        {"envelope ending inside the vector", 3, 5, 10, 7, 0, 3, 25, 0},
        {"middle beyond the vector", 0, 0, 100, 0, 1, 0, 64, 0},
    };
    for (const auto& c : cases) {
        t_fog fog{};
        aim_reader(&fog, &buf.record, 10.0, 1.0, n);
        plain_fog(&fog, c.n_mid);
        fog.delay = c.delay;
        fog.n_tex = c.n_tex;
        fog.n_atten = c.n_atten;
        // Each step gives 2 x 0.5 - 0.5 = 0.5 again. A real attack would start at zero, and the
        // test below takes a nonzero output as the sign of a sounding sample.
        fog.tex_c = fog.atten_c = 2.0;  // constant oscillators: y + 0.5 = 1
        fog.tex_y1 = fog.tex_y2 = fog.atten_y1 = fog.atten_y2 = 0.5;
        const double pos_ms = fog.reader.pos_ms;
        std::array<float, n> out{};
        EXPECT_EQ(vuri_run_one1(&fog, out.data(), n), c.alive) << c.name;
        for (int j = 0; j < n; ++j) {
            const bool sounds = j >= c.first && j < c.last;
            ASSERT_EQ(out[j] != 0.0f, sounds) << c.name << " sample " << j;
        }
        EXPECT_EQ(fog.delay, c.delay_after) << c.name;
        EXPECT_EQ(fog.reader.pos_ms, pos_ms + fog.reader.adv_ms) << c.name << ": position moves every vector";
    }
}

// Buffer channel c holds 2^c and amp entry a is 3^a: each output's value
// tells which channel and which entry reached it.
struct routing_case {
    // A route that is not empty needs one entry per output, since the test indexes it by output.
    const char* name;
    void (*walk)(t_ctl*, float* const*, int);
    int outputs;
    int channels;
    std::vector<t_route> route;  // empty: silent
};

class Routing : public ::testing::TestWithParam<routing_case> {
protected:
    void SetUp() override { edor_test::need_sampfilt_tab(); }
    edor_test::scratch_vectors scratch;
};

TEST_P(Routing, EachOutputTakesItsChannelAndEntry) {
    const routing_case& c = GetParam();
    const int n = 16;
    const hand_buffer buf(c.channels, 400, 44100.0f, [](int, int ch) { return float(1 << ch); });
    auto ctl = edor_test::make_ctl(n);
    t_fog* fog = vuri_take_fog(&ctl->list);
    aim_reader(fog, &buf.record, 10.0, 1.0, n);
    plain_fog(fog, 100);
    // A product of a power of 2 and a power of 3 has only one factorization, so a value names its
    // pair: channel 1 through entry 9 gives 2 x 19683 = 39366. The largest possible here, 8 x
    // 19683, is still exact in a float.
    for (int a = 0; a < 10; ++a) fog->amp[a] = std::pow(3.0, a);
    vectors out(c.outputs, std::vector<float>(n, 0.0f));
    std::vector<float*> outs;
    for (auto& o : out) outs.push_back(o.data());

    c.walk(ctl.get(), outs.data(), n);

    for (int k = 0; k < c.outputs; ++k) {
        const float expected = c.route.empty() ? 0.0f : float((1 << c.route[k].ch) * std::pow(3.0, c.route[k].amp));
        for (int j = 0; j < n; ++j) ASSERT_EQ(out[k][j], expected) << "output " << k + 1 << " sample " << j;
    }
    // This holds for the silent routes too: the fog stays in use and its envelope moves on by a
    // whole vector though nothing is added.
    EXPECT_EQ(ctl->list.used, fog) << "still sounding";
    EXPECT_EQ(fog->n_mid, 100 - n);
}

// Builds a mono buffer's route: output k takes channel 0 through the k-th listed entry.
std::vector<t_route> ch1(std::initializer_list<int> entries) {
    std::vector<t_route> r;
    for (int a : entries) r.push_back({0, a});
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    ::testing::Values(
        routing_case{"two_outputs_mono_buffer", vuri_run_all2, 2, 1, ch1({0, 1})},
        routing_case{"two_outputs_stereo_buffer", vuri_run_all2, 2, 2, {{0, 0}, {1, 1}}},
        routing_case{"two_outputs_quadro_buffer_silent", vuri_run_all2, 2, 4, {}},
        routing_case{"four_outputs_mono_buffer_takes_entries_2_3", vuri_run_all4, 4, 1, ch1({0, 1, 2, 3})},
        routing_case{"four_outputs_stereo_buffer_takes_aux", vuri_run_all4, 4, 2, {{0, 0}, {1, 1}, {0, 8}, {1, 9}}},
        routing_case{"four_outputs_quadro_buffer_silent", vuri_run_all4, 4, 4, {}},
        routing_case{"six_outputs_mono_buffer", vuri_run_all6, 6, 1, ch1({0, 1, 2, 3, 8, 9})},
        routing_case{"six_outputs_quadro_buffer_aux_from_channel_1", vuri_run_all6, 6, 4,
                     {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {0, 8}, {0, 9}}},
        routing_case{"six_outputs_stereo_buffer_silent", vuri_run_all6, 6, 2, {}},
        routing_case{"ten_outputs_mono_buffer", vuri_run_all10, 10, 1, ch1({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
        routing_case{"ten_outputs_stereo_buffer_silent", vuri_run_all10, 10, 2, {}}),
    [](const auto& info) { return std::string(info.param.name); });

class Walk : public ::testing::Test {
protected:
    void SetUp() override { edor_test::need_sampfilt_tab(); }
    edor_test::scratch_vectors scratch;
    hand_buffer buf{1, 400, 44100.0f, [](int, int) { return 1.0f; }};
};

TEST_F(Walk, FogsEndingTogetherLeaveTheLaterWalkedFirstOnTheFreeList) {
    const struct {
        const char* name;
        void (*walk)(t_ctl*, float* const*, int);
    } walks[] = {{"mono", vuri_run_all1}, {"two outputs", vuri_run_all2}, {"ten outputs", vuri_run_all10}};
    for (const auto& w : walks) {
        auto ctl = edor_test::make_ctl(16);
        t_fog* first = vuri_take_fog(&ctl->list);
        t_fog* second = vuri_take_fog(&ctl->list);
        t_fog* third = vuri_take_fog(&ctl->list);
        for (t_fog* f : {first, second, third}) {
            aim_reader(f, &buf.record, 10.0, 1.0, 16);
            plain_fog(f, 10);
        }
        // With 16 samples a vector, the two fogs of 10 end in this walk while this one keeps 24,
        // so the walk must unlink a fog on either side of one that stays.
        second->n_mid = 40;  // walked between the two that end
        // Ten outputs serve all three walks; the narrower ones use just the first of them.
        std::vector<std::vector<float>> out(10, std::vector<float>(16));
        std::vector<float*> outs;
        for (auto& o : out) outs.push_back(o.data());

        w.walk(ctl.get(), outs.data(), 16);

        // Walked third, second, first: first is retired last.
        EXPECT_EQ(ctl->list.free, first) << w.name;
        EXPECT_EQ(first->next, third) << w.name;
        EXPECT_EQ(ctl->list.used, second) << w.name;
        EXPECT_EQ(second->next, nullptr) << w.name;
        // The pool holds five fogs, and one is still in use.
        EXPECT_EQ(ctl->list.nfree, 4) << w.name;
        EXPECT_EQ(edor_test::list_length(ctl->list.free), 4) << w.name;
    }
}

TEST_F(Walk, BufferlessFogIsRetiredAtOnceByMultichannelWalksOnly) {
    const struct {
        const char* name;
        void (*walk)(t_ctl*, float* const*, int);
        bool retired;
    } walks[] = {{"mono", vuri_run_all1, false},
                 {"two", vuri_run_all2, true},
                 {"four", vuri_run_all4, true},
                 {"six", vuri_run_all6, true},
                 {"ten", vuri_run_all10, true}};
    for (const auto& w : walks) {
        auto ctl = edor_test::make_ctl(16);
        t_fog* fog = vuri_take_fog(&ctl->list);
        // A null buffer is the case under test; the envelope is otherwise ready to play.
        aim_reader(fog, nullptr, 10.0, 1.0, 16);
        plain_fog(fog, 20);
        const double pos_ms = fog->reader.pos_ms;
        std::vector<std::vector<float>> out(10, std::vector<float>(16, 0.5f));
        std::vector<float*> outs;
        for (auto& o : out) outs.push_back(o.data());

        w.walk(ctl.get(), outs.data(), 16);

        // The outputs were filled with 0.5, so this shows that nothing was added and nothing
        // cleared.
        for (const auto& o : out)
            for (float v : o) ASSERT_EQ(v, 0.5f) << w.name;
        if (w.retired) {
            EXPECT_EQ(ctl->list.used, nullptr) << w.name;
            EXPECT_EQ(ctl->list.free, fog) << w.name;
            EXPECT_EQ(fog->reader.pos_ms, pos_ms) << w.name << ": no renderer ran";
            EXPECT_EQ(fog->n_mid, 20) << w.name;
        } else {
            EXPECT_EQ(ctl->list.used, fog) << w.name;
            // The mono walk still runs the envelope, 20 - 16 = 4 samples left, so the fog is
            // retired by the second walk.
            EXPECT_EQ(fog->n_mid, 4) << w.name;
            w.walk(ctl.get(), outs.data(), 16);
            EXPECT_EQ(ctl->list.used, nullptr) << w.name << ": ends with its envelope";
        }
        EXPECT_EQ(ctl->list.nfree, 5) << w.name;
    }
}

}  // namespace
