// End to end: an F0 signal into an instance with a real buffer; every output
// sample against the closed forms of the fog model.
//
// The reference does not re-run the engine. It places fog j at the j-th
// crossing of sr by the F0 accumulator (integers, so exact), and gives each
// fog at age t: the half-cosine attack, middle and attenuation, the decay
// exp(-pi bw t), the amplitude, and the sample one frame past its nominal
// reading position. The buffer is a ramp, so that value is the position.
//
// Tolerance: the reader cuts the fraction to 1/256 frame and truncates its
// per-sample step to 1/65536 frame (at most 64/65536 frame by the end of a
// vector): under 0.005 frame, times the ramp's slope. The oscillators, the
// decay recurrence and the float weights and output add relative errors far
// below 1e-6. So |out - ref| <= slope x 0.01 + 1e-6 |ref|.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/object_fixture.h"

namespace {

using edor_test::object_fixture;
using edor_test::test_sr;
using edor_test::test_vs;

constexpr double pi = 3.141592653589793;
constexpr double slope = 1.0 / 65536;  // buffer value per frame
constexpr int f0 = 130;                // Hz: wraps between samples
constexpr long samples = 64 * 48;

struct fog_params {
    double offset_ms, transp, bw, tex, debatt, atten;  // ms for the times
};

double envelope(double age, const fog_params& p) {
    const double tex = p.tex * 0.001, debatt = p.debatt * 0.001, atten = p.atten * 0.001;
    if (age <= tex) return 0.5 - 0.5 * std::cos(pi * age / tex);
    if (age <= debatt) return 1.0;
    if (age - debatt <= atten) return 0.5 + 0.5 * std::cos(pi * (age - debatt) / atten);
    return 0.0;
}

// Sum over all fogs of one output with amplitude amp.
std::vector<double> reference(const fog_params& p, double offset_min, double amp) {
    const double sr = test_sr, T = 1.0 / sr;
    const double spms = static_cast<float>(test_sr / 1000.0f);  // buffer frames per ms
    std::vector<double> out(samples, 0.0);
    for (long j = 1;; ++j) {
        // first sample i with f0 (i + 1) >= sr j; the accumulator then overshoots by frac
        const long i = (44100 * j + f0 - 1) / f0 - 1;
        if (i >= samples) break;
        const double frac = static_cast<double>(f0 * (i + 1) - 44100 * j) / f0;
        const double d = T * (1.0 - frac);
        const double offset = p.offset_ms + offset_min;
        const double q0 = spms * (offset - 1000.0 * p.transp * (test_vs * T + T - d));
        for (long t = i; t < samples; ++t) {
            const double age = d + (t - i) * T;
            const double e = envelope(age, p);
            if (e == 0.0 && age > 0.001 * (p.debatt + p.atten)) break;
            const double q = q0 + p.transp * spms * 1000.0 * T * (t - i);
            out[static_cast<std::size_t>(t)] += amp * e * std::exp(-pi * p.bw * age) * slope * (q + 1.0);
        }
    }
    return out;
}

class EndToEnd : public object_fixture {
protected:
    host::t_object* make_instance(int nchans, const fog_params& p) {
        host::t_buffer* b = host::buffer_new("ramp", 1, 44100, test_sr);
        std::vector<float> ramp(44100);
        for (std::size_t f = 0; f < ramp.size(); ++f) ramp[f] = static_cast<float>(f * slope);
        host::buffer_fill(b, ramp);
        char args[160];
        std::snprintf(args, sizeof args, "%d ramp 20 %g %g %g 1 %g %g %g 1", nchans, p.offset_ms, p.transp, p.bw,
                      p.tex, p.debatt, p.atten);
        host::t_object* obj = make(args);
        host::connect_signal(obj, 0, true);
        host::dsp_start();
        return obj;
    }
    // Runs the whole stretch; one vector of samples per output.
    static std::vector<std::vector<float>> run(host::t_object* obj, int nchans) {
        std::vector<std::vector<float>> outs(static_cast<std::size_t>(nchans));
        while (static_cast<long>(outs[0].size()) < samples) {
            for (float& f : in(obj, 0)) f = static_cast<float>(f0);
            tick();
            for (int k = 0; k < nchans; ++k) outs[k].insert(outs[k].end(), out(obj, k).begin(), out(obj, k).end());
        }
        return outs;
    }
    static void expect_close(const std::vector<float>& got, const std::vector<double>& want) {
        ASSERT_EQ(got.size(), want.size());
        long sounding = 0, bad = 0;
        for (std::size_t t = 0; t < got.size(); ++t) {
            const double tol = slope * 0.01 + 1e-6 * std::fabs(want[t]);
            const bool ok = std::fabs(got[t] - want[t]) <= tol;  // false for NaN
            if (!ok && ++bad <= 5) ADD_FAILURE() << "sample " << t << ": " << got[t] << " want " << want[t];
            sounding += want[t] != 0.0;
        }
        EXPECT_EQ(bad, 0);
        EXPECT_GT(sounding, samples / 2);  // the comparison covered sound, not silence
    }
};

TEST_F(EndToEnd, MonoFogsFollowTheModel) {
    const fog_params p{20.0, 1.0, 40.0, 3.0, 8.0, 4.0};
    host::t_object* obj = make_instance(1, p);
    send(obj, "amp 0.7");
    const auto outs = run(obj, 1);
    expect_close(outs[0], reference(p, ctl(obj).offset_min, 0.7f));
}

TEST_F(EndToEnd, TenChannelFogsFollowTheModelOnEveryOutput) {
    const fog_params p{25.0, 0.5, 100.0, 2.0, 6.0, 5.0};
    host::t_object* obj = make_instance(10, p);
    send(obj, "0.1 -0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1");  // a list: one amplitude per output
    const auto outs = run(obj, 10);
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE("output " + std::to_string(k));
        expect_close(outs[k], reference(p, ctl(obj).offset_min, static_cast<float>((k + 1) * (k == 1 ? -0.1 : 0.1))));
    }
}

}  // namespace
