// The lane renderer: up to eight fogs that read one-channel buffers, one per
// lane of AVX2 vectors (two halves of four doubles), through the stages of
// the one-fog renderer: reading plan, cubic, lowpass, envelope, mixing.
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
// Built only on x86-64, and run only where the processor has AVX2 and FMA
// (render/path.cpp); elsewhere the walks never reach it.
#include "render/lanes.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "render/reader.h"

namespace {

constexpr int L = vuri_lanes;  // eight lanes as two halves of four
constexpr int H = 4;

// Which amp entry feeds each output of the one-channel renderers; mono has none.
template <int Outputs>
constexpr std::array<int, Outputs> amp_entries() {
    if constexpr (Outputs == 2) return {0, 1};
    else if constexpr (Outputs == 4) return {0, 1, 2, 3};
    else if constexpr (Outputs == 6) return {0, 1, 2, 3, 8, 9};
    else if constexpr (Outputs == 10) return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    else return {0};
}

// Taps of a lane whose vector is silent: valid memory, all zero.
alignas(16) const float silent_taps[8] = {};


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
t_timeline take_timeline(t_fog* fog, int n) {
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

[[gnu::target("avx2,fma")]] inline void transpose(__m256d& r0, __m256d& r1, __m256d& r2, __m256d& r3) {
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
    r0 = _mm256_permute2f128_pd(t0, t2, 0x20);
    r1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    r2 = _mm256_permute2f128_pd(t0, t2, 0x31);
    r3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// A float rounded as the renderers store it, widened again.
[[gnu::target("avx2,fma")]] inline __m256d round_float(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }

// The cubic in float with fused multiply-adds, for the four lanes of one half
// over the whole vector.
// Also returns whether any result is -0 or not finite (see the lowpass).
[[gnu::target("avx2,fma")]] bool cubic_half(const float* const* taps, std::int32_t* p_io, const std::int32_t* step,
                                            const float* tab, __m128* out, int n) {
    const __m128i minus_zero = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    __m128i special = _mm_setzero_si128();
    const float *t0 = taps[0], *t1 = taps[1], *t2 = taps[2], *t3 = taps[3];
    std::int32_t p0 = p_io[0], p1 = p_io[1], p2 = p_io[2], p3 = p_io[3];
    const std::int32_t s0 = step[0], s1 = step[1], s2 = step[2], s3 = step[3];
    for (int j = 0; j < n; ++j) {
        __m128 w0 = _mm_loadu_ps(tab + 4 * ((p0 >> 8) & 255));
        __m128 w1 = _mm_loadu_ps(tab + 4 * ((p1 >> 8) & 255));
        __m128 w2 = _mm_loadu_ps(tab + 4 * ((p2 >> 8) & 255));
        __m128 w3 = _mm_loadu_ps(tab + 4 * ((p3 >> 8) & 255));
        __m128 x0 = _mm_loadu_ps(t0 + (p0 >> 16));
        __m128 x1 = _mm_loadu_ps(t1 + (p1 >> 16));
        __m128 x2 = _mm_loadu_ps(t2 + (p2 >> 16));
        __m128 x3 = _mm_loadu_ps(t3 + (p3 >> 16));
        p0 += s0, p1 += s1, p2 += s2, p3 += s3;
        _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
        _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
        __m128 c = _mm_mul_ps(w1, x1);
        c = _mm_fmadd_ps(w0, x0, c);
        c = _mm_fmadd_ps(w2, x2, c);
        out[j] = _mm_fmadd_ps(w3, x3, c);
        const __m128i v = _mm_castps_si128(out[j]);
        special = _mm_or_si128(special, _mm_cmpeq_epi32(v, minus_zero));
        special = _mm_or_si128(special, _mm_cmpeq_epi32(_mm_and_si128(v, exponent), exponent));
    }
    p_io[0] = p0, p_io[1] = p1, p_io[2] = p2, p_io[3] = p3;
    return !_mm_testz_si128(special, special);
}

// Adds Blocks blocks of four samples from sample j of every lane into the
// outputs: for each sample and output, lane after lane, each sum rounded to
// float. The chains of all outputs and blocks advance together.
template <int Outputs, int Blocks>
[[gnu::target("avx2,fma")]] inline void mix_blocks(t_fog* const* fogs, int count, int halves,
                                                    const __m256d (&q)[2][vuri_lanes_max_n],
                                                    const std::array<int, L>& from, const std::array<int, L>& to,
                                                    float* const* outs, int j) {
    constexpr auto entries = amp_entries<Outputs>();
    const __m256d minus_zero = _mm256_set1_pd(-0.0);
    __m256d lane[Blocks][L];
    // Per block and lane: 0 adds nothing, 1 adds every sample, 2 only some,
    // and -0 (which adds nothing) where the lane's fog is silent.
    int cover[Blocks][L];
    __m256d where[Blocks][L];
    for (int b = 0; b < Blocks; ++b) {
        const int at = j + 4 * b;
        for (int h = 0; h < halves; ++h) {
            lane[b][H * h] = q[h][at], lane[b][H * h + 1] = q[h][at + 1];
            lane[b][H * h + 2] = q[h][at + 2], lane[b][H * h + 3] = q[h][at + 3];
            transpose(lane[b][H * h], lane[b][H * h + 1], lane[b][H * h + 2], lane[b][H * h + 3]);
        }
        const __m256d index = _mm256_setr_pd(at, at + 1, at + 2, at + 3);
        for (int l = 0; l < count; ++l) {
            cover[b][l] = to[l] <= at || from[l] >= at + 4 ? 0 : from[l] <= at && to[l] >= at + 4 ? 1 : 2;
            if (cover[b][l] == 2)
                where[b][l] = _mm256_and_pd(_mm256_cmp_pd(index, _mm256_set1_pd(from[l]), _CMP_GE_OQ),
                                            _mm256_cmp_pd(index, _mm256_set1_pd(to[l]), _CMP_LT_OQ));
        }
    }
    __m256d o[Blocks][Outputs];
#pragma GCC unroll 16
    for (int b = 0; b < Blocks; ++b)
#pragma GCC unroll 16
        for (int k = 0; k < Outputs; ++k) o[b][k] = _mm256_cvtps_pd(_mm_loadu_ps(outs[k] + j + 4 * b));
    for (int l = 0; l < count; ++l) {
#pragma GCC unroll 16
        for (int b = 0; b < Blocks; ++b) {
            const __m256d x = lane[b][l];
            if (cover[b][l] == 1) {
#pragma GCC unroll 16
                for (int k = 0; k < Outputs; ++k) {
                    __m256d add = x;
                    if constexpr (Outputs > 1) add = _mm256_mul_pd(x, _mm256_broadcast_sd(&fogs[l]->amp[entries[k]]));
                    o[b][k] = round_float(_mm256_add_pd(o[b][k], add));
                }
            } else if (cover[b][l] == 2) {
                const __m256d w = where[b][l];
#pragma GCC unroll 16
                for (int k = 0; k < Outputs; ++k) {
                    __m256d add = x;
                    if constexpr (Outputs > 1) add = _mm256_mul_pd(x, _mm256_broadcast_sd(&fogs[l]->amp[entries[k]]));
                    // After the amplitude: -0 times a negative one would be +0.
                    o[b][k] = round_float(_mm256_add_pd(o[b][k], _mm256_blendv_pd(minus_zero, add, w)));
                }
            }
        }
    }
#pragma GCC unroll 16
    for (int b = 0; b < Blocks; ++b)
#pragma GCC unroll 16
        for (int k = 0; k < Outputs; ++k) _mm_storeu_ps(outs[k] + j + 4 * b, _mm256_cvtpd_ps(o[b][k]));
}

// Mono: eight blocks of four samples at once, so that eight chains of
// additions are in flight. A lane that sounds over all of them adds without a
// mask; one that sounds over part adds -0 (nothing) where it is silent.
[[gnu::target("avx2,fma")]] inline void mix_mono(int count, int halves, const __m256d (&q)[2][vuri_lanes_max_n],
                                                  const std::array<int, L>& from, const std::array<int, L>& to,
                                                  float* out, int j) {
    constexpr int Blocks = 8;
    const __m256d minus_zero = _mm256_set1_pd(-0.0);
    __m256d lane[L][Blocks];
    for (int b = 0; b < Blocks; ++b) {
        const int at = j + 4 * b;
        for (int h = 0; h < halves; ++h) {
            __m256d r0 = q[h][at], r1 = q[h][at + 1], r2 = q[h][at + 2], r3 = q[h][at + 3];
            transpose(r0, r1, r2, r3);
            lane[H * h][b] = r0, lane[H * h + 1][b] = r1, lane[H * h + 2][b] = r2, lane[H * h + 3][b] = r3;
        }
    }
    __m256d o[Blocks];
#pragma GCC unroll 8
    for (int b = 0; b < Blocks; ++b) o[b] = _mm256_cvtps_pd(_mm_loadu_ps(out + j + 4 * b));
    for (int l = 0; l < count; ++l) {
        if (to[l] <= j || from[l] >= j + 4 * Blocks) continue;
        if (from[l] <= j && to[l] >= j + 4 * Blocks) {
#pragma GCC unroll 8
            for (int b = 0; b < Blocks; ++b) o[b] = round_float(_mm256_add_pd(o[b], lane[l][b]));
            continue;
        }
        const __m256d lo = _mm256_set1_pd(from[l]), hi = _mm256_set1_pd(to[l]);
#pragma GCC unroll 8
        for (int b = 0; b < Blocks; ++b) {
            const int at = j + 4 * b;
            const __m256d index = _mm256_setr_pd(at, at + 1, at + 2, at + 3);
            const __m256d where =
                _mm256_and_pd(_mm256_cmp_pd(index, lo, _CMP_GE_OQ), _mm256_cmp_pd(index, hi, _CMP_LT_OQ));
            o[b] = round_float(_mm256_add_pd(o[b], _mm256_blendv_pd(minus_zero, lane[l][b], where)));
        }
    }
#pragma GCC unroll 8
    for (int b = 0; b < Blocks; ++b) _mm_storeu_ps(out + j + 4 * b, _mm256_cvtpd_ps(o[b]));
}

// ---------------------------------------------------------------- the stages

constexpr int N = vuri_lanes_max_n;

// What each lane reads, from the reading plan: its taps (silent ones for a
// lane that reads nothing), its 16.16 position and step, and its lowpass.
struct t_lane_reads {
    std::array<const float*, L> taps;
    std::array<std::int32_t, L> p{}, step{};
    alignas(32) std::array<double, L> a, a1{}, decay, y{};  // lowpass coefficient, a - 1, fall, last output
    std::array<bool, L> reads{};
};

// Plans every lane's read and moves its reader on, as the one-fog reader
// does. A lane that reads nothing reads zeros through a lowpass that passes
// them (a = 1, a - 1 = 0, from 0): it delivers +0, as a silent reader does,
// and keeps its own lowpass.
t_lane_reads plan_reads(t_fog* const* fogs, int count, int n) {
    t_lane_reads r;
    for (int l = 0; l < L; ++l) {
        r.taps[l] = silent_taps;
        r.a[l] = 1.0;
        r.decay[l] = 1.0;
        if (l >= count) continue;
        t_reader* reader = &fogs[l]->reader;
        t_read_plan plan;
        if (vuri_plan_read(reader, 1, n, &plan)) {
            r.taps[l] = plan.samples + plan.b;
            r.p[l] = plan.p;
            r.step[l] = plan.step;
            r.a[l] = reader->lp_a;
            r.a1[l] = reader->lp_a1;
            r.decay[l] = reader->lp_decay;
            r.y[l] = reader->lp_y[0];
            r.reads[l] = true;
        }
        reader->pos_ms += reader->adv_ms;
    }
    return r;
}

// 1. The cubic of every lane over the whole vector; true when a result is -0
// or not finite.
[[gnu::target("avx2,fma")]] bool cubic(t_lane_reads& r, int halves, __m128 (&out)[2][N], int n) {
    bool special = false;
    for (int h = 0; h < halves; ++h)
        special |= cubic_half(r.taps.data() + H * h, r.p.data() + H * h, r.step.data() + H * h, zuv_sampfilt_tab,
                              out[h], n);
    return special;
}

// When every lowpass passes its sample (a = 1, a - 1 = +0, no fall, from a
// finite value), y = s - 0 y is s itself, unless s is -0 after a negative y
// (then +0) or not finite (then NaN from there on): without such samples the
// lowpass can be skipped, its last output being the last cubic.
bool lowpass_passes(const t_lane_reads& r, bool special, int n) {
    bool pass = !special && n > 0;
    for (int l = 0; l < L; ++l)
        pass = pass && r.a[l] == 1.0 && std::bit_cast<std::uint64_t>(r.a1[l]) == 0 && r.decay[l] == 1.0 &&
               std::isfinite(r.y[l]);
    return pass;
}

// 2. The lowpass, y = a s - (a - 1) y with a falling by its factor each
// sample, and the sample as the scratch vector would hold it (a float).
template <int Halves>
[[gnu::target("avx2,fma")]] inline void lowpass(t_lane_reads& r, const __m128 (&in)[2][N], __m256d (&out)[2][N],
                                                 int n) {
    const __m256d one = _mm256_set1_pd(1.0);
    __m256d a[Halves], b[Halves], y[Halves], d[Halves];
    for (int h = 0; h < Halves; ++h) {
        a[h] = _mm256_load_pd(r.a.data() + H * h);
        b[h] = _mm256_load_pd(r.a1.data() + H * h);
        y[h] = _mm256_load_pd(r.y.data() + H * h);
        d[h] = _mm256_load_pd(r.decay.data() + H * h);
    }
    for (int j = 0; j < n; ++j) {
#pragma GCC unroll 2
        for (int h = 0; h < Halves; ++h) {
            y[h] = _mm256_sub_pd(_mm256_mul_pd(a[h], _mm256_cvtps_pd(in[h][j])), _mm256_mul_pd(b[h], y[h]));
            a[h] = _mm256_mul_pd(a[h], d[h]);
            b[h] = _mm256_sub_pd(a[h], one);
            out[h][j] = round_float(y[h]);
        }
    }
    for (int h = 0; h < Halves; ++h) {
        _mm256_store_pd(r.a.data() + H * h, a[h]);
        _mm256_store_pd(r.a1.data() + H * h, b[h]);
        _mm256_store_pd(r.y.data() + H * h, y[h]);
    }
}

// 3. The envelope times the level times the sample, over runs of samples in
// which no lane changes segment. Waiting, middle and ended lanes run an
// oscillator that stays at 0.5 (y + 0.5 = 1, exact); waiting and ended ones
// keep their level. Passed: the samples are the cubic's (the lowpass passed
// them), else the lowpass's.
template <int Halves, bool Passed>
[[gnu::target("avx2,fma")]] inline void envelope(t_fog* const* fogs, int count,
                                                  const std::array<t_timeline, L>& timeline,
                                                  const __m128 (&cubics)[2][N], const __m256d (&samples)[2][N],
                                                  std::array<double, L>& level, __m256d (&q)[2][N], int n) {
    const __m256d half = _mm256_set1_pd(0.5);
    __m256d lv[Halves];
    for (int h = 0; h < Halves; ++h) lv[h] = _mm256_load_pd(level.data() + H * h);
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
        __m256d cv[Halves], u[Halves], v[Halves], d[Halves];
        for (int h = 0; h < Halves; ++h) {
            cv[h] = _mm256_load_pd(c.data() + H * h);
            u[h] = _mm256_load_pd(y1.data() + H * h);
            v[h] = _mm256_load_pd(y2.data() + H * h);
            d[h] = _mm256_load_pd(decay.data() + H * h);
        }
        for (int k = j; k < run_end; ++k) {
#pragma GCC unroll 2
            for (int h = 0; h < Halves; ++h) {
                const __m256d e = _mm256_sub_pd(_mm256_mul_pd(cv[h], u[h]), v[h]);
                v[h] = u[h], u[h] = e;
                lv[h] = _mm256_mul_pd(lv[h], d[h]);
                const __m256d s = Passed ? _mm256_cvtps_pd(cubics[h][k]) : samples[h][k];
                q[h][k] = _mm256_mul_pd(_mm256_mul_pd(lv[h], _mm256_add_pd(e, half)), s);
            }
        }
        j = run_end;
        for (int h = 0; h < Halves; ++h) {
            _mm256_store_pd(y1.data() + H * h, u[h]);
            _mm256_store_pd(y2.data() + H * h, v[h]);
        }
        for (int l = 0; l < count; ++l) {
            t_fog* f = fogs[l];
            if (segment[l] == attack) f->tex_y1 = y1[l], f->tex_y2 = y2[l];
            if (segment[l] == attenuation) f->atten_y1 = y1[l], f->atten_y2 = y2[l];
        }
    }
    for (int h = 0; h < Halves; ++h) _mm256_store_pd(level.data() + H * h, lv[h]);
}

// 4. Mixing, fog after fog as the walk would add them: each addition rounded
// to float. A lane adds only where its fog sounds: samples [from, to).
// Several chains of additions in flight: eight blocks of four samples for
// mono, four for two outputs, two for four, one for six and ten.
template <int Outputs>
[[gnu::target("avx2,fma")]] inline void mix(t_fog* const* fogs, int count, int halves,
                                             const std::array<t_timeline, L>& timeline, const __m256d (&q)[2][N],
                                             float* const* outs, int n) {
    std::array<int, L> from{}, to{};
    for (int l = 0; l < count; ++l) from[l] = timeline[l].end[0], to[l] = timeline[l].end[3];
    int j = 0;
    if constexpr (Outputs == 1) {
        for (; j + 32 <= n; j += 32) mix_mono(count, halves, q, from, to, outs[0], j);
    } else {
        constexpr int wide = Outputs >= 6 ? 1 : 8 / Outputs;
        for (; j + 4 * wide <= n; j += 4 * wide) mix_blocks<Outputs, wide>(fogs, count, halves, q, from, to, outs, j);
    }
    for (; j + 4 <= n; j += 4) mix_blocks<Outputs, 1>(fogs, count, halves, q, from, to, outs, j);
    constexpr auto entries = amp_entries<Outputs>();
    for (; j < n; ++j) {
        alignas(32) std::array<double, L> qj;
        _mm256_store_pd(qj.data(), q[0][j]);
        _mm256_store_pd(qj.data() + H, q[1][j]);
        for (int k = 0; k < Outputs; ++k) {
            float o = outs[k][j];
            for (int l = 0; l < count; ++l) {
                if (j < from[l] || j >= to[l]) continue;
                o = static_cast<float>(static_cast<double>(o) + (Outputs == 1 ? qj[l] : qj[l] * fogs[l]->amp[entries[k]]));
            }
            outs[k][j] = o;
        }
    }
}

template <int Halves>
[[gnu::target("avx2,fma")]] inline void shape(t_fog* const* fogs, int count, t_lane_reads& r, bool passes,
                                              const std::array<t_timeline, L>& timeline,
                                              const __m128 (&cubics)[2][N], __m256d (&samples)[2][N],
                                              std::array<double, L>& level, __m256d (&q)[2][N], int n) {
    if (passes) {
        for (int h = 0; h < Halves; ++h) _mm256_store_pd(r.y.data() + H * h, _mm256_cvtps_pd(cubics[h][n - 1]));
        envelope<Halves, true>(fogs, count, timeline, cubics, samples, level, q, n);
    } else {
        lowpass<Halves>(r, cubics, samples, n);
        envelope<Halves, false>(fogs, count, timeline, cubics, samples, level, q, n);
    }
}

// Stage after stage for up to eight fogs; the halves of four lanes that hold
// no fog are not computed.
template <int Outputs>
[[gnu::target("avx2,fma")]] void run_lanes(t_fog* const* fogs, int count, float* const* outs, int n, int* alive) {
    t_lane_reads r = plan_reads(fogs, count, n);

    std::array<t_timeline, L> timeline;
    alignas(32) std::array<double, L> level{};
    for (int l = 0; l < count; ++l) {
        timeline[l] = take_timeline(fogs[l], n);
        level[l] = fogs[l]->level;
    }
    for (int l = count; l < L; ++l) timeline[l].end = {n, n, n, n};

    const int halves = count > H ? 2 : 1;
    alignas(32) __m128 cubics[2][N];
    alignas(32) __m256d samples[2][N];
    alignas(32) __m256d q[2][N];  // envelope times level times sample
    const bool passes = lowpass_passes(r, cubic(r, halves, cubics, n), n);
    if (halves == 2)
        shape<2>(fogs, count, r, passes, timeline, cubics, samples, level, q, n);
    else
        shape<1>(fogs, count, r, passes, timeline, cubics, samples, level, q, n);

    for (int l = 0; l < count; ++l) {
        t_fog* f = fogs[l];
        f->level = level[l];
        if (r.reads[l]) {
            f->reader.lp_a = r.a[l];
            f->reader.lp_a1 = r.a1[l];
            f->reader.lp_y[0] = r.y[l];
        }
        alive[l] = f->n_atten > 0 || f->n_mid > 0 || f->n_tex > 0;
    }
    mix<Outputs>(fogs, count, halves, timeline, q, outs, n);
}

}  // namespace

template <int Outputs>
void vuri_run_lanes(t_fog* const* fogs, int count, float* const* outs, int n, int* alive) {
    run_lanes<Outputs>(fogs, count, outs, n, alive);
}

template void vuri_run_lanes<1>(t_fog* const*, int, float* const*, int, int*);
template void vuri_run_lanes<2>(t_fog* const*, int, float* const*, int, int*);
template void vuri_run_lanes<4>(t_fog* const*, int, float* const*, int, int*);
template void vuri_run_lanes<6>(t_fog* const*, int, float* const*, int, int*);
template void vuri_run_lanes<10>(t_fog* const*, int, float* const*, int, int*);

#endif  // __x86_64__
