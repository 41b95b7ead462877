// The lane renderer: up to eight fogs that read one-channel buffers, one per
// lane of vectors (two halves of four), through the stages of
// the one-fog renderer: reading plan, cubic, lowpass, envelope, mixing. A fog
// of a two- or four-channel buffer keeps its lane and has a vector of lanes
// per channel where the samples differ (cubic, lowpass, mixing); its weights,
// coefficient and envelope are formed once.
//
// What it must keep: every lane does exactly the one-fog arithmetic, in the
// same order and precision (the cubic in float with fused multiply-adds in
// the table's tap order; the lowpass, the oscillators and the level in
// double; the sample rounded to float between lowpass and envelope; each
// addition into an output rounded to float, fogs added in list order), so
// that every output bit is the one-fog renderer's. The skipped lowpass and
// the masked additions of -0 are exact shortcuts, not approximations. The
// bit-identity tests compare this path with the plain one.
//
// Written once over render/simd.h for AVX2 (run only where the processor has
// AVX2 and FMA, render/path.cpp), NEON and WebAssembly SIMD; AVX2 alone takes
// the cubic of eight lanes in 256-bit vectors.
#include "render/lanes.h"

#if VURI_LANES_BUILT

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render/reader.h"
#include "render/simd.h"

namespace {

using namespace lanes_simd;
using lanes_simd::transpose;  // beside AVX2's of eight floats

constexpr int L = vuri_lanes;  // eight lanes as two halves of four
constexpr int H = 4;
// Samples the stages take at a time: a longer vector goes through them in
// stretches of N, each lane's state carried from one to the next.
constexpr int N = 64;

// Where each output of the renderer for C-channel buffers takes its sound
// from: the fog's buffer channel and amp entry (mono has no amp).
struct t_route {
    int ch;
    int amp;
};

template <int Outputs, int C>
constexpr std::array<t_route, Outputs> routes() {
    if constexpr (C == 2 && Outputs == 2) return {{{0, 0}, {1, 1}}};
    else if constexpr (C == 2 && Outputs == 4) return {{{0, 0}, {1, 1}, {0, 8}, {1, 9}}};
    else if constexpr (C == 4 && Outputs == 6) return {{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {0, 8}, {0, 9}}};
    else if constexpr (Outputs == 2) return {{{0, 0}, {0, 1}}};
    else if constexpr (Outputs == 4) return {{{0, 0}, {0, 1}, {0, 2}, {0, 3}}};
    else if constexpr (Outputs == 6) return {{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 8}, {0, 9}}};
    else if constexpr (Outputs == 10)
        return {{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {0, 9}}};
    else return {{{0, 0}}};
}

// Taps of a lane whose vector is silent: four frames of up to four
// channels, valid memory, all zero. Where the lanes count frames from (see
// at_of): aligned to a frame of four floats, so that a frame whose address is
// a multiple of its size lies a whole number of frames from here.
alignas(16) const float silent_taps[16] = {};


enum t_segment { waiting, attack, middle, attenuation, ended };

// Where each segment of a fog ends within this vector, and its counts after it.
struct t_timeline {
    std::array<int, 4> end;  // delay, attack, middle, attenuation: first sample past each
    int segment_at(int j) const {
        if (j < end[0]) return waiting;
        if (j < end[1]) return attack;
        if (j < end[2]) return middle;
        if (j < end[3]) return attenuation;
        return ended;
    }
    int next_change(int j, int n) const {
        for (int e : end)
            if (e > j) return e;
        return n;
    }
};

// Consumes the fog's counts as the one-fog renderer does for a vector of n.
inline t_timeline take_timeline(t_fog* fog, int n) {
    t_timeline t;
    int m = n;
    int at = 0;
    const auto take = [&](std::int32_t& count) {
        const int k = count > 0 ? std::min(m, count) : 0;
        count -= k;
        m -= k;
        at += k;
        return at;
    };
    t.end[0] = take(fog->delay);
    t.end[1] = take(fog->n_tex);
    t.end[2] = take(fog->n_mid);
    t.end[3] = take(fog->n_atten);
    return t;
}

// Samples at to at + 3, numbered.
[[VURI_LANES_TARGET]] inline f64x4 indices(int at) {
    const double j = at;
    return f64x4{j, j + 1, j + 2, j + 3};
}

// A float rounded as the renderers store it, widened again.
[[VURI_LANES_TARGET]] inline f64x4 round_float(f64x4 v) { return widen(narrow(v)); }

// A lane's reading position as one integer: how many frames (of 1, 2 or 4
// floats) its first frame lies from silent_taps, shifted up by 16, plus its
// 16.16 position, which is never negative (the plan's taps all lie in the
// window). Shifting back gives the frame the position is in, and its address
// is one scaled addressing away, with no masking; bits 0 to 15 are the
// position's fraction. One register per lane: the positions and their steps
// stay in registers. Frames lie less than 2^47 bytes apart, so the shifted
// distance fits in 64 bits. The distance must be a whole number of frames.
template <int F>
std::uint64_t at_of(const float* frames, std::int32_t p) {
    const std::intptr_t bytes = reinterpret_cast<std::intptr_t>(frames) - reinterpret_cast<std::intptr_t>(silent_taps);
    return (static_cast<std::uint64_t>(bytes / (4 * F)) << 16) + static_cast<std::uint64_t>(p);
}

template <int F>
inline const float* frame_at(std::uint64_t at) {
    const auto frame = static_cast<std::uintptr_t>(static_cast<std::int64_t>(at) >> 16);
    return reinterpret_cast<const float*>(reinterpret_cast<std::uintptr_t>(silent_taps) + frame * (4 * F));
}

// The cubic's weights, tap after tap, for the lanes whose positions' low 32
// bits are in `at` (unsigned, as they wrap): the table's rows at their
// fractions (bits 8 to 15), worked out as the table's are, which costs less
// than loading and transposing a row per lane.
template <class Floats, class Signed, class Unsigned>
[[VURI_LANES_TARGET]] inline void weights(Unsigned at, Floats (&w)[4]) {
    const auto fraction = (Signed)(at & 0xff00u);  // below 2^16, so converted as a signed integer
    vuri_cubic_weights(__builtin_convertvector(fraction, Floats) * 0x1p-16f, w);
}

// One sample's cubic in float with fused multiply-adds, in the table's tap
// order, for four lanes: their weights w, then each channel's taps.
template <int C>
[[VURI_LANES_TARGET, VURI_LANES_INLINE]] inline void cubic_sample4(const f32x4 (&w)[4], const std::uint64_t* at, f32x4 (&s)[C]) {
    // x[c][k]: tap k of channel c, lane after lane.
    f32x4 x[C][4];
    if constexpr (C == 1) {
#pragma GCC unroll 4
        for (int l = 0; l < 4; ++l) x[0][l] = load(frame_at<1>(at[l]));
    } else if constexpr (C == 2) {
#pragma GCC unroll 4
        for (int l = 0; l < 4; ++l) deinterleave(frame_at<2>(at[l]), x[0][l], x[1][l]);
    } else {
        // Tap k's frame of each lane becomes the channels' vectors of lanes.
        f32x4 f[4][4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
#pragma GCC unroll 4
            for (int l = 0; l < 4; ++l) f[k][l] = load(frame_at<4>(at[l]) + 4 * k);
            transpose(f[k][0], f[k][1], f[k][2], f[k][3]);
        }
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c)
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) x[c][k] = f[k][c];
    }
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        if constexpr (C < 4) transpose(x[c][0], x[c][1], x[c][2], x[c][3]);
        f32x4 v = w[1] * x[c][1];
        v = fmadd(w[0], x[c][0], v);
        v = fmadd(w[2], x[c][2], v);
        v = fmadd(w[3], x[c][3], v);
        s[c] = v;
    }
}

#if defined(__x86_64__)
// Rows of four floats: lane l's in the low half, lane l + 4's in the high.
[[VURI_LANES_TARGET]] inline __m256 rows(const float* lo, const float* hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(load(lo)), load(hi), 1);
}

// Four rows of four floats turned into four columns, in each half.
[[VURI_LANES_TARGET]] inline void transpose(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
    const f64x4 t0 = _mm256_castps_pd(_mm256_unpacklo_ps(r0, r1));
    const f64x4 t1 = _mm256_castps_pd(_mm256_unpackhi_ps(r0, r1));
    const f64x4 t2 = _mm256_castps_pd(_mm256_unpacklo_ps(r2, r3));
    const f64x4 t3 = _mm256_castps_pd(_mm256_unpackhi_ps(r2, r3));
    r0 = _mm256_castpd_ps(_mm256_unpacklo_pd(t0, t2));
    r1 = _mm256_castpd_ps(_mm256_unpackhi_pd(t0, t2));
    r2 = _mm256_castpd_ps(_mm256_unpacklo_pd(t1, t3));
    r3 = _mm256_castpd_ps(_mm256_unpackhi_pd(t1, t3));
}

// The four frames of two channels at four lanes' positions, one vector per
// lane, turned into t[c][0] = taps 0 and 2 of channel c, t[c][1] = taps 1
// and 3, each half of a vector holding lanes 0 to 3.
[[VURI_LANES_TARGET]] inline void two_channel_taps(std::uint64_t at0, std::uint64_t at1, std::uint64_t at2,
                                                          std::uint64_t at3, __m256 (&t)[2][2]) {
    const __m256 r0 = _mm256_loadu_ps(frame_at<2>(at0)), r1 = _mm256_loadu_ps(frame_at<2>(at1));
    const __m256 r2 = _mm256_loadu_ps(frame_at<2>(at2)), r3 = _mm256_loadu_ps(frame_at<2>(at3));
    const f64x4 a0 = _mm256_castps_pd(_mm256_unpacklo_ps(r0, r1)), a1 = _mm256_castps_pd(_mm256_unpackhi_ps(r0, r1));
    const f64x4 a2 = _mm256_castps_pd(_mm256_unpacklo_ps(r2, r3)), a3 = _mm256_castps_pd(_mm256_unpackhi_ps(r2, r3));
    t[0][0] = _mm256_castpd_ps(_mm256_unpacklo_pd(a0, a2));
    t[1][0] = _mm256_castpd_ps(_mm256_unpackhi_pd(a0, a2));
    t[0][1] = _mm256_castpd_ps(_mm256_unpacklo_pd(a1, a3));
    t[1][1] = _mm256_castpd_ps(_mm256_unpackhi_pd(a1, a3));
}

typedef std::int32_t i32x8 __attribute__((vector_size(32)));
typedef std::uint32_t u32x8 __attribute__((vector_size(32)));

// The cubic of one sample for eight lanes in 256-bit vectors, of weights w:
// s[h][c], the lanes of half h, channel c.
template <int C>
[[VURI_LANES_TARGET]] inline void cubic_sample8(const __m256 (&w)[4], const std::uint64_t (&at)[L], f32x4 (&s)[2][C]) {
    const __m256 w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
    if constexpr (C == 4) {
        // Tap after tap in the cubic's order, each lane's frame turned
        // into the four channels' vectors of lanes.
        __m256 v[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const int k = i == 0 ? 1 : i == 1 ? 0 : i;
            __m256 x0 = rows(frame_at<4>(at[0]) + 4 * k, frame_at<4>(at[4]) + 4 * k);
            __m256 x1 = rows(frame_at<4>(at[1]) + 4 * k, frame_at<4>(at[5]) + 4 * k);
            __m256 x2 = rows(frame_at<4>(at[2]) + 4 * k, frame_at<4>(at[6]) + 4 * k);
            __m256 x3 = rows(frame_at<4>(at[3]) + 4 * k, frame_at<4>(at[7]) + 4 * k);
            transpose(x0, x1, x2, x3);
            const __m256 x[4] = {x0, x1, x2, x3};
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c) v[c] = i == 0 ? _mm256_mul_ps(w[k], x[c]) : _mm256_fmadd_ps(w[k], x[c], v[c]);
        }
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
            s[0][c] = _mm256_castps256_ps128(v[c]);
            s[1][c] = _mm256_extractf128_ps(v[c], 1);
        }
        return;
    }
    if constexpr (C == 2) {
        // Each lane's four frames in one vector; x0 to x3: the taps of
        // channel c, lanes 0 to 3, then 4 to 7.
        __m256 lo[2][2], hi[2][2];  // [channel][taps 0 2 | taps 1 3], lanes 0 to 3 and 4 to 7
        two_channel_taps(at[0], at[1], at[2], at[3], lo);
        two_channel_taps(at[4], at[5], at[6], at[7], hi);
#pragma GCC unroll 2
        for (int c = 0; c < 2; ++c) {
            const __m256 x0 = _mm256_permute2f128_ps(lo[c][0], hi[c][0], 0x20);
            const __m256 x2 = _mm256_permute2f128_ps(lo[c][0], hi[c][0], 0x31);
            const __m256 x1 = _mm256_permute2f128_ps(lo[c][1], hi[c][1], 0x20);
            const __m256 x3 = _mm256_permute2f128_ps(lo[c][1], hi[c][1], 0x31);
            __m256 v = _mm256_mul_ps(w1, x1);
            v = _mm256_fmadd_ps(w0, x0, v);
            v = _mm256_fmadd_ps(w2, x2, v);
            v = _mm256_fmadd_ps(w3, x3, v);
            s[0][c] = _mm256_castps256_ps128(v);
            s[1][c] = _mm256_extractf128_ps(v, 1);
        }
        return;
    }
    __m256 x0 = rows(frame_at<1>(at[0]), frame_at<1>(at[4]));
    __m256 x1 = rows(frame_at<1>(at[1]), frame_at<1>(at[5]));
    __m256 x2 = rows(frame_at<1>(at[2]), frame_at<1>(at[6]));
    __m256 x3 = rows(frame_at<1>(at[3]), frame_at<1>(at[7]));
    transpose(x0, x1, x2, x3);
    __m256 v = _mm256_mul_ps(w1, x1);
    v = _mm256_fmadd_ps(w0, x0, v);
    v = _mm256_fmadd_ps(w2, x2, v);
    v = _mm256_fmadd_ps(w3, x3, v);
    s[0][0] = _mm256_castps256_ps128(v);
    s[1][0] = _mm256_extractf128_ps(v, 1);
}
#endif

// Adds Blocks blocks of four samples from sample j of every fog into the
// outputs: for each sample and output, fog after fog (its lane of the
// output's channel), each sum rounded to float. The chains of all outputs
// and blocks advance together.
template <int Outputs, int C, int Blocks>
[[VURI_LANES_TARGET]] inline void mix_blocks(t_fog* const* fogs, int count, int halves,
                                                    const f64x4 (&q)[C][2][N],
                                                    const std::array<int, L>& from, const std::array<int, L>& to,
                                                    float* const* outs, int j) {
    constexpr auto route = routes<Outputs, C>();
    const f64x4 minus_zero = splat(-0.0);
    f64x4 lane[C][Blocks][L];
    // Per block and fog: 0 adds nothing, 1 adds every sample, 2 only some,
    // and -0 (which adds nothing) where the fog is silent.
    int cover[Blocks][L];
    mask4 where[Blocks][L];
    for (int b = 0; b < Blocks; ++b) {
        const int at = j + 4 * b;
        for (int c = 0; c < C; ++c)
            for (int h = 0; h < halves; ++h) {
                f64x4* x = lane[c][b] + H * h;
                x[0] = q[c][h][at], x[1] = q[c][h][at + 1], x[2] = q[c][h][at + 2], x[3] = q[c][h][at + 3];
                transpose(x[0], x[1], x[2], x[3]);
            }
        const f64x4 index = indices(at);
        for (int f = 0; f < count; ++f) {
            cover[b][f] = to[f] <= at || from[f] >= at + 4 ? 0 : from[f] <= at && to[f] >= at + 4 ? 1 : 2;
            if (cover[b][f] == 2)
                where[b][f] = in_range(index, from[f], to[f]);
        }
    }
    f64x4 o[Blocks][Outputs];
#pragma GCC unroll 16
    for (int b = 0; b < Blocks; ++b)
#pragma GCC unroll 16
        for (int k = 0; k < Outputs; ++k) o[b][k] = widen(load(outs[k] + j + 4 * b));
    for (int f = 0; f < count; ++f) {
#pragma GCC unroll 16
        for (int b = 0; b < Blocks; ++b) {
            if (cover[b][f] == 1) {
#pragma GCC unroll 16
                for (int k = 0; k < Outputs; ++k) {
                    f64x4 add = lane[route[k].ch][b][f];
                    if constexpr (Outputs > 1) add = (add * splat(fogs[f]->amp[route[k].amp]));
                    o[b][k] = round_float((o[b][k] + add));
                }
            } else if (cover[b][f] == 2) {
                const mask4 w = where[b][f];
#pragma GCC unroll 16
                for (int k = 0; k < Outputs; ++k) {
                    f64x4 add = lane[route[k].ch][b][f];
                    if constexpr (Outputs > 1) add = (add * splat(fogs[f]->amp[route[k].amp]));
                    // After the amplitude: -0 times a negative one would be +0.
                    o[b][k] = round_float((o[b][k] + select(w, add, minus_zero)));
                }
            }
        }
    }
#pragma GCC unroll 16
    for (int b = 0; b < Blocks; ++b)
#pragma GCC unroll 16
        for (int k = 0; k < Outputs; ++k) store(outs[k] + j + 4 * b, narrow(o[b][k]));
}

// Mono: eight blocks of four samples at once, so that eight chains of
// additions are in flight. A lane that sounds over part of them adds -0
// (nothing) where it is silent: its samples are masked before the chains,
// which then take every lane alike.
[[VURI_LANES_TARGET]] inline void mix_mono(int count, int halves, const f64x4 (&q)[2][N],
                                                  const std::array<int, L>& from, const std::array<int, L>& to,
                                                  float* out, int j) {
    constexpr int Blocks = 8;
    const f64x4 minus_zero = splat(-0.0);
    f64x4 lane[L][Blocks];
    for (int b = 0; b < Blocks; ++b) {
        const int at = j + 4 * b;
        for (int h = 0; h < halves; ++h) {
            f64x4 r0 = q[h][at], r1 = q[h][at + 1], r2 = q[h][at + 2], r3 = q[h][at + 3];
            transpose(r0, r1, r2, r3);
            lane[H * h][b] = r0, lane[H * h + 1][b] = r1, lane[H * h + 2][b] = r2, lane[H * h + 3][b] = r3;
        }
    }
    std::array<bool, L> adds{};
    for (int l = 0; l < count; ++l) {
        adds[l] = to[l] > j && from[l] < j + 4 * Blocks;
        if (!adds[l] || (from[l] <= j && to[l] >= j + 4 * Blocks)) continue;
        for (int b = 0; b < Blocks; ++b) {
            const int at = j + 4 * b;
            const f64x4 index = indices(at);
            const mask4 where = in_range(index, from[l], to[l]);
            lane[l][b] = select(where, lane[l][b], minus_zero);
        }
    }
    f64x4 o[Blocks];
#pragma GCC unroll 8
    for (int b = 0; b < Blocks; ++b) o[b] = widen(load(out + j + 4 * b));
    for (int l = 0; l < count; ++l) {
        if (!adds[l]) continue;
#pragma GCC unroll 8
        for (int b = 0; b < Blocks; ++b) o[b] = round_float((o[b] + lane[l][b]));
    }
#pragma GCC unroll 8
    for (int b = 0; b < Blocks; ++b) store(out + j + 4 * b, narrow(o[b]));
}

// ---------------------------------------------------------------- the stages

// What each lane reads, from the reading plan: where it reads (see at_of),
// its step, and its lowpass, whose coefficient moves alike for all the fog's
// channels. Those of a fog of a two- or four-channel buffer are read from its
// frames, or from a copy of them where a frame does not start on a multiple
// of its size.
template <int C>
struct t_lane_reads {
    std::array<std::uint64_t, L> at{};
    std::array<std::int32_t, L> step{};
    alignas(32) std::array<double, L> a, a1{}, decay;  // lowpass coefficient, a - 1, fall
    alignas(32) std::array<double, L> y[C]{};           // last output, per channel
    std::array<bool, L> reads{};
    // Room for each lane's copy of C windows of frames, where one is needed.
    alignas(32) std::array<std::array<float, C == 1 ? 1 : vuri_window_frames>, C == 1 ? 1 : C * L> windows;
};

// Plans every lane's read and moves its reader on, as the one-fog reader
// does. A lane that reads nothing reads zeros through a lowpass that passes
// them (a = 1, a - 1 = 0, from 0): it delivers +0, as a silent reader does,
// and keeps its own lowpass.
template <int C>
void plan_reads(t_fog* const* fogs, int count, int n, t_lane_reads<C>& r) {
    for (int l = 0; l < L; ++l) {
        r.at[l] = at_of<C>(silent_taps, 0);
        r.a[l] = 1.0;
        r.decay[l] = 1.0;
        if (l >= count) continue;
        t_reader* reader = &fogs[l]->reader;
        t_read_plan plan;
        if (vuri_plan_read<C>(reader, n, &plan)) {
            const float* frames = plan.samples + static_cast<std::size_t>(plan.b) * C;
            if constexpr (C > 1) {
                if (reinterpret_cast<std::uintptr_t>(frames) % (sizeof(float) * C) != 0) {
                    float* w = r.windows[static_cast<std::size_t>(C * l)].data();
                    std::copy(frames, frames + static_cast<std::size_t>(plan.n2) * C, w);
                    frames = w;
                }
            }
            r.at[l] = at_of<C>(frames, plan.p);
            for (int c = 0; c < C; ++c) r.y[c][l] = reader->lp_y[c];
            r.step[l] = plan.step;
            r.a[l] = reader->lp_a;
            r.a1[l] = reader->lp_a1;
            r.decay[l] = reader->lp_decay;
            r.reads[l] = true;
        }
        reader->pos_ms += reader->adv_ms;
    }
}

// 1. The cubic of every lane and channel over a stretch of the vector; each
// lane's reading position moves on in r.at.
template <int Halves, int C>
[[VURI_LANES_TARGET]] void cubic(t_lane_reads<C>& r, f32x4 (&out)[2][C][N], int n) {
    std::uint64_t at[L], step[L];
    for (int l = 0; l < L; ++l) at[l] = r.at[l], step[l] = static_cast<std::uint64_t>(std::int64_t{r.step[l]});
    // The positions' low 32 bits, which hold their fractions, move on in
    // vectors too: unsigned, as they wrap.
    std::uint32_t low[L];
    for (int l = 0; l < L; ++l) low[l] = static_cast<std::uint32_t>(at[l]);
#if defined(__x86_64__)
    u32x8 frac8, step8;
    std::memcpy(&frac8, low, sizeof frac8);
    std::memcpy(&step8, r.step.data(), sizeof step8);
#endif
    u32x4 frac[2], frac_step[2];
    std::memcpy(frac, low, sizeof frac);
    std::memcpy(frac_step, r.step.data(), sizeof frac_step);
    for (int j = 0; j < n; ++j) {
        f32x4 s[2][C];
#if defined(__x86_64__)
        if constexpr (Halves == 2) {
            __m256 w[4];
            weights<__m256, i32x8>(frac8, w);
            frac8 += step8;
            cubic_sample8<C>(w, at, s);
        } else
#endif
        {
            for (int h = 0; h < Halves; ++h) {
                f32x4 w[4];
                weights<f32x4, i32x4>(frac[h], w);
                frac[h] += frac_step[h];
                cubic_sample4<C>(w, at + H * h, s[h]);
            }
        }
#pragma GCC unroll 8
        for (int l = 0; l < H * Halves; ++l) at[l] += step[l];
        for (int h = 0; h < Halves; ++h)
            for (int c = 0; c < C; ++c) out[h][c][j] = s[h][c];
    }
    for (int l = 0; l < H * Halves; ++l) r.at[l] = at[l];
}

// How the lowpass of every lane behaves over the vector: passing its sample
// (a = 1, a - 1 = +0, no fall, from a finite value), constant (no fall), or
// falling (some lane's coefficient falls). The kinds that know a result skip
// its arithmetic: a x 1 is a, and 1 x s is s.
enum class t_lowpass { pass, constant, falling };

template <int C>
t_lowpass lowpass_of(const t_lane_reads<C>& r) {
    bool pass = true, constant = true;
    for (int l = 0; l < L; ++l) {
        constant = constant && r.decay[l] == 1.0;
        std::uint64_t a1;  // +0 alone passes
        std::memcpy(&a1, &r.a1[l], sizeof a1);
        pass = pass && r.a[l] == 1.0 && a1 == 0;
        for (int c = 0; c < C; ++c) pass = pass && std::isfinite(r.y[c][l]);
    }
    return !constant ? t_lowpass::falling : pass ? t_lowpass::pass : t_lowpass::constant;
}

// A passing lowpass gives y = s - 0 y, which is s itself unless s is -0
// after a negative y (then +0) or not finite (then NaN from there on): it may
// be skipped only where the cubic gave no such sample. True if it did.
template <int Halves, int C>
[[VURI_LANES_TARGET]] bool changes_through_lowpass(const f32x4 (&cubics)[2][C][N], int n) {
#if defined(__x86_64__)
    const __m256 zero = _mm256_setzero_ps();
    __m256 zeros = zero, times_zero = zero;  // the signs of zeros; s 0, NaN where s is not finite
    for (int h = 0; h < Halves; ++h)
        for (int c = 0; c < C; ++c) {
            const float* x = reinterpret_cast<const float*>(cubics[h][c]);
            int j = 0;
            for (; j + 2 <= n; j += 2) {
                const __m256 v = _mm256_load_ps(x + 4 * j);
                zeros = _mm256_or_ps(zeros, _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_EQ_OQ), v));
                times_zero = _mm256_or_ps(times_zero, _mm256_mul_ps(v, zero));
            }
            if (j < n) {
                const __m256 v = _mm256_insertf128_ps(zero, _mm_load_ps(x + 4 * j), 0);
                zeros = _mm256_or_ps(zeros, _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_EQ_OQ), v));
                times_zero = _mm256_or_ps(times_zero, _mm256_mul_ps(v, zero));
            }
        }
    return _mm256_movemask_ps(zeros) != 0 || _mm256_movemask_ps(_mm256_cmp_ps(times_zero, times_zero, _CMP_UNORD_Q)) != 0;
#else
    // The signs of zeros, and s 0 (NaN where s is not finite).
    i32x4 zeros{}, times_zero{};
    for (int h = 0; h < Halves; ++h)
        for (int c = 0; c < C; ++c)
            for (int j = 0; j < n; ++j) {
                const f32x4 v = cubics[h][c][j];
                zeros |= bits(v) & (v == 0.0f);
                times_zero |= bits(v * 0.0f);
            }
    return any(zeros < 0) || any((times_zero & 0x7fffffff) != 0);
#endif
}

// 2. The lowpass and the envelope in one loop, so that their chains of
// dependent operations run side by side, over runs of samples in which no
// lane changes segment. The lowpass is y = a s - (a - 1) y with a falling by
// its factor each sample, rounded to float as the scratch vector would hold
// it. The envelope times the level times each channel's sample goes to q.
// Waiting, middle and ended lanes run an oscillator that stays at 0.5
// (y + 0.5 = 1, exact); waiting and ended ones keep their level.
template <int Halves, int C, t_lowpass Lowpass>
[[VURI_LANES_TARGET]] void shape(t_fog* const* fogs, int count, t_lane_reads<C>& r,
                                       const std::array<t_timeline, L>& timeline, const f32x4 (&cubics)[2][C][N],
                                       std::array<double, L>& level, f64x4 (&q)[C][2][N], int n) {
    const f64x4 one = splat(1.0), half = splat(0.5);
    f64x4 a[Halves], b[Halves], a_minus_1[Halves], fall[Halves], y[Halves][C], lv[Halves];
    for (int h = 0; h < Halves; ++h) {
        a[h] = load(r.a.data() + H * h);
        b[h] = load(r.a1.data() + H * h);
        a_minus_1[h] = (a[h] - one);
        fall[h] = load(r.decay.data() + H * h);
        for (int c = 0; c < C; ++c) y[h][c] = load(r.y[c].data() + H * h);
        lv[h] = load(level.data() + H * h);
    }
    for (int j = 0; j < n;) {
        alignas(32) std::array<double, L> c, y1, y2, decay;
        std::array<int, L> segment;
        int run_end = n;
        for (int l = 0; l < L; ++l) {
            segment[l] = timeline[l].segment_at(j);
            run_end = std::min(run_end, timeline[l].next_change(j, n));
            const t_fog* f = fogs[std::min(l, count - 1)];
            c[l] = 2.0, y1[l] = 0.5, y2[l] = 0.5;
            if (segment[l] == attack) c[l] = f->tex_c, y1[l] = f->tex_y1, y2[l] = f->tex_y2;
            if (segment[l] == attenuation) c[l] = f->atten_c, y1[l] = f->atten_y1, y2[l] = f->atten_y2;
            const bool sounds = segment[l] == attack || segment[l] == middle || segment[l] == attenuation;
            decay[l] = sounds ? f->decay : 1.0;
        }
        f64x4 cv[Halves], u[Halves], v[Halves], d[Halves];
        for (int h = 0; h < Halves; ++h) {
            cv[h] = load(c.data() + H * h);
            u[h] = load(y1.data() + H * h);
            v[h] = load(y2.data() + H * h);
            d[h] = load(decay.data() + H * h);
        }
        for (int k = j; k < run_end; ++k) {
#pragma GCC unroll 2
            for (int h = 0; h < Halves; ++h) {
                const f64x4 e = ((cv[h] * u[h]) - v[h]);
                v[h] = u[h], u[h] = e;
                lv[h] = (lv[h] * d[h]);
                const f64x4 m = (lv[h] * (e + half));
#pragma GCC unroll 4
                for (int ch = 0; ch < C; ++ch) {
                    const f64x4 s = widen(cubics[h][ch][k]);
                    if constexpr (Lowpass == t_lowpass::pass) {
                        q[ch][h][k] = (m * s);
                    } else {
                        y[h][ch] = ((a[h] * s) - (b[h] * y[h][ch]));
                        q[ch][h][k] = (m * round_float(y[h][ch]));
                    }
                }
                if constexpr (Lowpass == t_lowpass::falling) {
                    a[h] = (a[h] * fall[h]);
                    b[h] = (a[h] - one);
                } else if constexpr (Lowpass == t_lowpass::constant) {
                    b[h] = a_minus_1[h];
                }
            }
        }
        j = run_end;
        for (int h = 0; h < Halves; ++h) {
            store(y1.data() + H * h, u[h]);
            store(y2.data() + H * h, v[h]);
        }
        for (int l = 0; l < count; ++l) {
            t_fog* f = fogs[l];
            if (segment[l] == attack) f->tex_y1 = y1[l], f->tex_y2 = y2[l];
            if (segment[l] == attenuation) f->atten_y1 = y1[l], f->atten_y2 = y2[l];
        }
    }
    for (int h = 0; h < Halves; ++h) {
        if constexpr (Lowpass == t_lowpass::pass) {
            for (int c = 0; c < C; ++c) store(r.y[c].data() + H * h, widen(cubics[h][c][n - 1]));
        } else {
            store(r.a.data() + H * h, a[h]);
            store(r.a1.data() + H * h, b[h]);
            for (int c = 0; c < C; ++c) store(r.y[c].data() + H * h, y[h][c]);
        }
        store(level.data() + H * h, lv[h]);
    }
}

template <int Halves, int C>
[[VURI_LANES_TARGET]] void cubic_and_shape(t_fog* const* fogs, int count, t_lane_reads<C>& r,
                                                 const std::array<t_timeline, L>& timeline,
                                                 std::array<double, L>& level, f64x4 (&q)[C][2][N], int n) {
    alignas(32) f32x4 cubics[2][C][N];
    cubic<Halves, C>(r, cubics, n);
    switch (lowpass_of<C>(r)) {
    case t_lowpass::pass:
        if (n > 0 && !changes_through_lowpass<Halves, C>(cubics, n))
            return shape<Halves, C, t_lowpass::pass>(fogs, count, r, timeline, cubics, level, q, n);
        [[fallthrough]];
    case t_lowpass::constant: return shape<Halves, C, t_lowpass::constant>(fogs, count, r, timeline, cubics, level, q, n);
    case t_lowpass::falling: return shape<Halves, C, t_lowpass::falling>(fogs, count, r, timeline, cubics, level, q, n);
    }
}

// 4. Mixing, fog after fog as the walk would add them: each addition rounded
// to float. A lane adds only where its fog sounds: samples [from, to).
// Several chains of additions in flight: eight blocks of four samples for
// mono, four for two outputs, two for four, one for six and ten.
template <int Outputs, int C>
[[VURI_LANES_TARGET]] inline void mix(t_fog* const* fogs, int count, int halves,
                                             const std::array<t_timeline, L>& timeline, const f64x4 (&q)[C][2][N],
                                             float* const* outs, int n) {
    std::array<int, L> from{}, to{};
    for (int l = 0; l < count; ++l) from[l] = timeline[l].end[0], to[l] = timeline[l].end[3];
    int j = 0;
    if constexpr (Outputs == 1) {
        for (; j + 32 <= n; j += 32) mix_mono(count, halves, q[0], from, to, outs[0], j);
    } else {
        constexpr int wide = Outputs >= 10 ? 1 : Outputs == 6 ? 2 : 8 / Outputs;
        for (; j + 4 * wide <= n; j += 4 * wide)
            mix_blocks<Outputs, C, wide>(fogs, count, halves, q, from, to, outs, j);
    }
    for (; j + 4 <= n; j += 4) mix_blocks<Outputs, C, 1>(fogs, count, halves, q, from, to, outs, j);
    constexpr auto route = routes<Outputs, C>();
    for (; j < n; ++j) {
        alignas(32) std::array<double, L> qj[C];
        for (int c = 0; c < C; ++c) {
            store(qj[c].data(), q[c][0][j]);
            store(qj[c].data() + H, q[c][1][j]);
        }
        for (int k = 0; k < Outputs; ++k) {
            float o = outs[k][j];
            for (int l = 0; l < count; ++l) {
                if (j < from[l] || j >= to[l]) continue;
                const double x = qj[route[k].ch][l];
                o = static_cast<float>(static_cast<double>(o) + (Outputs == 1 ? x : x * fogs[l]->amp[route[k].amp]));
            }
            outs[k][j] = o;
        }
    }
}

// Stage after stage for up to eight fogs; the halves of four lanes that hold
// no fog are not computed.
template <int Outputs, int C>
[[VURI_LANES_TARGET]] void run_lanes(t_fog* const* fogs, int count, float* const* outs, int n, int* alive) {
    t_lane_reads<C> r;
    plan_reads<C>(fogs, count, n, r);

    std::array<t_timeline, L> timeline;
    alignas(32) std::array<double, L> level{};
    for (int l = 0; l < count; ++l) {
        timeline[l] = take_timeline(fogs[l], n);
        level[l] = fogs[l]->level;
    }
    for (int l = count; l < L; ++l) timeline[l].end = {n, n, n, n};

    const int halves = count > H ? 2 : 1;
    alignas(32) f64x4 q[C][2][N];  // envelope times level times sample
    for (int j = 0; j < n; j += N) {
        const int m = std::min(N, n - j);
        std::array<t_timeline, L> stretch;
        for (int l = 0; l < L; ++l)
            for (int i = 0; i < 4; ++i) stretch[l].end[i] = std::clamp(timeline[l].end[i] - j, 0, m);
        if (halves == 2)
            cubic_and_shape<2, C>(fogs, count, r, stretch, level, q, m);
        else
            cubic_and_shape<1, C>(fogs, count, r, stretch, level, q, m);
        float* at[Outputs];
        for (int k = 0; k < Outputs; ++k) at[k] = outs[k] + j;
        mix<Outputs, C>(fogs, count, halves, stretch, q, at, m);
    }

    for (int l = 0; l < count; ++l) {
        t_fog* f = fogs[l];
        f->level = level[l];
        if (r.reads[l]) {
            f->reader.lp_a = r.a[l];
            f->reader.lp_a1 = r.a1[l];
            for (int c = 0; c < C; ++c) f->reader.lp_y[c] = r.y[c][l];
        }
        alive[l] = f->n_atten > 0 || f->n_mid > 0 || f->n_tex > 0;
    }
}

}  // namespace

template <int Outputs>
void vuri_run_lanes(t_fog* const* fogs, int count, int channels, float* const* outs, int n, int* alive) {
    if constexpr (Outputs == 2 || Outputs == 4) {
        if (channels == 2) return run_lanes<Outputs, 2>(fogs, count, outs, n, alive);
    } else if constexpr (Outputs == 6) {
        if (channels == 4) return run_lanes<Outputs, 4>(fogs, count, outs, n, alive);
    }
    run_lanes<Outputs, 1>(fogs, count, outs, n, alive);
}

template void vuri_run_lanes<1>(t_fog* const*, int, int, float* const*, int, int*);
template void vuri_run_lanes<2>(t_fog* const*, int, int, float* const*, int, int*);
template void vuri_run_lanes<4>(t_fog* const*, int, int, float* const*, int, int*);
template void vuri_run_lanes<6>(t_fog* const*, int, int, float* const*, int, int*);
template void vuri_run_lanes<10>(t_fog* const*, int, int, float* const*, int, int*);

#endif  // VURI_LANES_BUILT
