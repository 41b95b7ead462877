// Sample readers: one vector of a buffer, cubic-interpolated and lowpassed.
#pragma once

#include <algorithm>
#include <cstdint>

#include "host/object.h"
#include "record/fog.h"
#include "record/names.h"
#include "zuv/zuv.h"


// 256 rows of 4 weights (taps at -1, 0, +1, +2); null until built.
extern float* zuv_sampfilt_tab;

// The weights of row r, at f = r / 256: the table's rows, and the lanes' for
// vectors of fractions, with the same float operations. Two units in the
// last place from the float nearest to -1/6: the weights depend on this exact
// value.
inline constexpr float vuri_sixth = -0.1666667f;
// Inline and by reference, so that the lanes' vectors stay in their
// instruction set.
template <class T>
[[gnu::always_inline]] inline void vuri_cubic_weights(const T& f, T* w) {
    const T om = 1.0f - f, tm = 2.0f - f, half_op = (f + 1.0f) * 0.5f;
    w[0] = ((f * vuri_sixth) * om) * tm;
    w[1] = tm * (om * half_op);
    w[2] = tm * (f * half_op);
    w[3] = om * (f * ((f + 1.0f) * vuri_sixth));
}
// 1 when the table exists (built now or before), 0 when no memory.
int zuv_make_sampfilt_tab();

// Each writes exactly n samples to every output, sound or zeros.
void vuri_read(t_reader* r, float* out, int n);
void vuri_read_stereo(t_reader* r, float* out1, float* out2, int n);
void vuri_read_quadro(t_reader* r, float* out1, float* out2, float* out3, float* out4, int n);

// What a reader works out before its per-sample loop: the buffer's memory,
// the first frame b of the window, the 16.16 position p relative to b and its
// step per sample, the window's length in frames.
struct t_read_plan {
    const float* samples;
    std::int32_t b;
    std::int32_t p;
    std::int32_t step;
    std::int32_t n2;
};
// Frames a read window holds per channel.
inline constexpr int vuri_window_frames = 516;

namespace vuri_reading {

struct t_span {
    double start;  // frames, where this vector starts
    double lo;
    double hi;
    double span;
    bool forward;
};

inline t_span span_of(double start, double end) {
    const bool forward = start <= end;
    const double lo = forward ? start : end;
    const double hi = forward ? end : start;
    return {start, lo, hi, hi - lo, forward};
}

// Written so that a NaN anywhere fails it.
inline bool readable(const t_span& s, std::int32_t frames, double max_adv) {
    const double last = static_cast<double>(std::int64_t{frames} - 6);
    return s.lo >= 0.0 && s.hi < last && s.span <= max_adv;
}

// Whether every tap of positions p .. p + (n - 1) step lies in a window of n2
// frames; a fog whose scale is not that of n (a DSP restart with another vector
// size) would otherwise step outside it.
inline bool taps_inside(std::int32_t p, std::int32_t step, int n, std::int32_t n2) {
    const std::int64_t last = p + std::int64_t{std::max(n - 1, 0)} * step;
    const std::int64_t first_tap = std::min<std::int64_t>(p, last) >> 16;
    const std::int64_t last_tap = (std::max<std::int64_t>(p, last) >> 16) + 3;
    return first_tap >= 0 && last_tap < n2;
}

}  // namespace vuri_reading

// The checks of a C-channel read of n samples: moves pos on (when the buffer
// fits), prints the window report; false when the vector is silent. Every tap
// of a true plan lies in frames b .. b + n2 - 1 of the buffer. Here, so that
// the renderers' per-fog loops take it inline.
template <int C>
bool vuri_plan_read(t_reader* r, int n, t_read_plan* plan) {
    const host::t_buffer* buf = r->buf;
    if (!buf || buf->b_nchans != C) return false;
    const float* samples = buf->b_samples;
    const std::int32_t size = buf->b_size;
    const std::int32_t frames = size / C;

    const double end = r->pos_ms * r->spms;
    const vuri_reading::t_span s = vuri_reading::span_of(r->pos, end);
    r->pos = end;  // a silent vector moves on too
    // Construction only reports a missing table; without it nothing is read.
    if (!vuri_reading::readable(s, frames, r->max_adv) || !zuv_sampfilt_tab) return false;

    const std::int32_t b = zuv_trunc_int32(s.lo);
    const std::int32_t p = zuv_trunc_int32((s.start - b) * 65536.0);
    const std::int32_t step_size = zuv_trunc_int32((s.span * 65536.0) * r->scale);
    const std::int32_t step = s.forward ? step_size : -step_size;
    const std::int32_t n2 = zuv_trunc_int32(s.span) + 5;
    if (n2 > vuri_window_frames || (std::int64_t{b} + n2) * C > size) {
        host::post("%s: vuri_read: n2 (%d) out of range", s_vuri_name, n2);
        return false;
    }
    if (!vuri_reading::taps_inside(p, step, n, n2)) return false;
    *plan = {samples, b, p, step, n2};
    return true;
}

