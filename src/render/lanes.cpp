#include "render/lanes.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "render/reader.h"

namespace {

constexpr int L = vuri_lanes;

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

// A lane mask of all bits set.
const double all_ones = std::bit_cast<double>(~std::uint64_t{0});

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

template <int Outputs>
[[gnu::target("avx2,fma")]] void run_lanes(t_fog* const* fogs, int count, float* const* outs, int n, int* alive) {
    // Reading: where each lane's taps start and move; a silent lane reads zeros
    // and keeps its lowpass.
    alignas(32) std::array<double, L> a{}, a1{}, lp_decay{}, lp_y{}, sounding{};
    std::array<bool, L> reads{};
    std::array<const float*, L> taps;
    std::array<std::int32_t, L> p{}, step{};
    for (int l = 0; l < L; ++l) {
        taps[l] = silent_taps;
        a[l] = 1.0;
        lp_decay[l] = 1.0;
        if (l >= count) continue;
        t_reader* r = &fogs[l]->reader;
        t_read_plan plan;
        if (vuri_plan_read(r, 1, n, &plan)) {
            taps[l] = plan.samples + plan.b;
            p[l] = plan.p;
            step[l] = plan.step;
            a[l] = r->lp_a;
            a1[l] = r->lp_a1;
            lp_decay[l] = r->lp_decay;
            lp_y[l] = r->lp_y[0];
            sounding[l] = all_ones;
            reads[l] = true;
        }
        r->pos_ms += r->adv_ms;
    }

    alignas(32) std::array<t_timeline, L> timeline;
    alignas(32) std::array<double, L> level{};
    for (int l = 0; l < count; ++l) {
        timeline[l] = take_timeline(fogs[l], n);
        level[l] = fogs[l]->level;
    }
    for (int l = count; l < L; ++l) timeline[l].end = {n, n, n, n};

    const float* tab = zuv_sampfilt_tab;
    __m256d va = _mm256_load_pd(a.data());
    __m256d va1 = _mm256_load_pd(a1.data());
    const __m256d vlp_decay = _mm256_load_pd(lp_decay.data());
    __m256d vy = _mm256_load_pd(lp_y.data());
    const __m256d vsounding = _mm256_load_pd(sounding.data());
    __m256d vlevel = _mm256_load_pd(level.data());
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d minus_zero = _mm256_set1_pd(-0.0);

    // Envelope-and-level times sample, per sample and lane.
    alignas(32) __m256d q[vuri_lanes_max_n];

    for (int j = 0; j < n;) {
        // A run of samples in which no lane changes segment. Waiting, middle and
        // ended lanes run an oscillator that stays at 0.5 (y + 0.5 = 1, exact).
        alignas(32) std::array<double, L> c, y1, y2, decay, active;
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
            active[l] = sounds ? all_ones : 0.0;
        }
        const __m256d vc = _mm256_load_pd(c.data());
        __m256d vy1 = _mm256_load_pd(y1.data());
        __m256d vy2 = _mm256_load_pd(y2.data());
        const __m256d vdecay = _mm256_load_pd(decay.data());
        const __m256d vactive = _mm256_load_pd(active.data());

        for (; j < run_end; ++j) {
            // Reader: the cubic in float with fused multiply-adds, then the lowpass.
            __m128 w0 = _mm_loadu_ps(tab + 4 * ((p[0] >> 8) & 255));
            __m128 w1 = _mm_loadu_ps(tab + 4 * ((p[1] >> 8) & 255));
            __m128 w2 = _mm_loadu_ps(tab + 4 * ((p[2] >> 8) & 255));
            __m128 w3 = _mm_loadu_ps(tab + 4 * ((p[3] >> 8) & 255));
            __m128 x0 = _mm_loadu_ps(taps[0] + (p[0] >> 16));
            __m128 x1 = _mm_loadu_ps(taps[1] + (p[1] >> 16));
            __m128 x2 = _mm_loadu_ps(taps[2] + (p[2] >> 16));
            __m128 x3 = _mm_loadu_ps(taps[3] + (p[3] >> 16));
            for (int l = 0; l < L; ++l) p[l] += step[l];
            _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
            _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
            __m128 s = _mm_mul_ps(w1, x1);
            s = _mm_fmadd_ps(w0, x0, s);
            s = _mm_fmadd_ps(w2, x2, s);
            s = _mm_fmadd_ps(w3, x3, s);
            vy = _mm256_sub_pd(_mm256_mul_pd(va, _mm256_cvtps_pd(s)), _mm256_mul_pd(va1, vy));
            va = _mm256_mul_pd(va, vlp_decay);
            va1 = _mm256_sub_pd(va, one);
            const __m256d sample = _mm256_and_pd(round_float(vy), vsounding);

            // Envelope.
            const __m256d y = _mm256_sub_pd(_mm256_mul_pd(vc, vy1), vy2);
            vy2 = vy1;
            vy1 = y;
            vlevel = _mm256_mul_pd(vlevel, vdecay);
            const __m256d e = _mm256_mul_pd(vlevel, _mm256_add_pd(y, half));
            q[j] = _mm256_blendv_pd(minus_zero, _mm256_mul_pd(e, sample), vactive);
        }

        _mm256_store_pd(y1.data(), vy1);
        _mm256_store_pd(y2.data(), vy2);
        for (int l = 0; l < count; ++l) {
            t_fog* f = fogs[l];
            if (segment[l] == attack) f->tex_y1 = y1[l], f->tex_y2 = y2[l];
            if (segment[l] == attenuation) f->atten_y1 = y1[l], f->atten_y2 = y2[l];
        }
    }

    _mm256_store_pd(level.data(), vlevel);
    _mm256_store_pd(a.data(), va);
    _mm256_store_pd(a1.data(), va1);
    _mm256_store_pd(lp_y.data(), vy);
    for (int l = 0; l < count; ++l) {
        t_fog* f = fogs[l];
        f->level = level[l];
        if (reads[l]) {
            f->reader.lp_a = a[l];
            f->reader.lp_a1 = a1[l];
            f->reader.lp_y[0] = lp_y[l];
        }
        alive[l] = f->n_atten > 0 || f->n_mid > 0 || f->n_tex > 0;
    }

    // Mixing, fog after fog as the walk would add them: each addition rounded
    // to float. A lane adds only where its fog sounds: [from, to).
    constexpr auto entries = amp_entries<Outputs>();
    std::array<int, L> from{}, to{};
    for (int l = 0; l < count; ++l) from[l] = timeline[l].end[0], to[l] = timeline[l].end[3];
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        __m256d lane[L] = {q[j], q[j + 1], q[j + 2], q[j + 3]};
        transpose(lane[0], lane[1], lane[2], lane[3]);
        // Per lane: 0 adds nothing here, 1 adds every sample, 2 only some.
        std::array<int, L> cover{};
        __m256d where[L];
        const __m256d index = _mm256_setr_pd(j, j + 1, j + 2, j + 3);
        for (int l = 0; l < count; ++l) {
            if (to[l] <= j || from[l] >= j + 4) continue;
            cover[l] = from[l] <= j && to[l] >= j + 4 ? 1 : 2;
            where[l] = _mm256_and_pd(_mm256_cmp_pd(index, _mm256_set1_pd(from[l]), _CMP_GE_OQ),
                                     _mm256_cmp_pd(index, _mm256_set1_pd(to[l]), _CMP_LT_OQ));
        }
        for (int k = 0; k < Outputs; ++k) {
            __m256d o = _mm256_cvtps_pd(_mm_loadu_ps(outs[k] + j));
            for (int l = 0; l < count; ++l) {
                if (cover[l] == 0) continue;
                __m256d add = lane[l];
                if constexpr (Outputs > 1) {
                    add = _mm256_mul_pd(add, _mm256_set1_pd(fogs[l]->amp[entries[k]]));
                    // -0 adds nothing, whatever the amplitude made of it.
                    if (cover[l] == 2) add = _mm256_blendv_pd(minus_zero, add, where[l]);
                }
                o = round_float(_mm256_add_pd(o, add));
            }
            _mm_storeu_ps(outs[k] + j, _mm256_cvtpd_ps(o));
        }
    }
    for (; j < n; ++j) {
        alignas(32) std::array<double, L> qj;
        _mm256_store_pd(qj.data(), q[j]);
        for (int k = 0; k < Outputs; ++k) {
            float o = outs[k][j];
            for (int l = 0; l < count; ++l) {
                if (j < from[l] || j >= to[l]) continue;
                o = static_cast<float>(o + (Outputs == 1 ? qj[l] : qj[l] * fogs[l]->amp[entries[k]]));
            }
            outs[k][j] = o;
        }
    }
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
