#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "object/class.h"
#include "render/reader.h"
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

struct t_span {
    double start;  // frames, where this vector starts
    double lo;
    double hi;
    double span;
    bool forward;
};

t_span span_of(double start, double end) {
    const bool forward = start <= end;
    const double lo = forward ? start : end;
    const double hi = forward ? end : start;
    return {start, lo, hi, hi - lo, forward};
}

// Written so that a NaN anywhere fails it.
bool readable(const t_span& s, std::int32_t frames, double max_adv) {
    const double last = static_cast<double>(std::int64_t{frames} - 6);
    return s.lo >= 0.0 && s.hi < last && s.span <= max_adv;
}

template <int C>
using t_windows = std::array<std::array<float, vuri_window_frames>, C>;

template <int C>
void deinterleave(t_windows<C>& win, const float* samples, std::int32_t b, std::int32_t n2) {
    const float* frame = samples + static_cast<std::size_t>(b) * C;
    for (std::int32_t j = 0; j < n2; ++j, frame += C)
        for (int c = 0; c < C; ++c) win[c][j] = frame[c];
}

// Whether every tap of positions p .. p + (n - 1) step lies in a window of n2
// frames; a fog whose scale is not that of n (a DSP restart with another vector
// size) would otherwise step outside it.
bool taps_inside(std::int32_t p, std::int32_t step, int n, std::int32_t n2) {
    const std::int64_t last = p + std::int64_t{std::max(n - 1, 0)} * step;
    const std::int64_t first_tap = std::min<std::int64_t>(p, last) >> 16;
    const std::int64_t last_tap = (std::max<std::int64_t>(p, last) >> 16) + 3;
    return first_tap >= 0 && last_tap < n2;
}

template <int C>
void interpolate(t_reader* r, const t_windows<C>& win, std::int32_t p, std::int32_t step,
                 const t_outs<C>& out, int n) {
    const float* tab = zuv_sampfilt_tab;
    std::array<double, C> y;
    for (int c = 0; c < C; ++c) y[c] = r->lp_y[c];
    double a = r->lp_a;
    double a1 = r->lp_a1;
    const double decay = r->lp_decay;
    for (int k = 0; k < n; ++k, p += step) {
        const std::int32_t i = p >> 16;
        const float* w = tab + 4 * ((p >> 8) & 255);
        for (int c = 0; c < C; ++c) {
            const float* x = win[c].data() + i;
            float s = w[1] * x[1];
            s = std::fma(w[0], x[0], s);
            s = std::fma(w[2], x[2], s);
            s = std::fma(w[3], x[3], s);
            y[c] = a * s - a1 * y[c];
            out[c][k] = static_cast<float>(y[c]);
        }
        a = a * decay;
        a1 = a - 1.0;
    }
    for (int c = 0; c < C; ++c) r->lp_y[c] = y[c];
    r->lp_a = a;
    r->lp_a1 = a1;
}

template <int C>
void read_vector(t_reader* r, const t_outs<C>& out, int n) {
    const host::t_buffer* buf = r->buf;
    if (!buf || buf->b_nchans != C) {
        silence<C>(out, n);
        return;
    }
    const float* samples = buf->b_samples;
    const std::int32_t size = buf->b_size;
    const std::int32_t frames = size / C;

    const double end = r->pos_ms * r->spms;
    const t_span s = span_of(r->pos, end);
    r->pos = end;  // a silent vector moves on too
    // Construction only reports a missing table; without it nothing is read.
    if (!readable(s, frames, r->max_adv) || !zuv_sampfilt_tab) {
        silence<C>(out, n);
        return;
    }

    const std::int32_t b = zuv_trunc_int32(s.lo);
    const std::int32_t p = zuv_trunc_int32((s.start - b) * 65536.0);
    const std::int32_t step_size = zuv_trunc_int32((s.span * 65536.0) * r->scale);
    const std::int32_t step = s.forward ? step_size : -step_size;
    const std::int32_t n2 = zuv_trunc_int32(s.span) + 5;
    if (n2 > vuri_window_frames || (std::int64_t{b} + n2) * C > size) {
        host::post("%s: vuri_read: n2 (%d) out of range", s_vuri_name, n2);
        silence<C>(out, n);
        return;
    }
    if (!taps_inside(p, step, n, n2)) {
        silence<C>(out, n);
        return;
    }

    t_windows<C> win;
    deinterleave<C>(win, samples, b, n2);
    interpolate<C>(r, win, p, step, out, n);
}

}  // namespace

void vuri_read(t_reader* r, float* out, int n) { read_vector<1>(r, {out}, n); }

void vuri_read_stereo(t_reader* r, float* out1, float* out2, int n) {
    read_vector<2>(r, {out1, out2}, n);
}

void vuri_read_quadro(t_reader* r, float* out1, float* out2, float* out3, float* out4, int n) {
    read_vector<4>(r, {out1, out2, out3, out4}, n);
}
