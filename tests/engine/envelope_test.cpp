// A started fog, rendered, against the closed forms of the envelope model:
// attack 0.5 - 0.5 cos(pi t / tex), middle 1, attenuation
// 0.5 + 0.5 cos(pi (t - debatt) / atten), all times exp(-pi bw t).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "host/host.h"
#include "object/class.h"
#include "record/names.h"
#include "render/reader.h"
#include "render/render.h"
#include "support/engine_fixture.h"

namespace {

// Each case starts one fog on a buffer of ones, renders it vector by vector until the used list is
// empty, and compares every sample with model(). Because the sound read is a constant 1, what
// comes out is the envelope times the decay. SetUp makes the table and the buffer before the fog
// starts. The delay puts the start between two samples, so the ages compared are fractions of a
// period.
constexpr double pi = 3.141592653589793;

struct envelope_case {
    const char* name;
    double tex, debatt, atten, bw;
    int index;
    double delay;  // in sample periods
};

// The attenuation replaces the attack factor instead of multiplying it, so past debatt it wins
// even inside tex. With atten 0 the first line has already returned for each t past debatt, so
// nothing is divided by zero.
double model(const envelope_case& c, double t) {
    if (t > c.debatt + c.atten) return 0.0;
    double env = 1.0;
    if (c.tex > 0.0 && t <= c.tex) env = 0.5 - 0.5 * std::cos(pi * t / c.tex);
    if (t > c.debatt) env = 0.5 + 0.5 * std::cos(pi * (t - c.debatt) / c.atten);
    return env * std::exp(-pi * c.bw * t);
}

class Envelope : public ::testing::TestWithParam<envelope_case> {
protected:
    void SetUp() override {
        host::reset_world();
        edor_test::need_sampfilt_tab();
        ps_buffer = host::gensym("buffer~");
        host::t_buffer* buf = host::buffer_new("ones", 1, 44100, 44100.0f);
        host::buffer_fill(buf, std::vector<float>(44100, 1.0f));
    }
    void TearDown() override { host::reset_world(); }
    edor_test::scratch_vectors scratch;
};

TEST_P(Envelope, RenderedFogFollowsTheModel) {
    // Tolerance 1e-6: outputs are floats (6e-8), the interpolation weights of
    // a row sum to 1 within 5e-7, and the recurrences drift far less.
    const envelope_case& c = GetParam();
    const int vs = 64;
    auto ctl = edor_test::make_ctl(vs, 44100.0);
    ctl->buf_name = host::gensym("ones");
    // Half a second into a buffer of one second: the longest case lasts 70 ms, so reading stays
    // among the ones.
    ctl->offset = 500.0;
    ctl->tex = c.tex;
    ctl->debatt = c.debatt;
    ctl->atten = c.atten;
    ctl->bw = c.bw;
    const double T = ctl->sr_inv;
    // Age of the fog at sample index: a delay of 0.25 periods gives 0.75 T.
    const double d = T - c.delay * T;
    edor_test::start_fog(ctl.get(), c.index, c.delay * T);

    std::vector<float> out;
    std::vector<float> vec(vs);
    int vectors = 0;
    while (ctl->list.used && vectors < 200) {
        std::fill(vec.begin(), vec.end(), 0.0f);
        float* outs[] = {vec.data()};
        vuri_run_all1(ctl.get(), outs, vs);
        out.insert(out.end(), vec.begin(), vec.end());
        ++vectors;
    }
    ASSERT_EQ(ctl->list.used, nullptr) << "the fog ends";
    // The first case has index 3 and d = T / 2: 3087 - 0.5 rounds down to 3086, last is 3089, and
    // 3089 / 64 + 1 gives 49 vectors.
    const int last = c.index + int(std::floor((c.debatt + c.atten - d) / T));
    EXPECT_EQ(vectors, last / vs + 1) << "retired in the vector of its last sample";
    for (int j = 0; j < int(out.size()); ++j) {
        const double expected = j < c.index ? 0.0 : model(c, d + (j - c.index) * T);
        ASSERT_FALSE(std::isnan(out[j]));
        ASSERT_NEAR(out[j], expected, 1e-6) << "sample " << j << ", age " << (j - c.index) << " periods";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Envelope,
    ::testing::Values(envelope_case{"attack_middle_attenuation", 0.01, 0.05, 0.02, 10.0, 3, 0.5},
                      envelope_case{"late_start_in_a_later_vector", 0.005, 0.02, 0.03, 40.0, 150, 0.25},
                      envelope_case{"no_attack", 0.0, 0.03, 0.01, 0.0, 0, 0.3},
                      envelope_case{"no_attenuation_ends_abruptly", 0.004, 0.03, 0.0, 5.0, 10, 0.9},
                      envelope_case{"no_decay", 0.002, 0.01, 0.004, 0.0, 1, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
