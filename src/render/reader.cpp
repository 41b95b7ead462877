#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "record/bits.h"
#include "record/names.h"
#include "render/fused.h"
#include "render/reader.h"
#include "render/render.h"
#include "zuv/zuv.h"

// The host never frees a buffer record that has existed (deleting one empties
// it: no channels, no samples, size 0) and replaces its samples only between
// vectors. So the record a fog holds stays readable, and its channel count,
// memory and size are taken afresh at every vector, never kept.

namespace {

template <int C>
using t_outs = std::array<float*, C>;

template <int C>
void silence(const t_outs<C>& out, int n) {
    for (float* o : out) std::fill(o, o + std::max(n, 0), 0.0f);
}

template <int C>
using t_windows = std::array<std::array<float, vuri_window_frames>, C>;

template <int C>
void deinterleave(t_windows<C>& win, const float* samples, std::int32_t b, std::int32_t n2) {
    const float* frame = samples + static_cast<std::size_t>(b) * C;
    for (std::int32_t j = 0; j < n2; ++j, frame += C)
        for (int c = 0; c < C; ++c) win[c][j] = frame[c];
}

// How the lowpass coefficient behaves over a vector: falling, constant (its
// factor is 1), or passing the sample unchanged (coefficient 1, a - 1 = +0, no
// fall). The constant kinds skip the coefficient's arithmetic, whose results
// they know: a x 1 is a, and 1 x s is s.
enum class t_lowpass { falling, constant, pass };

template <int C, t_lowpass L>
[[gnu::always_inline]] inline void interpolate_body(t_reader* r, const t_windows<C>& win, std::int32_t p,
                                                    std::int32_t step, const t_outs<C>& out, int n) {
    const float* tab = zuv_sampfilt_tab;
    std::array<double, C> y;
    for (int c = 0; c < C; ++c) y[c] = r->lp_y[c];
    double a = r->lp_a;
    double a1 = r->lp_a1;
    const double decay = r->lp_decay;
    const double a_minus_1 = a - 1.0;
    for (int k = 0; k < n; ++k, p += step) {
        const std::int32_t i = p >> 16;
        const float* w = tab + 4 * ((p >> 8) & 255);
        for (int c = 0; c < C; ++c) {
            const float* x = win[c].data() + i;
            float s = w[1] * x[1];
            s = vuri_fmaf(w[0], x[0], s);
            s = vuri_fmaf(w[2], x[2], s);
            s = vuri_fmaf(w[3], x[3], s);
            if constexpr (L == t_lowpass::pass)
                y[c] = static_cast<double>(s) - a1 * y[c];
            else
                y[c] = a * static_cast<double>(s) - a1 * y[c];
            out[c][k] = static_cast<float>(y[c]);
        }
        if constexpr (L == t_lowpass::falling) {
            a = a * decay;
            a1 = a - 1.0;
        } else if constexpr (L == t_lowpass::constant) {
            a1 = a_minus_1;
        }
    }
    for (int c = 0; c < C; ++c) r->lp_y[c] = y[c];
    r->lp_a = a;
    r->lp_a1 = a1;
}

template <int C>
[[gnu::always_inline]] inline void interpolate_any(t_reader* r, const t_windows<C>& win, std::int32_t p,
                                                   std::int32_t step, const t_outs<C>& out, int n) {
    if (r->lp_decay != 1.0)
        interpolate_body<C, t_lowpass::falling>(r, win, p, step, out, n);
    else if (r->lp_a == 1.0 && bits_as<std::uint64_t>(r->lp_a1) == 0)
        interpolate_body<C, t_lowpass::pass>(r, win, p, step, out, n);
    else
        interpolate_body<C, t_lowpass::constant>(r, win, p, step, out, n);
}

template <int C>
void interpolate_plain(t_reader* r, const t_windows<C>& win, std::int32_t p, std::int32_t step,
                       const t_outs<C>& out, int n) {
    interpolate_any<C>(r, win, p, step, out, n);
}

// The same arithmetic with the processor's fused multiply-add instead of the
// C library's.
template <int C>
[[VURI_FMA_TARGET]] void interpolate_fma(t_reader* r, const t_windows<C>& win, std::int32_t p,
                                            std::int32_t step, const t_outs<C>& out, int n) {
    interpolate_any<C>(r, win, p, step, out, n);
}

template <int C>
void interpolate(t_reader* r, const t_windows<C>& win, std::int32_t p, std::int32_t step, const t_outs<C>& out,
                 int n) {
    if (vuri_render_path >= vuri_path_fma)
        interpolate_fma<C>(r, win, p, step, out, n);
    else
        interpolate_plain<C>(r, win, p, step, out, n);
}

template <int C>
void read_vector(t_reader* r, const t_outs<C>& out, int n) {
    t_read_plan plan;
    if (!vuri_plan_read<C>(r, n, &plan)) {
        silence<C>(out, n);
        return;
    }
    t_windows<C> win;
    deinterleave<C>(win, plan.samples, plan.b, plan.n2);
    interpolate<C>(r, win, plan.p, plan.step, out, n);
}

}  // namespace

void vuri_read(t_reader* r, float* out, int n) { read_vector<1>(r, {out}, n); }

void vuri_read_stereo(t_reader* r, float* out1, float* out2, int n) {
    read_vector<2>(r, {out1, out2}, n);
}

void vuri_read_quadro(t_reader* r, float* out1, float* out2, float* out3, float* out4, int n) {
    read_vector<4>(r, {out1, out2, out3, out4}, n);
}
