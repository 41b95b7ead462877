// The walks of every output count against the plain reference of
// reference_render.h, bit for bit, on randomised fogs: every output and every
// fog member after every vector.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "render/reader.h"
#include "render/reference_render.h"
#include "render/render.h"
#include "support/engine_fixture.h"

namespace {

using edor_test::hand_buffer;
using walk_fn = void (*)(t_ctl*, float* const*, int);

// What a scenario draws from.
struct scenario {
    const char* name;
    std::vector<int> vector_sizes;
    std::vector<int> channels;     // buffer channel counts to draw from; 0: no buffer
    int lowpass;                   // 0 passes unchanged, 1 constant, 2 falling, 3 any of these
    bool decay;                    // bandwidth above 0
    bool wild_reading;             // positions and advances that leave the buffer, reverse, stand still
    bool dirty_outputs;            // outputs hold earlier values (-0 among them) instead of zeros
    bool signed_zeros = false;     // read only a buffer of runs of -0, +0 and negative samples
};

// The walk takes no output count of its own, so outputs must match it: the test sizes both sets of
// output arrays by outputs and passes the same number to the reference.
struct walk_case {
    int outputs;
    walk_fn walk;
};

// gtest finds these by argument-dependent lookup and uses them in its messages; without them it
// prints a parameter as raw bytes.
void PrintTo(const scenario& s, std::ostream* os) { *os << s.name; }
void PrintTo(const walk_case& w, std::ostream* os) { *os << w.outputs << " outputs"; }

constexpr std::array<walk_case, 5> walks{{{1, vuri_run_all1},
                                          {2, vuri_run_all2},
                                          {4, vuri_run_all4},
                                          {6, vuri_run_all6},
                                          {10, vuri_run_all10}}};

// Compared as integers, -0 and +0 differ, where == on the floats would call them equal. Both
// widths come back as 64 bits; bit_cast refuses to compile for a type of neither 4 nor 8 bytes.
template <class T>
std::uint64_t bits(T v) {
    if constexpr (sizeof(T) == 4) return std::bit_cast<std::uint32_t>(v);
    else return std::bit_cast<std::uint64_t>(v);
}

// A buffer of random samples, a few of them exact zeros of either sign.
std::unique_ptr<hand_buffer> random_buffer(std::mt19937& rng, int nchans, int frames, float sr) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // Sixty-one equally likely values, two of which become a zero, so about one sample in thirty.
    std::uniform_int_distribution<int> rare(0, 60);
    return std::make_unique<hand_buffer>(nchans, frames, sr, [&](int, int) {
        const int r = rare(rng);
        return r == 0 ? 0.0f : r == 1 ? -0.0f : value(rng);
    });
}

// Everything random in a trial (buffers, vector size, fogs, earlier output values) comes from the
// one generator in here, so the seed fixes the whole trial. Adding or reordering a draw changes
// all that follow it. The fixture owns the buffers its fogs point to and must outlive the
// rendering.
class Fixture {
public:
    Fixture(const scenario& sc, int seed) : sc_(sc), rng_(seed) {
        buffers_.push_back(random_buffer(rng_, 1, 3000, 44100.0f));
        buffers_.push_back(random_buffer(rng_, 1, 2500, 22050.0f));
        buffers_.push_back(random_buffer(rng_, 2, 2000, 48000.0f));
        buffers_.push_back(random_buffer(rng_, 4, 1500, 96000.0f));
        // Two- and four-channel frames that do not start on a multiple of
        // their size, which the lanes read through a copy.
        for (const int c : {2, 4}) {
            buffers_.push_back(random_buffer(rng_, c, 1201, 48000.0f));
            buffers_.back()->record.b_samples += 1;
            // b_size counts samples, and the start has moved by one. For two channels, 2402
            // samples become 2400 read from index 1, so the last one read is index 2400; with the
            // old size the last frame would run one sample past the end.
            buffers_.back()->record.b_size -= c;
        }
        buffers_.push_back(random_buffer(rng_, 3, 800, 44100.0f));
        // Six frames, shorter than most vectors: a read of this one meets its end at once.
        buffers_.push_back(random_buffer(rng_, 1, 6, 44100.0f));
        // A lowpass that passes its sample turns -0 after a negative value into +0.
        // Of the scenario's first channel count: each trial has one such buffer.
        zeros_ = std::make_unique<hand_buffer>(sc_.channels.front(), 3000, 44100.0f, [&](int, int) {
            // Two in five samples are -0, two in five +0 and one in five -0.25, so runs of either
            // zero and changes between them come up often.
            const int kind = std::uniform_int_distribution<int>(0, 4)(rng_);
            return kind < 2 ? -0.0f : kind < 4 ? 0.0f : -0.25f;
        });
    }

    std::mt19937& rng() { return rng_; }

    // Null stands for a fog without a buffer. The buffer stays the fixture's, and both lists later
    // read the same one, which is why same_fog can compare the pointers.
    const host::t_buffer* draw_buffer() {
        if (sc_.signed_zeros) return &zeros_->record;
        const int want = pick(sc_.channels);
        if (want == 0) return nullptr;
        // Must not end up empty, or size() - 1 below wraps round. Each nonzero channel count a
        // scenario lists therefore needs a buffer in the constructor; 1 to 4 have one.
        std::vector<const host::t_buffer*> fit;
        for (const auto& b : buffers_)
            if (b->record.b_nchans == want) fit.push_back(&b->record);
        return fit[std::uniform_int_distribution<std::size_t>(0, fit.size() - 1)(rng_)];
    }

    // A fog in the middle of its life, as the onset and earlier vectors leave one.
    t_fog draw_fog(int n) {
        t_fog f{};
        std::uniform_real_distribution<double> u(0.0, 1.0);
        // Zero three times in ten, otherwise 1 to most: a stage that is already over is drawn
        // often, not only by rare luck.
        auto count = [&](int most) { return chance(0.3) ? 0 : std::uniform_int_distribution<int>(1, most)(rng_); };
        // Delay and the three stages come to at most 11n together, against the 6n samples a trial
        // renders, so some fogs can end within it and others outlast it.
        f.delay = chance(0.5) ? 0 : count(2 * n);
        f.n_tex = count(3 * n);
        f.n_mid = count(3 * n);
        f.n_atten = count(3 * n);
        // From -0.06 to 0.24, so about one fog in five has a negative level.
        f.level = (u(rng_) - 0.2) * 0.3;
        f.decay = sc_.decay ? 1.0 - u(rng_) * 1e-3 : 1.0;
        const double tw = 0.001 + u(rng_) * 0.2, aw = 0.001 + u(rng_) * 0.2, pi = 3.141592653589793;
        const double tp = u(rng_) * pi, ap = u(rng_) * pi;
        // A cosine can be stepped by y = c * y1 - y2 with c = 2 cos(w), given its two previous
        // values. For tw = 0.1 and tp = 0, c is 1.9900, tex_y1 -0.4975 and tex_y2 -0.4900, and the
        // next value is -0.5. The atten set does the same without the half turn of pi, so it would
        // give +0.5.
        f.tex_c = std::cos(tw) + std::cos(tw);
        f.tex_y1 = 0.5 * std::cos(tp + (pi - tw));
        f.tex_y2 = 0.5 * std::cos(tp + (tw * -2.0 + pi));
        f.atten_c = std::cos(aw) + std::cos(aw);
        f.atten_y1 = 0.5 * std::cos(ap - aw);
        f.atten_y2 = 0.5 * std::cos(aw * -2.0 + ap);
        for (double& a : f.amp) a = u(rng_) * 2.0 - 1.0;

        t_reader& r = f.reader;
        r.scale = 1.0 / n;
        r.max_adv = 8.0 * n;
        r.buf = const_cast<host::t_buffer*>(draw_buffer());
        // Divided as floats and only then widened: 44100 gives the float nearest 44.1, not the
        // double, and the bits of every later position depend on that.
        r.spms = r.buf ? static_cast<double>(r.buf->b_sr / 1000.0f) : 0.0;
        const double spms = r.buf ? r.spms : 1.0;
        const double frames = r.buf && r.buf->b_nchans > 0 ? double(r.buf->b_size / r.buf->b_nchans) : 100.0;
        const double ms_per_vec = n / 44.1;
        double transp = pick(std::vector<double>{0.75, 1.0, 0.5, 1.5});
        // Still, reversed, anything from -10 to 10, and a last choice that lands on the limit: 8 *
        // 44.1 / spms times n / 44.1 ms is 8n / spms ms, which is 8n frames, the value of max_adv
        // up to rounding.
        if (sc_.wild_reading) transp = pick(std::vector<double>{0.0, -0.75, u(rng_) * 20.0 - 10.0, 0.75, 8.0 * 44.1 / spms});
        r.adv_ms = transp * ms_per_vec;
        const double lo = sc_.wild_reading ? -0.1 * frames : 4.0 * n;
        const double hi = sc_.wild_reading ? 1.1 * frames : frames - 8.0 * n;
        // The max keeps the range from turning negative where the buffer is short. With n = 64 and
        // the six-frame buffer, lo is 256 and hi is -506, so the position falls between frames 256
        // and 257, past the end even without wild_reading.
        r.pos_ms = (lo + u(rng_) * std::max(hi - lo, 1.0)) / spms;
        // One advance behind pos_ms, and in frames rather than milliseconds when there is a
        // buffer.
        r.pos = r.buf ? r.spms * (r.pos_ms - r.adv_ms) : r.pos_ms - r.adv_ms;

        // Kind 3 is drawn anew for each fog, so one trial mixes fogs with passing, constant and
        // falling filters.
        const int lowpass = sc_.lowpass == 3 ? std::uniform_int_distribution<int>(0, 2)(rng_) : sc_.lowpass;
        r.lp_a = lowpass == 0 ? 1.0 : 0.05 + 0.9 * u(rng_);
        r.lp_a1 = r.lp_a - 1.0;
        // Applied 44100 times, the factor halves a value between 1 and 201 times over; the other
        // kinds keep exactly 1.
        r.lp_decay = lowpass == 2 ? std::pow(0.5, (1.0 / 44100.0) * (1.0 + 200.0 * u(rng_))) : 1.0;
        // The remaining fogs keep the zero history that t_fog{} gave them, as do those whose
        // lowpass passes its sample.
        if (lowpass != 0 && chance(0.7))
            for (double& y : r.lp_y) y = u(rng_) - 0.5;
        return f;
    }

    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }

    template <class T>
    T pick(const std::vector<T>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng_)];
    }

private:
    const scenario& sc_;
    std::mt19937 rng_;
    std::vector<std::unique_ptr<hand_buffer>> buffers_;
    std::unique_ptr<hand_buffer> zeros_;
};

::testing::AssertionResult same_fog(const t_fog& a, const t_fog& b, const t_fog_list& la, const t_fog_list& lb) {
    auto fail = [&](const char* what) { return ::testing::AssertionFailure() << what << " differs"; };
    // Links point into each list's own array, so the addresses differ even when the lists agree.
    // Positions in the array can be compared, with -1 for null.
    const auto index = [](const t_fog* f, const t_fog_list& l) { return f ? f - l.fog.data() : -1; };
    if (index(a.next, la) != index(b.next, lb)) return fail("next");
    for (std::size_t k = 0; k < a.amp.size(); ++k)
        if (bits(a.amp[k]) != bits(b.amp[k])) return fail("amp");
    // A difference shows only in a member that is listed here or compared separately below, so a
    // new member that a walk changes has to be added.
    const std::array<std::pair<const char*, std::pair<double, double>>, 18> doubles{{
        {"decay", {a.decay, b.decay}},
        {"tex_c", {a.tex_c, b.tex_c}},
        {"atten_c", {a.atten_c, b.atten_c}},
        {"level", {a.level, b.level}},
        {"tex_y1", {a.tex_y1, b.tex_y1}},
        {"tex_y2", {a.tex_y2, b.tex_y2}},
        {"atten_y1", {a.atten_y1, b.atten_y1}},
        {"atten_y2", {a.atten_y2, b.atten_y2}},
        {"reader.pos", {a.reader.pos, b.reader.pos}},
        {"reader.pos_ms", {a.reader.pos_ms, b.reader.pos_ms}},
        {"reader.adv_ms", {a.reader.adv_ms, b.reader.adv_ms}},
        {"reader.lp_y[0]", {a.reader.lp_y[0], b.reader.lp_y[0]}},
        {"reader.lp_y[1]", {a.reader.lp_y[1], b.reader.lp_y[1]}},
        {"reader.lp_y[2]", {a.reader.lp_y[2], b.reader.lp_y[2]}},
        {"reader.lp_y[3]", {a.reader.lp_y[3], b.reader.lp_y[3]}},
        {"reader.lp_a", {a.reader.lp_a, b.reader.lp_a}},
        {"reader.lp_a1", {a.reader.lp_a1, b.reader.lp_a1}},
        {"reader.lp_decay", {a.reader.lp_decay, b.reader.lp_decay}},
    }};
    for (const auto& [what, v] : doubles)
        if (bits(v.first) != bits(v.second)) return fail(what);
    if (a.n_tex != b.n_tex) return fail("n_tex");
    if (a.n_mid != b.n_mid) return fail("n_mid");
    if (a.n_atten != b.n_atten) return fail("n_atten");
    if (a.delay != b.delay) return fail("delay");
    if (a.reader.buf != b.reader.buf) return fail("reader.buf");
    return ::testing::AssertionSuccess();
}

// vuri_render_path is global to the program. It is saved before each test and put back after it,
// also when an assertion ends the test early, so the chosen path does not leak into other tests.
class BitIdentity : public ::testing::TestWithParam<std::tuple<walk_case, scenario, int>> {
protected:
    void SetUp() override {
        edor_test::need_sampfilt_tab();
        saved_path_ = vuri_render_path;
    }
    void TearDown() override { vuri_render_path = saved_path_; }
    edor_test::scratch_vectors scratch;
    host::console_capture console;

private:
    int saved_path_ = 0;
};

// Two controls get the same fogs and the same output contents; the walk renders one and the
// reference the other. State carries over from vector to vector, so each of the six also starts
// from what the earlier ones left.
TEST_P(BitIdentity, WalkMatchesThePlainReference) {
    const auto& [wc, sc, path] = GetParam();
    // Relies on the paths being numbered in order, a processor that runs one also running those
    // below it.
    if (path > vuri_best_render_path()) GTEST_SKIP() << "this processor cannot run that path";
    vuri_render_path = path;
    const int trials = 24;
    const int vectors = 6;
    // Guards against a draw that renders only silence, or whose fogs all end
    // at once or never: the walks must both keep and retire fogs.
    long samples_sounding = 0;
    long fogs_retired = 0;
    long fogs_kept = 0;
    for (int trial = 0; trial < trials; ++trial) {
        // The seed leaves out scenario and path, so the three paths of a case meet the same draws.
        // With 24 trials the seeds of different output counts do not overlap: ten outputs use
        // 10000 to 10023.
        Fixture fx(sc, 1000 * wc.outputs + trial);
        const int n = fx.pick(sc.vector_sizes);
        auto fast = edor_test::make_ctl(n, 44100.0, vuri_pool_size);
        auto ref = edor_test::make_ctl(n, 44100.0, vuri_pool_size);
        // At most the whole pool, so the takes below do not ask for more fogs than there are.
        const int count = std::uniform_int_distribution<int>(1, vuri_pool_size)(fx.rng());
        for (int i = 0; i < count; ++i) {
            const t_fog f = fx.draw_fog(n);
            for (t_ctl* c : {fast.get(), ref.get()}) {
                t_fog* taken = vuri_take_fog(&c->list);
                // Taking a fog links it into the list, and the drawn fog's next is null. Copying
                // it over without restoring the link would cut off the fogs taken before.
                t_fog* next = taken->next;
                *taken = f;
                taken->next = next;
            }
        }

        std::vector<std::vector<float>> out_fast(wc.outputs, std::vector<float>(n));
        std::vector<std::vector<float>> out_ref(wc.outputs, std::vector<float>(n));
        std::vector<float*> pf, pr;
        for (int k = 0; k < wc.outputs; ++k) {
            pf.push_back(out_fast[k].data());
            pr.push_back(out_ref[k].data());
        }
        for (int v = 0; v < vectors; ++v) {
            std::uniform_real_distribution<float> value(-0.5f, 0.5f);
            for (int k = 0; k < wc.outputs; ++k)
                for (int j = 0; j < n; ++j) {
                    // Both sides must start from the same bits, so the value is drawn once and
                    // stored twice.
                    const float x = !sc.dirty_outputs ? 0.0f : fx.chance(0.2) ? -0.0f : value(fx.rng());
                    out_fast[k][j] = out_ref[k][j] = x;
                }

            console.clear();
            wc.walk(fast.get(), pf.data(), n);
            const auto lines_fast = console.texts();
            // Without this the reference's console lines would be appended to the walk's and the
            // comparison would fail whenever the walk prints.
            console.clear();
            edor_ref::run_all(ref.get(), pr.data(), wc.outputs, n);
            ASSERT_EQ(lines_fast, console.texts()) << "trial " << trial << " vector " << v;

            const std::string where = "trial " + std::to_string(trial) + " vector " + std::to_string(v) +
                                      " vs " + std::to_string(n);
            for (int k = 0; k < wc.outputs; ++k)
                for (int j = 0; j < n; ++j) {
                    // Needed besides the bit comparison, which passes when both sides produce the
                    // same NaN.
                    ASSERT_FALSE(std::isnan(out_fast[k][j])) << where;
                    if (out_fast[k][j] != 0.0f) ++samples_sounding;
                    ASSERT_EQ(bits(out_fast[k][j]), bits(out_ref[k][j]))
                        << where << " output " << k + 1 << " sample " << j << ": " << out_fast[k][j] << " vs "
                        << out_ref[k][j];
                }
            const auto index = [](const t_fog* f, const t_fog_list& l) { return f ? f - l.fog.data() : -1; };
            // The heads are compared here and every fog's next below, free fogs included, so the
            // two lists must agree in order and not just in length.
            ASSERT_EQ(index(fast->list.used, fast->list), index(ref->list.used, ref->list)) << where;
            ASSERT_EQ(index(fast->list.free, fast->list), index(ref->list.free, ref->list)) << where;
            ASSERT_EQ(fast->list.nfree, ref->list.nfree) << where;
            for (int i = 0; i < vuri_pool_size; ++i)
                ASSERT_TRUE(same_fog(fast->list.fog[i], ref->list.fog[i], fast->list, ref->list))
                    << where << " fog " << i;
        }
        // The pool began with vuri_pool_size - count free. If 10 fogs were taken and 4 are still
        // in use, this adds 6 here and 4 to fogs_kept.
        fogs_retired += fast->list.nfree - (vuri_pool_size - count);
        fogs_kept += vuri_pool_size - fast->list.nfree;
    }
    EXPECT_GT(fogs_retired, 0);
    EXPECT_GT(fogs_kept, 0);
    // More than one nonzero sample per output and vector on average: above 144 for one output,
    // above 1440 for ten.
    EXPECT_GT(samples_sounding, trials * vectors * wc.outputs);
}

// Fields are given in the order of the struct, and signed_zeros stays false where it is left off.
// The names become part of test names, so they must be unique and hold only letters, digits and
// underscores.
const scenario scenarios[] = {
    {"mono_buffers_no_lowpass_no_decay", {64}, {1}, 0, false, false, false},
    {"mono_buffers_constant_lowpass", {64}, {1}, 1, true, false, false},
    {"mono_buffers_falling_coefficient", {64}, {1}, 2, true, false, false},
    {"every_channel_count_every_lowpass", {64}, {0, 1, 2, 3, 4}, 3, true, false, false},
    {"odd_vector_sizes", {1, 2, 5, 17, 33, 63, 65, 100}, {1, 2, 4}, 3, true, false, false},
    {"long_vectors", {128, 256, 512, 129, 300}, {0, 1, 2, 4}, 3, true, false, false},
    {"long_vectors_reading_off_the_ends", {128, 512, 200}, {1, 2, 4}, 3, true, true, true},
    {"signed_zeros_in_long_vectors", {256, 512}, {1, 2, 4}, 0, true, false, true, true},
    {"reading_off_the_ends_backwards_and_still", {64, 16}, {1, 2, 4}, 3, true, true, false},
    {"outputs_already_holding_sound", {64}, {1, 2, 4}, 3, true, false, true},
    {"signed_zeros_through_a_passing_lowpass", {64, 16}, {1}, 0, true, false, true, true},
    {"signed_zeros_of_two_channels", {64, 16}, {2}, 0, true, false, true, true},
    {"signed_zeros_of_four_channels", {64, 16}, {4}, 0, true, false, true, true},
};

const char* path_name(int path) {
    switch (path) {
    case vuri_path_plain: return "plain";
    case vuri_path_fma: return "hardware_fma";
    default: return "lanes";
    }
}

// Gives, for example, plain_1_outputs_mono_buffers_no_lowpass_no_decay.
std::string case_name(const ::testing::TestParamInfo<BitIdentity::ParamType>& info) {
    return std::string(path_name(std::get<2>(info.param))) + "_" + std::to_string(std::get<0>(info.param).outputs) +
           "_outputs_" + std::get<1>(info.param).name;
}

// Five walks, thirteen scenarios and three paths make 195 tests; those of a path the processor
// lacks are skipped.
INSTANTIATE_TEST_SUITE_P(Randomised, BitIdentity,
                         ::testing::Combine(::testing::ValuesIn(walks), ::testing::ValuesIn(scenarios),
                                            ::testing::Values(vuri_path_plain, vuri_path_fma, vuri_path_lanes)),
                         case_name);

}  // namespace
