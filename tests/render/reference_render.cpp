/*
 * Renders the fogs of a control's used list one sample at a time, as the plain result that faster
 * walks are compared with. For each fog a vector of buffer samples is interpolated and filtered
 * into scratch space, then multiplied by the envelope and added to the outputs by a route that
 * depends on the output count and the buffer's channels. Position, filter, envelope and phase
 * counters live in the fog and carry over to the next vector. A fog with no phase left moves to
 * the free list. The order of operations settles the rounding, so reordering the arithmetic
 * changes the reference itself.
 */
#include "render/reference_render.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "object/class.h"
#include "render/reader.h"
#include "zuv/zuv.h"

namespace edor_ref {

namespace {

// Length of the scratch vectors in run_one, so n must not exceed it.
constexpr int max_n = 4096;

void zeros(float* const* out, int C, int n) {
    for (int c = 0; c < C; ++c)
        for (int k = 0; k < n; ++k) out[c][k] = 0.0f;
}

struct t_route {
    int ch;   // buffer channel, 0-based
    int amp;  // amp entry
};

// Which buffer channel and amp entry feeds each output, and which reader.
struct t_choice {
    int C;  // channels the reader accepts
    std::array<t_route, 10> route;
};

// Only decides which channel count is wanted; read checks the buffer against it and gives silence
// on a mismatch. A three-channel buffer thus gets a stereo or quadro route and stays silent. A
// null buffer counts as mono.
t_choice choose(int N, const host::t_buffer* buf) {
    const bool mono = buf == nullptr || buf->b_nchans == 1;
    switch (N) {
    case 2:
        if (mono) return {1, {{{0, 0}, {0, 1}}}};
        return {2, {{{0, 0}, {1, 1}}}};
    case 4:
        if (mono) return {1, {{{0, 0}, {0, 1}, {0, 2}, {0, 3}}}};
        // Outputs 3 and 4 repeat the two channels with amp entries 8 and 9, not 2 and 3 as for a
        // mono buffer.
        return {2, {{{0, 0}, {1, 1}, {0, 8}, {1, 9}}}};
    case 6:
        if (mono) return {1, {{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 8}, {0, 9}}}};
        return {4, {{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {0, 8}, {0, 9}}}};
    case 10:
        return {1, {{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {0, 9}}}};
    default:
        return {1, {{{0, 0}}}};
    }
}

}  // namespace

void read(t_reader* r, float* const* out, int C, int n) {
    const host::t_buffer* buf = r->buf;
    if (buf == nullptr || buf->b_nchans != C) {
        zeros(out, C, n);
        return;
    }
    const float* samples = buf->b_samples;
    const std::int32_t size = buf->b_size;
    const std::int32_t frames = size / C;

    const double start = r->pos;
    const double end = r->pos_ms * r->spms;
    // Set before the range checks, so a vector silenced by them still moves on.
    r->pos = end;
    const bool forward = start <= end;
    const double lo = forward ? start : end;
    const double hi = forward ? end : start;
    const double span = hi - lo;
    const double last = static_cast<double>(std::int64_t{frames} - 6);
    // Written as negated comparisons so that a NaN fails them. They must precede the truncations
    // below, which need values that fit 32 bits.
    if (!(lo >= 0.0) || !(hi < last) || !(span <= r->max_adv) || zuv_sampfilt_tab == nullptr) {
        zeros(out, C, n);
        return;
    }

    // Positions count from the lowest frame touched, in 16.16 fixed point. Reading backward from
    // 200 to 168 with n 32 gives b = 168, p = 32 * 65536 and a step of -65536.
    const std::int32_t b = zuv_trunc_int32(lo);
    std::int32_t p = zuv_trunc_int32((start - b) * 65536.0);
    std::int32_t step = zuv_trunc_int32((span * 65536.0) * r->scale);
    if (!forward) step = -step;
    const std::int32_t n2 = zuv_trunc_int32(span) + 5;
    if (n2 > vuri_window_frames || (std::int64_t{b} + n2) * C > size) {
        host::post("%s: vuri_read: n2 (%d) out of range", s_vuri_name, n2);
        zeros(out, C, n);
        return;
    }
    // Every tap of the vector must lie among the n2 frames from b.
    for (int k = 0; k < n; ++k) {
        // Computed in 64 bits, since a step from an unsuitable scale could carry a 32-bit sum past
        // its range.
        const std::int64_t q = std::int64_t{p} + std::int64_t{k} * step;
        const std::int64_t i = q >> 16;
        if (i < 0 || i + 3 >= n2) {
            zeros(out, C, n);
            return;
        }
    }

    for (int k = 0; k < n; ++k) {
        const std::int32_t i = p >> 16;
        const float* w = zuv_sampfilt_tab + 4 * ((p >> 8) & 255);
        for (int c = 0; c < C; ++c) {
            const auto x = [&](int t) { return samples[(std::int64_t{b} + i + t) * C + c]; };
            float s = w[1] * x(1);
            s = std::fma(w[0], x(0), s);
            s = std::fma(w[2], x(2), s);
            s = std::fma(w[3], x(3), s);
            // As lp_a1 is lp_a - 1, this equals a * s + (1 - a) * previous y.
            const double y = r->lp_a * static_cast<double>(s) - r->lp_a1 * r->lp_y[c];
            r->lp_y[c] = y;
            out[c][k] = static_cast<float>(y);
        }
        // Changed only after the channels of this frame have used it, so they share one
        // coefficient.
        r->lp_a = r->lp_a * r->lp_decay;
        r->lp_a1 = r->lp_a - 1.0;
        p += step;
    }
}

int run_one(t_fog* fog, float* const* outs, int N, int n) {
    const t_choice choice = choose(N, fog->reader.buf);
    // Shared between calls, so run_one must not run on two threads at once.
    static std::vector<std::vector<float>> scratch(4, std::vector<float>(max_n));
    std::array<float*, 4> s{scratch[0].data(), scratch[1].data(), scratch[2].data(), scratch[3].data()};
    // Reads the whole vector even during the delay, so position and filter advance while the fog
    // is still mute.
    read(&fog->reader, s.data(), choice.C, n);
    fog->reader.pos_ms += fog->reader.adv_ms;

    for (int j = 0; j < n; ++j) {
        double e;
        if (fog->delay > 0) {
            --fog->delay;
            continue;
        }
        if (fog->n_tex > 0) {
            --fog->n_tex;
            const double y = fog->tex_c * fog->tex_y1 - fog->tex_y2;
            fog->tex_y2 = fog->tex_y1;
            fog->tex_y1 = y;
            fog->level = fog->level * fog->decay;
            e = fog->level * (y + 0.5);
        } else if (fog->n_mid > 0) {
            --fog->n_mid;
            fog->level = fog->level * fog->decay;
            e = fog->level;
        } else if (fog->n_atten > 0) {
            --fog->n_atten;
            const double y = fog->atten_c * fog->atten_y1 - fog->atten_y2;
            fog->atten_y2 = fog->atten_y1;
            fog->atten_y1 = y;
            fog->level = fog->level * fog->decay;
            e = fog->level * (y + 0.5);
        } else {
            break;
        }
        for (int k = 0; k < N; ++k) {
            const double x = s[choice.route[k].ch][j];
            // Mono has no per-output amplitude: the trigger put it in the level.
            const double product = N == 1 ? e * x : e * x * fog->amp[choice.route[k].amp];
            // Rounded to float after each fog, so the order of the fogs in the list affects the
            // bits.
            outs[k][j] = static_cast<float>(outs[k][j] + product);
        }
    }
    // True while a phase has samples left. A fog that uses its last sample at the end of a vector
    // retires in that vector.
    return fog->n_tex > 0 || fog->n_mid > 0 || fog->n_atten > 0;
}

// The link points to the pointer that leads to the current fog, so the head of the list needs no
// special case. After a removal it stays put and already leads to the next fog.
void run_all(t_ctl* ctl, float* const* outs, int N, int n) {
    t_fog** link = &ctl->list.used;
    while (t_fog* fog = *link) {
        // Only the mono walk renders a fog without a buffer (silently).
        const bool alive = (N == 1 || fog->reader.buf != nullptr) && run_one(fog, outs, N, n) != 0;
        if (alive) {
            link = &fog->next;
            continue;
        }
        *link = fog->next;
        // Overwrites next, so the fog must be unlinked first. Retired fogs go to the front, so the
        // last one retired heads the free list.
        fog->next = ctl->list.free;
        ctl->list.free = fog;
        ++ctl->list.nfree;
    }
}

}  // namespace edor_ref
