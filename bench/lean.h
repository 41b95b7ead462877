// The lean reference: 100 grains, each sample a 4-tap cubic with three fused
// multiply-adds in float, the double lowpass, the decay multiply, the cosine
// recurrence and one multiply-add into each output. Grains read the source
// directly and restart every 100 ms. Versions of one vector: the plain loop,
// the same with a scratch vector between reading and shaping, and grains in
// lanes, added lane after lane into each output sample with the plain loop's
// rounding, so that every output bit is the plain loop's: eight grains in
// AVX2, sixteen as two groups of eight in AVX2 interleaved (four chains of
// the lowpass and envelope in flight instead of two), and sixteen in
// AVX-512 where the processor has it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "load.h"
#include "render/reader.h"

namespace edor_bench {

inline constexpr int lean_max_outputs = 10;

struct grain {
    std::int32_t base;  // frame
    std::int32_t p;     // 16.16 frames past base
    std::int32_t step;
    int age;            // samples
    double a, a1, lp_decay, y;
    double level, decay;
    double c, y1, y2;
    std::array<double, lean_max_outputs> amp;
};

struct lean_load {
    int outputs;
    double lowpass;  // the lowpass coefficient: 1 passes every sample
    std::vector<float> source;
    std::vector<grain> grains;
    std::vector<std::vector<float>> out;
    std::vector<float> scratch = std::vector<float>(vs);

    lean_load(int outputs_, double lowpass_) : outputs(outputs_), lowpass(lowpass_) {
        const int frames = 4 * sr;
        source.resize(frames);
        std::uint32_t seed = 1;
        for (int f = 0; f < frames; ++f) {
            seed = seed * 1664525u + 1013904223u;
            source[f] = float(0.5 * std::sin(2.0 * 3.141592653589793 * 220.0 * f / sr) +
                              0.1 * (double(seed >> 8) / double(1 << 24) - 0.5));
        }
        out.assign(outputs, std::vector<float>(vs));
        for (int g = 0; g < 100; ++g) {
            grain gr{};
            gr.age = g * 44;
            restart(gr, g * 1300);
            grains.push_back(gr);
        }
    }

    void restart(grain& g, int base) const {
        const double w = 3.141592653589793 / (0.025 * sr);
        g.base = base;
        g.p = 0;
        g.step = std::int32_t(0.75 * 65536.0);
        g.a = lowpass;
        g.a1 = lowpass - 1.0;
        g.lp_decay = 1.0;
        g.y = 0.0;
        g.level = 0.005;
        g.decay = std::exp(-3.141592653589793 * 20.0 / sr);
        g.c = 2.0 * std::cos(w);
        g.y1 = 0.5 * std::cos(3.141592653589793 - w);
        g.y2 = 0.5 * std::cos(3.141592653589793 - 2.0 * w);
        for (int k = 0; k < lean_max_outputs; ++k) g.amp[k] = 0.05 + 0.1 * ((base / 7 + k * 3) % 10);
    }

    // Moves every grain on by one vector, restarting those 100 ms old.
    void advance() {
        for (grain& g : grains) {
            g.base += g.p >> 16;
            g.p &= 0xffff;
            g.age += vs;
            if (g.age >= sr / 10) {
                g.age = 0;
                restart(g, (g.base + 7919) % (3 * sr));
            }
        }
    }

    void clear_outputs() {
        for (auto& o : out)
            for (float& x : o) x = 0.0f;
    }
};

// What a grain adds to sample j, v before the gain of each output.
template <int Outputs>
inline void lean_add(lean_load& l, const grain& g, int j, double v) {
    if constexpr (Outputs == 1) {
        l.out[0][j] = float(l.out[0][j] + v);
    } else {
        for (int k = 0; k < Outputs; ++k) l.out[k][j] = float(l.out[k][j] + v * g.amp[k]);
    }
}

// The source at 16.16 position p through the four-tap table, in the plain
// loop's order of roundings.
__attribute__((always_inline)) inline float lean_cubic(const float* tab, const float* src, std::int32_t p) {
    const float* x = src + (p >> 16);
    const float* w = tab + 4 * ((p >> 8) & 255);
    float s = w[1] * x[1];
    s = std::fma(w[0], x[0], s);
    s = std::fma(w[2], x[2], s);
    return std::fma(w[3], x[3], s);
}

template <int Outputs>
__attribute__((target_clones("fma", "default"))) inline void lean_vector_of(lean_load& l) {
    const float* tab = zuv_sampfilt_tab;
    for (grain& g : l.grains) {
        const float* src = l.source.data() + g.base;
        std::int32_t p = g.p;
        double a = g.a, a1 = g.a1, ylp = g.y, level = g.level, y1 = g.y1, y2 = g.y2;
        for (int j = 0; j < vs; ++j, p += g.step) {
            const float s = lean_cubic(tab, src, p);
            ylp = a * s - a1 * ylp;
            a = a * g.lp_decay;
            a1 = a - 1.0;
            const double y = g.c * y1 - y2;
            y2 = y1;
            y1 = y;
            level = level * g.decay;
            lean_add<Outputs>(l, g, j, level * (y + 0.5) * double(float(ylp)));
        }
        g.p = p;
        g.a = a, g.a1 = a1, g.y = ylp, g.level = level, g.y1 = y1, g.y2 = y2;
    }
}

// The same with the sample going through a scratch vector between reading and shaping.
template <int Outputs>
__attribute__((target_clones("fma", "default"))) inline void lean_vector_scratch_of(lean_load& l) {
    const float* tab = zuv_sampfilt_tab;
    float* tmp = l.scratch.data();
    for (grain& g : l.grains) {
        const float* src = l.source.data() + g.base;
        std::int32_t p = g.p;
        double a = g.a, a1 = g.a1, ylp = g.y;
        for (int j = 0; j < vs; ++j, p += g.step) {
            const float s = lean_cubic(tab, src, p);
            ylp = a * s - a1 * ylp;
            a = a * g.lp_decay;
            a1 = a - 1.0;
            tmp[j] = float(ylp);
        }
        g.p = p;
        g.a = a, g.a1 = a1, g.y = ylp;
        double level = g.level, y1 = g.y1, y2 = g.y2;
        for (int j = 0; j < vs; ++j) {
            const double y = g.c * y1 - y2;
            y2 = y1;
            y1 = y;
            level = level * g.decay;
            lean_add<Outputs>(l, g, j, level * (y + 0.5) * tmp[j]);
        }
        g.level = level, g.y1 = y1, g.y2 = y2;
    }
}

// Mono or ten outputs: the two counts the lean loops are for.
inline void lean_vector(lean_load& l) { l.outputs == 1 ? lean_vector_of<1>(l) : lean_vector_of<10>(l); }
inline void lean_vector_scratch(lean_load& l) {
    l.outputs == 1 ? lean_vector_scratch_of<1>(l) : lean_vector_scratch_of<10>(l);
}

#if defined(__x86_64__)

inline bool lean_lanes_run() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

inline bool lean_avx512_run() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

namespace lanes {

constexpr int H = 4;  // a set of four lanes: one vector of doubles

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

[[gnu::target("avx2,fma")]] inline __m256d round_float(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }

template <bool Round>
[[gnu::target("avx2,fma")]] inline __m256d maybe_round(__m256d v) {
    if constexpr (Round) return round_float(v);
    else return v;
}

// Mixing: per block of four samples, the lanes turned into four samples each
// and added in grain order, each sum rounded to float (Round), or not: the
// same additions without the conversions that exact mixing needs, to measure
// what those cost.
template <bool Round = true, int Q = 2>
[[gnu::target("avx2,fma")]] inline void mix(lean_load& l, grain* const* g, int count, const __m256d (&q)[Q][vs]) {
    const int halves = (count + H - 1) / H;
    // Mixing: per block of four samples, the lanes turned into four samples
    // each and added in grain order, each sum rounded to float.
    if (l.outputs == 1) {
        float* out = l.out[0].data();
        // Eight blocks of four samples at a time: eight chains of additions in flight.
        for (int b0 = 0; b0 < vs / 4; b0 += 8) {
            __m256d lane[H * Q][8];
            for (int b = 0; b < 8; ++b)
                for (int h = 0; h < halves; ++h) {
                    const int at = 4 * (b0 + b);
                    __m256d r0 = q[h][at], r1 = q[h][at + 1], r2 = q[h][at + 2], r3 = q[h][at + 3];
                    transpose(r0, r1, r2, r3);
                    lane[H * h][b] = r0, lane[H * h + 1][b] = r1, lane[H * h + 2][b] = r2, lane[H * h + 3][b] = r3;
                }
            __m256d o[8];
#pragma GCC unroll 8
            for (int b = 0; b < 8; ++b) o[b] = _mm256_cvtps_pd(_mm_loadu_ps(out + 4 * (b0 + b)));
            for (int i = 0; i < count; ++i)
#pragma GCC unroll 8
                for (int b = 0; b < 8; ++b) o[b] = maybe_round<Round>(_mm256_add_pd(o[b], lane[i][b]));
#pragma GCC unroll 8
            for (int b = 0; b < 8; ++b) _mm_storeu_ps(out + 4 * (b0 + b), _mm256_cvtpd_ps(o[b]));
        }
    } else {
        for (int b = 0; b < vs / 4; ++b) {
            __m256d lane[H * Q];
            for (int h = 0; h < halves; ++h) {
                lane[H * h] = q[h][4 * b], lane[H * h + 1] = q[h][4 * b + 1];
                lane[H * h + 2] = q[h][4 * b + 2], lane[H * h + 3] = q[h][4 * b + 3];
                transpose(lane[H * h], lane[H * h + 1], lane[H * h + 2], lane[H * h + 3]);
            }
            __m256d o[lean_max_outputs];
#pragma GCC unroll 10
            for (int k = 0; k < lean_max_outputs; ++k) o[k] = _mm256_cvtps_pd(_mm_loadu_ps(l.out[k].data() + 4 * b));
            for (int i = 0; i < count; ++i) {
                const double* amp = g[i]->amp.data();
#pragma GCC unroll 10
                for (int k = 0; k < lean_max_outputs; ++k)
                    o[k] = maybe_round<Round>(_mm256_add_pd(o[k], _mm256_mul_pd(lane[i], _mm256_broadcast_sd(amp + k))));
            }
#pragma GCC unroll 10
            for (int k = 0; k < lean_max_outputs; ++k) _mm_storeu_ps(l.out[k].data() + 4 * b, _mm256_cvtpd_ps(o[k]));
        }
    }
}

// The lanes' state as loaded from their grains (silent lanes after them).
template <int Lanes>
struct lane_state {
    alignas(32) std::array<double, Lanes> a, a1, d, y, level, decay, c, y1, y2;
    std::array<const float*, Lanes> src;
    std::array<std::int32_t, Lanes> p{}, step{};

    lane_state(lean_load& l, grain* const* g, int count) {
        alignas(16) static const float silent[8] = {};
        for (int i = 0; i < Lanes; ++i) {
            if (i < count) {
                const grain& gr = *g[i];
                src[i] = l.source.data() + gr.base, p[i] = gr.p, step[i] = gr.step;
                a[i] = gr.a, a1[i] = gr.a1, d[i] = gr.lp_decay, y[i] = gr.y;
                level[i] = gr.level, decay[i] = gr.decay, c[i] = gr.c, y1[i] = gr.y1, y2[i] = gr.y2;
            } else {
                src[i] = silent, a[i] = 1.0, a1[i] = 0.0, d[i] = 1.0, y[i] = 0.0;
                level[i] = 0.0, decay[i] = 1.0, c[i] = 2.0, y1[i] = 0.5, y2[i] = 0.5;
            }
        }
    }
};

// Whether the lowpass passes every sample: a = 1, a - 1 = +0, no fall, from 0,
// and (in this source) never a -0 or non-finite sample.
template <std::size_t Lanes>
bool lowpass_passes(const std::array<double, Lanes>& a, const std::array<double, Lanes>& a1,
                    const std::array<double, Lanes>& d) {
    bool pass = true;
    for (std::size_t i = 0; i < Lanes; ++i)
        pass = pass && a[i] == 1.0 && a1[i] == 0.0 && !std::signbit(a1[i]) && d[i] == 1.0;
    return pass;
}

// The state that moves, back into the grains.
template <std::size_t Lanes>
void store_lanes(grain* const* g, int count, const std::array<std::int32_t, Lanes>& p,
                 const std::array<double, Lanes>& a, const std::array<double, Lanes>& a1,
                 const std::array<double, Lanes>& y, const std::array<double, Lanes>& level,
                 const std::array<double, Lanes>& y1, const std::array<double, Lanes>& y2) {
    for (int i = 0; i < count; ++i) {
        grain& gr = *g[i];
        gr.p = p[i], gr.a = a[i], gr.a1 = a1[i], gr.y = y[i];
        gr.level = level[i], gr.y1 = y1[i], gr.y2 = y2[i];
    }
}

// Up to 4 Q grains as Q sets of four lanes: the cubic, then the lowpass and
// the envelope of all sets together (Q chains in flight), then the mixing,
// lane after lane. Q = 2: eight grains; Q = 4: sixteen, as two groups of
// eight interleaved.
template <int Q>
[[gnu::target("avx2,fma")]] inline void group(lean_load& l, grain* const* g, int count) {
    constexpr int Lanes = H * Q;
    const float* tab = zuv_sampfilt_tab;
    alignas(32) __m256d q[Q][vs];
    // Plain arrays copied from the record: on the record's own members the
    // compiler keeps the chains below in memory.
    const lane_state<Lanes> in(l, g, count);
    alignas(32) std::array<double, Lanes> a = in.a, a1 = in.a1, d = in.d, y = in.y, level = in.level,
                                          decay = in.decay, c = in.c, y1 = in.y1, y2 = in.y2;
    const std::array<const float*, Lanes> src = in.src;
    std::array<std::int32_t, Lanes> p = in.p, step = in.step;
    // The cubic in float.
    alignas(16) __m128 cubic[Q][vs];
    for (int h = 0; h < Q; ++h) {
        const float *s0 = src[H * h], *s1 = src[H * h + 1], *s2 = src[H * h + 2], *s3 = src[H * h + 3];
        std::int32_t p0 = p[H * h], p1 = p[H * h + 1], p2 = p[H * h + 2], p3 = p[H * h + 3];
        const std::int32_t t0 = step[H * h], t1 = step[H * h + 1], t2 = step[H * h + 2], t3 = step[H * h + 3];
        for (int j = 0; j < vs; ++j) {
            __m128 w0 = _mm_loadu_ps(tab + 4 * ((p0 >> 8) & 255));
            __m128 w1 = _mm_loadu_ps(tab + 4 * ((p1 >> 8) & 255));
            __m128 w2 = _mm_loadu_ps(tab + 4 * ((p2 >> 8) & 255));
            __m128 w3 = _mm_loadu_ps(tab + 4 * ((p3 >> 8) & 255));
            __m128 x0 = _mm_loadu_ps(s0 + (p0 >> 16));
            __m128 x1 = _mm_loadu_ps(s1 + (p1 >> 16));
            __m128 x2 = _mm_loadu_ps(s2 + (p2 >> 16));
            __m128 x3 = _mm_loadu_ps(s3 + (p3 >> 16));
            p0 += t0, p1 += t1, p2 += t2, p3 += t3;
            _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
            _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
            __m128 s = _mm_mul_ps(w1, x1);
            s = _mm_fmadd_ps(w0, x0, s);
            s = _mm_fmadd_ps(w2, x2, s);
            cubic[h][j] = _mm_fmadd_ps(w3, x3, s);
        }
        p[H * h] = p0, p[H * h + 1] = p1, p[H * h + 2] = p2, p[H * h + 3] = p3;
    }
    // The lowpass, skipped where it passes every sample: a = 1, a - 1 = +0,
    // no fall, from 0, and (in this source) never a -0 or non-finite sample.
    const bool pass = lowpass_passes(a, a1, d);
    alignas(32) __m256d sample[Q][vs];
    const __m256d one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
    __m256d va[Q], va1[Q], vy[Q], vd[Q];
    for (int h = 0; h < Q; ++h) {
        va[h] = _mm256_load_pd(a.data() + H * h), va1[h] = _mm256_load_pd(a1.data() + H * h);
        vy[h] = _mm256_load_pd(y.data() + H * h), vd[h] = _mm256_load_pd(d.data() + H * h);
    }
    if (pass) {
        for (int h = 0; h < Q; ++h) vy[h] = _mm256_cvtps_pd(cubic[h][vs - 1]);
    } else {
        for (int j = 0; j < vs; ++j)
#pragma GCC unroll 4
            for (int h = 0; h < Q; ++h) {
                vy[h] = _mm256_sub_pd(_mm256_mul_pd(va[h], _mm256_cvtps_pd(cubic[h][j])), _mm256_mul_pd(va1[h], vy[h]));
                va[h] = _mm256_mul_pd(va[h], vd[h]);
                va1[h] = _mm256_sub_pd(va[h], one);
                sample[h][j] = round_float(vy[h]);
            }
    }
    // The envelope and level.
    __m256d vc[Q], u[Q], v[Q], vl[Q], vdecay[Q];
    for (int h = 0; h < Q; ++h) {
        vc[h] = _mm256_load_pd(c.data() + H * h), u[h] = _mm256_load_pd(y1.data() + H * h);
        v[h] = _mm256_load_pd(y2.data() + H * h), vl[h] = _mm256_load_pd(level.data() + H * h);
        vdecay[h] = _mm256_load_pd(decay.data() + H * h);
    }
    for (int j = 0; j < vs; ++j)
#pragma GCC unroll 4
        for (int h = 0; h < Q; ++h) {
            const __m256d e = _mm256_sub_pd(_mm256_mul_pd(vc[h], u[h]), v[h]);
            v[h] = u[h], u[h] = e;
            vl[h] = _mm256_mul_pd(vl[h], vdecay[h]);
            const __m256d s = pass ? _mm256_cvtps_pd(cubic[h][j]) : sample[h][j];
            q[h][j] = _mm256_mul_pd(_mm256_mul_pd(vl[h], _mm256_add_pd(e, half)), s);
        }
    for (int h = 0; h < Q; ++h) {
        _mm256_store_pd(a.data() + H * h, va[h]), _mm256_store_pd(a1.data() + H * h, va1[h]);
        _mm256_store_pd(y.data() + H * h, vy[h]), _mm256_store_pd(y1.data() + H * h, u[h]);
        _mm256_store_pd(y2.data() + H * h, v[h]), _mm256_store_pd(level.data() + H * h, vl[h]);
    }
    store_lanes(g, count, p, a, a1, y, level, y1, y2);
    mix<true, Q>(l, g, count, q);
}

// Rows of four floats from four lanes, lane i + 4 s in slot s.
[[gnu::target("avx512f")]] inline __m512 rows512(const float* r0, const float* r1, const float* r2, const float* r3) {
    __m512 v = _mm512_castps128_ps512(_mm_loadu_ps(r0));
    v = _mm512_insertf32x4(v, _mm_loadu_ps(r1), 1);
    v = _mm512_insertf32x4(v, _mm_loadu_ps(r2), 2);
    return _mm512_insertf32x4(v, _mm_loadu_ps(r3), 3);
}

// Four rows turned into four columns in each slot of four lanes.
[[gnu::target("avx512f")]] inline void transpose512(__m512& r0, __m512& r1, __m512& r2, __m512& r3) {
    const __m512d t0 = _mm512_castps_pd(_mm512_unpacklo_ps(r0, r1));
    const __m512d t1 = _mm512_castps_pd(_mm512_unpackhi_ps(r0, r1));
    const __m512d t2 = _mm512_castps_pd(_mm512_unpacklo_ps(r2, r3));
    const __m512d t3 = _mm512_castps_pd(_mm512_unpackhi_ps(r2, r3));
    r0 = _mm512_castpd_ps(_mm512_unpacklo_pd(t0, t2));
    r1 = _mm512_castpd_ps(_mm512_unpackhi_pd(t0, t2));
    r2 = _mm512_castpd_ps(_mm512_unpacklo_pd(t1, t3));
    r3 = _mm512_castpd_ps(_mm512_unpackhi_pd(t1, t3));
}

// Lanes 8 k to 8 k + 7 widened to doubles.
[[gnu::target("avx512f")]] inline __m512d widen_half512(__m512 v, int k) {
    return _mm512_cvtps_pd(k == 0 ? _mm512_castps512_ps256(v)
                                  : _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
}

// Sixteen grains in AVX-512: the cubic of all sixteen in one vector of
// floats, the lowpass and the envelope as two vectors of eight doubles (two
// chains in flight), then the same mixing.
[[gnu::target("avx512f,avx2,fma")]] inline void group_avx512(lean_load& l, grain* const* g, int count) {
    constexpr int Q = 4, Lanes = 16;
    const float* tab = zuv_sampfilt_tab;
    const lane_state<Lanes> in(l, g, count);
    alignas(64) std::array<double, Lanes> a = in.a, a1 = in.a1, d = in.d, y = in.y, level = in.level,
                                          decay = in.decay, c = in.c, y1 = in.y1, y2 = in.y2;
    const std::array<const float*, Lanes> src = in.src;
    std::array<std::int32_t, Lanes> p = in.p, step = in.step;
    alignas(64) __m512 cubic[vs];
    {
        std::int32_t at[Lanes];
        for (int i = 0; i < Lanes; ++i) at[i] = p[i];
        for (int j = 0; j < vs; ++j) {
            const float* w[Lanes];
            const float* x[Lanes];
#pragma GCC unroll 16
            for (int i = 0; i < Lanes; ++i) w[i] = tab + 4 * ((at[i] >> 8) & 255), x[i] = src[i] + (at[i] >> 16);
            __m512 w0 = rows512(w[0], w[4], w[8], w[12]), w1 = rows512(w[1], w[5], w[9], w[13]);
            __m512 w2 = rows512(w[2], w[6], w[10], w[14]), w3 = rows512(w[3], w[7], w[11], w[15]);
            __m512 x0 = rows512(x[0], x[4], x[8], x[12]), x1 = rows512(x[1], x[5], x[9], x[13]);
            __m512 x2 = rows512(x[2], x[6], x[10], x[14]), x3 = rows512(x[3], x[7], x[11], x[15]);
#pragma GCC unroll 16
            for (int i = 0; i < Lanes; ++i) at[i] += step[i];
            transpose512(w0, w1, w2, w3);
            transpose512(x0, x1, x2, x3);
            __m512 s = _mm512_mul_ps(w1, x1);
            s = _mm512_fmadd_ps(w0, x0, s);
            s = _mm512_fmadd_ps(w2, x2, s);
            cubic[j] = _mm512_fmadd_ps(w3, x3, s);
        }
        for (int i = 0; i < Lanes; ++i) p[i] = at[i];
    }
    const bool pass = lowpass_passes(a, a1, d);
    const __m512d one = _mm512_set1_pd(1.0), half = _mm512_set1_pd(0.5);
    __m512d va[2], va1[2], vy[2], vd[2], vc[2], u[2], v[2], vl[2], vdecay[2];
    for (int k = 0; k < 2; ++k) {
        va[k] = _mm512_load_pd(a.data() + 8 * k), va1[k] = _mm512_load_pd(a1.data() + 8 * k);
        vy[k] = _mm512_load_pd(y.data() + 8 * k), vd[k] = _mm512_load_pd(d.data() + 8 * k);
        vc[k] = _mm512_load_pd(c.data() + 8 * k), u[k] = _mm512_load_pd(y1.data() + 8 * k);
        v[k] = _mm512_load_pd(y2.data() + 8 * k), vl[k] = _mm512_load_pd(level.data() + 8 * k);
        vdecay[k] = _mm512_load_pd(decay.data() + 8 * k);
    }
    alignas(64) __m512d q8[2][vs];
    for (int j = 0; j < vs; ++j)
#pragma GCC unroll 2
        for (int k = 0; k < 2; ++k) {
            __m512d s = widen_half512(cubic[j], k);
            if (!pass) {
                vy[k] = _mm512_sub_pd(_mm512_mul_pd(va[k], s), _mm512_mul_pd(va1[k], vy[k]));
                va[k] = _mm512_mul_pd(va[k], vd[k]);
                va1[k] = _mm512_sub_pd(va[k], one);
                s = _mm512_cvtps_pd(_mm512_cvtpd_ps(vy[k]));
            }
            const __m512d e = _mm512_sub_pd(_mm512_mul_pd(vc[k], u[k]), v[k]);
            v[k] = u[k], u[k] = e;
            vl[k] = _mm512_mul_pd(vl[k], vdecay[k]);
            q8[k][j] = _mm512_mul_pd(_mm512_mul_pd(vl[k], _mm512_add_pd(e, half)), s);
        }
    if (pass)
        for (int k = 0; k < 2; ++k) vy[k] = widen_half512(cubic[vs - 1], k);
    for (int k = 0; k < 2; ++k) {
        _mm512_store_pd(a.data() + 8 * k, va[k]), _mm512_store_pd(a1.data() + 8 * k, va1[k]);
        _mm512_store_pd(y.data() + 8 * k, vy[k]), _mm512_store_pd(y1.data() + 8 * k, u[k]);
        _mm512_store_pd(y2.data() + 8 * k, v[k]), _mm512_store_pd(level.data() + 8 * k, vl[k]);
    }
    store_lanes(g, count, p, a, a1, y, level, y1, y2);
    // The mixing takes sets of four lanes.
    alignas(32) __m256d q[Q][vs];
    for (int j = 0; j < vs; ++j)
        for (int k = 0; k < 2; ++k) {
            q[2 * k][j] = _mm512_castpd512_pd256(q8[k][j]);
            q[2 * k + 1][j] = _mm512_extractf64x4_pd(q8[k][j], 1);
        }
    mix<true, Q>(l, g, count, q);
}

}  // namespace lanes

// Groups of Lanes grains (8 or 16) through Group; a last one of at most eight
// goes through eight lanes, so that every version computes as many lanes.
template <int Lanes, void (*Group)(lean_load&, grain* const*, int)>
inline void lean_vector_in(lean_load& l) {
    for (std::size_t at = 0; at < l.grains.size();) {
        grain* g[Lanes];
        const int count = int(std::min<std::size_t>(Lanes, l.grains.size() - at));
        for (int i = 0; i < count; ++i) g[i] = &l.grains[at + i];
        if (Lanes > 8 && count <= 8) lanes::group<2>(l, g, count);
        else Group(l, g, count);
        at += std::size_t(count);
    }
}
inline void lean_vector_lanes(lean_load& l) { lean_vector_in<8, lanes::group<2>>(l); }
inline void lean_vector_lanes16(lean_load& l) { lean_vector_in<16, lanes::group<4>>(l); }
inline void lean_vector_avx512(lean_load& l) { lean_vector_in<16, lanes::group_avx512>(l); }

// The mixing stage alone for every group of the load, from products that do
// not change: with the rounding exact mixing needs, or without.
template <bool Round>
[[gnu::target("avx2,fma")]] inline void lean_mixing(lean_load& l) {
    alignas(32) static double products[2][vs][4];
    static const bool filled = [] {
        for (int h = 0; h < 2; ++h)
            for (int j = 0; j < vs; ++j)
                for (int i = 0; i < 4; ++i) products[h][j][i] = 1e-4 * (j + 1) * (i - 1.5) * (h + 1);
        return true;
    }();
    (void)filled;
    const auto& q = reinterpret_cast<const __m256d(&)[2][vs]>(products);
    for (std::size_t at = 0; at < l.grains.size(); at += 8) {
        grain* g[8];
        const int count = int(std::min<std::size_t>(8, l.grains.size() - at));
        for (int i = 0; i < count; ++i) g[i] = &l.grains[at + i];
        lanes::mix<Round>(l, g, count, q);
    }
}

#else

inline bool lean_lanes_run() { return false; }
inline bool lean_avx512_run() { return false; }
template <bool Round>
inline void lean_mixing(lean_load&) {}
inline void lean_vector_lanes(lean_load& l) { lean_vector(l); }
inline void lean_vector_lanes16(lean_load& l) { lean_vector(l); }
inline void lean_vector_avx512(lean_load& l) { lean_vector(l); }

#endif  // __x86_64__

// Whether a lane version gives every bit of the plain loop over a few seconds
// of vectors.
inline bool lean_lanes_exact(void (*lanes_vector)(lean_load&), int outputs, double lowpass) {
    lean_load plain(outputs, lowpass), in_lanes(outputs, lowpass);
    for (int v = 0; v < 4 * sr / vs; ++v) {
        plain.clear_outputs();
        in_lanes.clear_outputs();
        lean_vector(plain);
        lanes_vector(in_lanes);
        for (int k = 0; k < outputs; ++k)
            if (std::memcmp(plain.out[k].data(), in_lanes.out[k].data(), sizeof(float) * vs) != 0) return false;
        plain.advance();
        in_lanes.advance();
    }
    return true;
}

}  // namespace edor_bench
