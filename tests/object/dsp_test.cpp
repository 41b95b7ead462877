// DSP set-up and perform routines: vector sizes, the shared scratch vectors,
// instances at different sizes, the perform routines' argument words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "object/vuri.h"
#include "support/object_fixture.h"

namespace {

using edor_test::object_fixture;
using edor_test::test_sr;

// One fog by bang: no attack, no attenuation, a middle of exactly 220
// samples (5 ms at 44100 Hz from an age of one period), read slowly from a
// constant 0.5 so that even long vectors stay inside the reader's window.
class Dsp : public object_fixture {
protected:
    // Ages run 1/44100 s, 2/44100 s and so on: sample 220 has age 4.989 ms and still lies in the 5
    // ms middle, while a 221st would have 5.011 ms and does not.
    static constexpr int fog_samples = 220;
    // The words are channel count, buffer, pool size, offset, transposition, bandwidth, amplitude,
    // attack and end of the middle. The nfree checks below count against the pool of 5: 5 when
    // idle, 4 with one fog out.
    host::t_object* make_fog_instance(const char* args = "1 sample1 5 0 0.1 0 1 0 5") {
        // Made only when missing, so that one test can create several instances on the same
        // buffer.
        if (!host::buffer_find("sample1")) {
            host::t_buffer* b = host::buffer_new("sample1", 1, 44100, test_sr);
            host::buffer_fill(b, std::vector<float>(44100, 0.5f));
        }
        return make(args);
    }
    // Collects whole vectors, so the result can be longer than asked: 2000 samples at vector size
    // 64 become 32 vectors, 2048 samples. tick takes no instance and moves the whole host on, so
    // two calls in a row return different stretches of time.
    static std::vector<float> run(host::t_object* obj, long samples, int outlet = 0) {
        std::vector<float> all;
        while (static_cast<long>(all.size()) < samples) {
            tick();
            const auto o = out(obj, outlet);
            all.insert(all.end(), o.begin(), o.end());
        }
        return all;
    }
    // Counting non-zero samples gives a fog's length only because the buffer is 0.5 throughout and
    // there is no attack rising from zero. A NaN would count as sounding too.
    static long sounding(const std::vector<float>& out) {
        return std::count_if(out.begin(), out.end(), [](float v) { return v != 0.0f; });
    }
    // The limit of 64 named here is only reported: sizes 128 and 4096 get this line and still
    // render.
    static std::string vs_line(int vs) {
        return "dir.edor~: signal vector size = " + std::to_string(vs) + " (required to be smaller or equal to 64)";
    }
};

struct size_case {
    const char* name;
    int vs;
    bool sounds;
};

class VectorSize : public Dsp, public ::testing::WithParamInterface<size_case> {};

TEST_P(VectorSize, RendersOrStaysSilentSafely) {
    const size_case& c = GetParam();
    host::set_audio(c.vs, test_sr);
    host::t_object* obj = make_fog_instance();
    host::dsp_start();
    const auto lines = take_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), vs_line(c.vs)), c.vs > 64 ? 1 : 0);
    send(obj, "bang");
    const auto out = run(obj, 2000);
    take_lines();
    EXPECT_TRUE(edor_test::pool_is_consistent(ctl(obj).list));
    // The scratch vectors could not grow to this size, so temp_size keeps its earlier value. The
    // bang has still taken one of the five fogs, and with no rendering it is never finished and
    // handed back.
    if (!c.sounds) {
        EXPECT_EQ(sounding(out), 0);
        EXPECT_LT(temp_size, c.vs);
        EXPECT_EQ(ctl(obj).list.nfree, 4);  // the fog waits, accounted for
        return;
    }
    EXPECT_GE(temp_size, c.vs);
    // The count and the loop work together: 220 sounding samples in all, and samples 0 to 219 all
    // near 0.5, so the fog starts on the first sample, has no gaps and leaves nothing behind it.
    EXPECT_EQ(sounding(out), fog_samples);
    for (long k = 0; k < fog_samples; ++k) EXPECT_NEAR(out[static_cast<std::size_t>(k)], 0.5f, 1e-6f) << k;
    EXPECT_EQ(ctl(obj).list.nfree, 5);
}

// 8192 floats are 32768 bytes: more than a 16-bit byte count can ask for.
INSTANTIATE_TEST_SUITE_P(Sizes, VectorSize,
                         ::testing::Values(size_case{"One", 1, true}, size_case{"SixtyFour", 64, true},
                                           size_case{"OneTwentyEight", 128, true},
                                           size_case{"FourK", 4096, true}, size_case{"EightK", 8192, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dsp, VectorSizeReportOncePerStartAndAudioRuns) {
    host::set_audio(128, test_sr);
    host::t_object* obj = make_fog_instance();
    host::dsp_start();
    host::dsp_start();
    EXPECT_EQ(take_lines(), (std::vector<std::string>{vs_line(128), vs_line(128)}));
    send(obj, "bang");
    // 512 samples are four vectors of 128. The fog ends in the second one, so its state has to
    // carry over from one vector to the next.
    EXPECT_EQ(sounding(run(obj, 512)), fog_samples);
}

TEST_F(Dsp, ScratchGrowsAndIsNeverGivenBack) {
    host::set_audio(1024, test_sr);
    make_fog_instance();
    host::dsp_start();  // at least 1024 from here on, whatever ran before
    // The scratch vectors are shared by the instances and outlive a test, so the checks below
    // compare with the values read here and not with fixed sizes.
    const std::int32_t size = temp_size;
    const float* first = temp1;
    const long bytes = host::bytes_in_use();

    host::dsp_start();
    EXPECT_EQ(temp1, first);
    host::set_audio(32, test_sr);
    host::dsp_start();
    EXPECT_EQ(temp1, first);
    EXPECT_EQ(temp_size, size);
    EXPECT_EQ(host::bytes_in_use(), bytes);

    // Asking for more than the current size forces a growth even when an earlier test has left
    // large vectors behind.
    host::set_audio(size + 100, test_sr);
    host::dsp_start();
    EXPECT_EQ(temp_size, size + 100);
    // four vectors of 4-byte floats, the old ones freed with their own count
    EXPECT_EQ(host::bytes_in_use() - bytes, 4L * 4 * 100);
}

TEST_F(Dsp, FailedGrowthKeepsTheOldVectorsForTheOthers) {
    host::set_audio(64, test_sr);
    host::t_object* small = make_fog_instance();
    host::dsp_start();  // the vectors now hold at least 64
    host::t_object* large = make_fog_instance();
    // Twice the current size cannot fit, so this instance needs a growth at the next start, while
    // small fits in what is there.
    host::set_object_audio(large, temp_size * 2, test_sr);
    // Allocation fails only during the start, so that neither making the instances nor the bangs
    // are affected.
    host::fail_getbytes(true);
    host::dsp_start();
    host::fail_getbytes(false);
    const std::int32_t size = temp_size;
    ASSERT_GE(size, 64);
    send(small, "bang");
    send(large, "bang");
    // small renders in the old vectors, which a failed growth must therefore leave allocated.
    // large would write past their end, so it has to stay silent.
    EXPECT_EQ(sounding(run(small, 1024)), fog_samples);
    EXPECT_EQ(sounding(run(large, 1024)), 0);
    EXPECT_EQ(temp_size, size);
    EXPECT_TRUE(edor_test::pool_is_consistent(ctl(large).list));
}

// Each instance renders what it renders alone, whatever the other's size.
TEST_F(Dsp, InstancesAtDifferentVectorSizes) {
    // Records one instance by itself, with SetUp called again so that the recordings do not share
    // a host state. Both cover 2048 samples: 64 vectors of 32, or 8 of 256.
    const auto alone = [this](int vs) {
        SetUp();
        host::t_object* obj = make_fog_instance();
        host::set_object_audio(obj, vs, test_sr);
        host::dsp_start();
        send(obj, "bang");
        return run(obj, 2048);
    };
    const auto small_alone = alone(32);
    const auto large_alone = alone(256);

    SetUp();
    host::t_object* small = make_fog_instance();
    host::t_object* large = make_fog_instance();
    host::set_object_audio(small, 32, test_sr);
    host::set_object_audio(large, 256, test_sr);
    host::dsp_start();
    EXPECT_GE(temp_size, 256);
    send(small, "bang");
    send(large, "bang");
    std::vector<float> small_out, large_out;
    // Both outputs are read after the same tick, since a separate run for each would miss the
    // other's fog. Eight ticks give small 256 samples, enough for its 220, and large 2048.
    for (int v = 0; v < 8; ++v) {
        tick();
        const auto s = out(small);
        const auto l = out(large);
        small_out.insert(small_out.end(), s.begin(), s.end());
        large_out.insert(large_out.end(), l.begin(), l.end());
    }
    // Stops the test here if the recording is too short, because the next line would otherwise
    // form an iterator past its end.
    ASSERT_GE(small_alone.size(), small_out.size());
    EXPECT_EQ(small_out, std::vector<float>(small_alone.begin(), small_alone.begin() + small_out.size()));
    EXPECT_EQ(large_out, large_alone);
    EXPECT_EQ(sounding(small_out), fog_samples);
}

class Channels : public Dsp, public ::testing::WithParamInterface<int> {};

TEST_P(Channels, NoFogAllOutputsZero) {
    const int nchans = GetParam();
    host::t_object* obj = make_fog_instance((std::to_string(nchans) + " sample1").c_str());
    // With a connected F0 signal of 0 Hz the accumulator never reaches the sample rate, so no fog
    // starts.
    host::connect_signal(obj, 0, true);
    host::dsp_start();
    for (int v = 0; v < 4; ++v) {
        for (float& f : in(obj, 0)) f = 0.0f;
        for (int k = 0; k < nchans; ++k) {
            // stale values from a previous vector must be cleared
            auto o = host::signal_out(obj, k);
            std::fill(const_cast<float*>(o.data()), const_cast<float*>(o.data()) + o.size(), 7.0f);
        }
        tick();
        for (int k = 0; k < nchans; ++k) {
            const auto o = out(obj, k);
            EXPECT_TRUE(std::all_of(o.begin(), o.end(), [](float x) { return x == 0.0f; })) << k;
        }
    }
}

TEST_P(Channels, FogSoundsOnEveryOutput) {
    const int nchans = GetParam();
    host::t_object* obj = make_fog_instance((std::to_string(nchans) + " sample1 5 0 0.1 0 1 0 5").c_str());
    host::dsp_start();
    send(obj, "bang");
    std::vector<std::vector<float>> outs(static_cast<std::size_t>(nchans));
    for (int v = 0; v < 8; ++v) {
        tick();
        // The two calls of out must view the same storage, or the begin and end iterators would
        // not belong together.
        for (int k = 0; k < nchans; ++k) outs[k].insert(outs[k].end(), out(obj, k).begin(), out(obj, k).end());
    }
    for (int k = 0; k < nchans; ++k) EXPECT_EQ(sounding(outs[k]), fog_samples) << k;
}

// Each routine returns the word past its own: routine, object, F0, offset,
// N outputs, n.
TEST_P(Channels, PerformReturnsPastItsWords) {
    const int nchans = GetParam();
    host::t_object* obj = make_fog_instance((std::to_string(nchans) + " sample1").c_str());
    host::dsp_start();  // the scratch vectors
    std::vector<std::vector<float>> vectors(2 + static_cast<std::size_t>(nchans), std::vector<float>(16));
    // Word 0 is the routine's own place, which a direct call leaves at 0. The vectors must not be
    // resized after this, since the words hold their raw addresses.
    std::vector<host::t_int> w = {0, reinterpret_cast<host::t_int>(vuri(obj))};
    for (auto& v : vectors) w.push_back(reinterpret_cast<host::t_int>(v.data()));
    w.push_back(16);
    host::t_perfroutine routine = nullptr;
    switch (nchans) {
    case 1: routine = vuri_dsp_perform1; break;
    case 2: routine = vuri_dsp_perform2; break;
    case 4: routine = vuri_dsp_perform4; break;
    case 6: routine = vuri_dsp_perform6; break;
    case 10: routine = vuri_dsp_perform10; break;
    }
    host::dsp_stop();
    // One output gives routine, object, F0, offset, output and n: 6 words, so the result is w + 6,
    // where the next routine's words would begin.
    EXPECT_EQ(routine(w.data()), w.data() + nchans + 5);
}

INSTANTIATE_TEST_SUITE_P(Counts, Channels, ::testing::Values(1, 2, 4, 6, 10));

TEST_F(Dsp, IllegalInternalChannelCountAddsNoRoutine) {
    host::t_object* obj = make_fog_instance();
    // Written straight into the instance, because creation replaces an illegal count by 1 and
    // would never let 3 through.
    ctl(obj).nchans = 3;
    host::dsp_start();
    EXPECT_EQ(take_lines(), std::vector<std::string>{"dir.edor~: illegal internal channel count"});
    send(obj, "bang");
    tick(4);
    EXPECT_EQ(ctl(obj).list.nfree, 4);  // nothing walks the pool
}

TEST_F(Dsp, SetUpTakesTheSignalsConstants) {
    host::t_object* obj = make_fog_instance();
    host::set_object_audio(obj, 32, 48000.0f);
    host::connect_signal(obj, 1, true);
    host::dsp_start();
    const t_ctl& c = ctl(obj);
    // Only inlet 1 is connected, so the two flags must differ; swapped inlets would show here.
    EXPECT_EQ(c.inputs.sig_f0, 0);
    EXPECT_EQ(c.inputs.sig_offset, 1);
    EXPECT_EQ(c.vs, 32.0);
    EXPECT_EQ(c.sr, 48000.0);
    EXPECT_EQ(c.nyquist, 24000.0);
    EXPECT_EQ(c.reader.scale, 1.0 / 32);
    EXPECT_EQ(c.reader.max_adv, 256.0);
    // At 48 samples per ms, 76 samples are about 1.583 ms and one vector of 32 is about 0.667 ms.
    EXPECT_NEAR(c.offset_min, 76.0 / 48.0, 1e-12);
    EXPECT_NEAR(c.ms_per_vec, 32.0 / 48.0, 1e-12);
}

// Coefficients made for one rate must not outlive it.
TEST_F(Dsp, ANewSampleRateRecomputesTheNextFogsCoefficients) {
    host::t_object* obj = make_fog_instance("1 sample1 5 0 1 300 1 10 5 10");
    host::dsp_start();
    send(obj, "bang");
    tick();
    // About 0.97886 per sample at 44100 Hz; at 22050 Hz it is the square of that, about 0.95816.
    // The comparison is exact, so the factors are grouped to round alike.
    EXPECT_EQ(ctl(obj).decay, std::exp(-(1.0 / test_sr) * (ctl(obj).pi * 300.0)));
    host::set_audio(64, 22050.0f);
    host::dsp_start();
    // The start only marks the coefficients as stale. They are recomputed for the next fog, which
    // is why a bang and a tick come before the checks.
    EXPECT_EQ(ctl(obj).dirty, 1);
    send(obj, "bang");
    tick();
    EXPECT_EQ(ctl(obj).decay, std::exp(-(1.0 / 22050.0) * (ctl(obj).pi * 300.0)));
    EXPECT_EQ(ctl(obj).tex_w, (1.0 / 22050.0) * (ctl(obj).pi / 0.01));
    host::dsp_start();  // the same rate again changes nothing
    EXPECT_EQ(ctl(obj).dirty, 0);
}

}  // namespace
