// The few vector operations the lane renderer is written in, for each
// instruction set it runs on: AVX2 with FMA (x86-64), NEON (64-bit ARM) and
// WebAssembly's 128-bit SIMD. Vectors of four floats and of four doubles;
// the arithmetic operators are the compilers' vector extensions, each an
// IEEE operation per lane, so every lane rounds as the one-fog code does.
#pragma once

#include <cstdint>
#include <cstring>

#include "render/fused.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define VURI_LANES_TARGET gnu::target("avx2,fma")
#elif defined(__aarch64__)
#include <arm_neon.h>
#define VURI_LANES_TARGET
#else
#include <wasm_simd128.h>

#include <cmath>
#define VURI_LANES_TARGET
#endif
// What the per-sample helpers need besides: the WebAssembly build would call them.
#if defined(__wasm_simd128__)
#define VURI_LANES_INLINE gnu::always_inline
#else
#define VURI_LANES_INLINE
#endif

namespace lanes_simd {

#if defined(__x86_64__)
using f32x4 = __m128;
using f64x4 = __m256d;
using mask4 = __m256d;
#else
typedef float f32x4 __attribute__((vector_size(16)));
typedef double f64x2 __attribute__((vector_size(16)));
typedef std::int64_t i64x2 __attribute__((vector_size(16)));
// Four doubles as two registers of two: the compilers keep a vector of 32
// bytes in memory on 128-bit machines.
struct f64x4 {
    f64x2 lo, hi;
    f64x4() = default;
    f64x4(f64x2 l, f64x2 h) : lo(l), hi(h) {}
    f64x4(double a, double b, double c, double d) : lo{a, b}, hi{c, d} {}
};
inline f64x4 operator+(f64x4 a, f64x4 b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline f64x4 operator-(f64x4 a, f64x4 b) { return {a.lo - b.lo, a.hi - b.hi}; }
inline f64x4 operator*(f64x4 a, f64x4 b) { return {a.lo * b.lo, a.hi * b.hi}; }
struct mask4 {
    i64x2 lo, hi;
};
#endif
typedef std::int32_t i32x4 __attribute__((vector_size(16)));
typedef std::uint32_t u32x4 __attribute__((vector_size(16)));

[[VURI_LANES_TARGET]] inline f32x4 load(const float* p) {
    f32x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[VURI_LANES_TARGET]] inline void store(float* p, f32x4 v) { std::memcpy(p, &v, sizeof v); }
// Of 32-byte aligned doubles.
#if defined(__x86_64__)
[[VURI_LANES_TARGET]] inline f64x4 load(const double* p) { return *reinterpret_cast<const f64x4*>(p); }
[[VURI_LANES_TARGET]] inline void store(double* p, f64x4 v) { *reinterpret_cast<f64x4*>(p) = v; }
#else
inline f64x4 load(const double* p) {
    const f64x2* q = reinterpret_cast<const f64x2*>(p);
    return {q[0], q[1]};
}
inline void store(double* p, f64x4 v) {
    f64x2* q = reinterpret_cast<f64x2*>(p);
    q[0] = v.lo, q[1] = v.hi;
}
#endif
[[VURI_LANES_TARGET]] inline f64x4 splat(double x) { return f64x4{x, x, x, x}; }

[[VURI_LANES_TARGET]] inline f64x4 widen(f32x4 v) {
#if defined(__x86_64__)
    return _mm256_cvtps_pd(v);
#elif defined(__aarch64__)
    return {vcvt_f64_f32(vget_low_f32(v)), vcvt_high_f64_f32(v)};
#else
    return {wasm_f64x2_promote_low_f32x4(v), wasm_f64x2_promote_low_f32x4(wasm_i32x4_shuffle(v, v, 2, 3, 2, 3))};
#endif
}
[[VURI_LANES_TARGET]] inline f32x4 narrow(f64x4 v) {
#if defined(__x86_64__)
    return _mm256_cvtpd_ps(v);
#elif defined(__aarch64__)
    return vcvt_high_f32_f64(vcvt_f32_f64(v.lo), v.hi);
#else
    return wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(v.lo), wasm_f32x4_demote_f64x2_zero(v.hi), 0, 1, 4, 5);
#endif
}

#if defined(__wasm_simd128__) && !defined(__wasm_relaxed_simd__)
// Apart, so that the rare lanes keep the cubic's loop small.
[[gnu::noinline]] inline f32x4 fmadd_by_lane(f32x4 a, f32x4 b, f32x4 c) {
    f32x4 r;
    for (int l = 0; l < 4; ++l) r[l] = vuri_fmaf(a[l], b[l], c[l]);
    return r;
}
#endif

// a b + c, rounded once.
[[VURI_LANES_TARGET]] inline f32x4 fmadd(f32x4 a, f32x4 b, f32x4 c) {
#if defined(__x86_64__)
    return _mm_fmadd_ps(a, b, c);
#elif defined(__aarch64__)
    return vfmaq_f32(c, a, b);
#elif defined(__wasm_relaxed_simd__)
    return __builtin_wasm_fma_f32x4(a, b, c);
#else
    // No fused instruction: the product of two floats is exact in double, so
    // their sum rounded to double and then to float is the fused result,
    // unless that double lies on a float midpoint (the second rounding may
    // then go the wrong way). Those lanes take vuri_fmaf, as the one-fog code
    // does.
    const v128_t va = a, vb = b, vc = c;
    const auto high = [](v128_t v) { return wasm_f64x2_promote_low_f32x4(wasm_i32x4_shuffle(v, v, 2, 3, 2, 3)); };
    const v128_t r0 = wasm_f64x2_add(wasm_f64x2_mul(wasm_f64x2_promote_low_f32x4(va), wasm_f64x2_promote_low_f32x4(vb)),
                                     wasm_f64x2_promote_low_f32x4(vc));
    const v128_t r1 = wasm_f64x2_add(wasm_f64x2_mul(high(va), high(vb)), high(vc));
    // Off a midpoint, the second rounding is right; beyond the normal floats
    // the midpoints lie elsewhere, except at the top (which is one). Not
    // finite, both ways give the double's value.
    const auto suspect = [](v128_t r) {
        const v128_t midpoint =
            wasm_i64x2_eq(wasm_v128_and(r, wasm_i64x2_splat(0x1fffffff)), wasm_i64x2_splat(0x10000000));
        const v128_t size = wasm_f64x2_abs(r);
        const v128_t subnormal = wasm_v128_and(wasm_f64x2_lt(size, wasm_f64x2_splat(0x1p-126)),
                                               wasm_f64x2_gt(size, wasm_f64x2_splat(0.0)));
        return wasm_v128_or(midpoint, subnormal);
    };
    if (wasm_v128_any_true(wasm_v128_or(suspect(r0), suspect(r1)))) [[unlikely]]
        return fmadd_by_lane(a, b, c);
    return wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(r0), wasm_f32x4_demote_f64x2_zero(r1), 0, 1, 4, 5);
#endif
}

// Four rows turned into four columns.
[[VURI_LANES_TARGET]] inline void transpose(f32x4& r0, f32x4& r1, f32x4& r2, f32x4& r3) {
#if defined(__x86_64__)
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
#else
    const f32x4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5), t1 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
    const f32x4 t2 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7), t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    r0 = __builtin_shufflevector(t0, t1, 0, 1, 4, 5), r1 = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    r2 = __builtin_shufflevector(t2, t3, 0, 1, 4, 5), r3 = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
#endif
}
[[VURI_LANES_TARGET]] inline void transpose(f64x4& r0, f64x4& r1, f64x4& r2, f64x4& r3) {
#if defined(__x86_64__)
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
    r0 = _mm256_permute2f128_pd(t0, t2, 0x20);
    r1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    r2 = _mm256_permute2f128_pd(t0, t2, 0x31);
    r3 = _mm256_permute2f128_pd(t1, t3, 0x31);
#else
    const f64x4 c0{__builtin_shufflevector(r0.lo, r1.lo, 0, 2), __builtin_shufflevector(r2.lo, r3.lo, 0, 2)};
    const f64x4 c1{__builtin_shufflevector(r0.lo, r1.lo, 1, 3), __builtin_shufflevector(r2.lo, r3.lo, 1, 3)};
    const f64x4 c2{__builtin_shufflevector(r0.hi, r1.hi, 0, 2), __builtin_shufflevector(r2.hi, r3.hi, 0, 2)};
    const f64x4 c3{__builtin_shufflevector(r0.hi, r1.hi, 1, 3), __builtin_shufflevector(r2.hi, r3.hi, 1, 3)};
    r0 = c0, r1 = c1, r2 = c2, r3 = c3;
#endif
}

// Four frames of two channels from p: channel 0's four taps in c0, channel
// 1's in c1.
[[VURI_LANES_TARGET]] inline void deinterleave(const float* p, f32x4& c0, f32x4& c1) {
    const f32x4 lo = load(p), hi = load(p + 4);
    c0 = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
    c1 = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
}

// Lanes whose index lies in [lo, hi).
[[VURI_LANES_TARGET]] inline mask4 in_range(f64x4 index, double lo, double hi) {
#if defined(__x86_64__)
    return _mm256_and_pd(_mm256_cmp_pd(index, splat(lo), _CMP_GE_OQ), _mm256_cmp_pd(index, splat(hi), _CMP_LT_OQ));
#else
    const f64x2 l{lo, lo}, h{hi, hi};
    return {(index.lo >= l) & (index.lo < h), (index.hi >= l) & (index.hi < h)};
#endif
}
// a where the mask is set, b elsewhere.
[[VURI_LANES_TARGET]] inline f64x4 select(mask4 m, f64x4 a, f64x4 b) {
#if defined(__x86_64__)
    return _mm256_blendv_pd(b, a, m);
#else
    const auto pick = [](i64x2 m, f64x2 a, f64x2 b) {
        i64x2 x, y;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        const i64x2 r = (x & m) | (y & ~m);
        f64x2 v;
        std::memcpy(&v, &r, sizeof v);
        return v;
    };
    return {pick(m.lo, a.lo, b.lo), pick(m.hi, a.hi, b.hi)};
#endif
}

[[VURI_LANES_TARGET]] inline i32x4 bits(f32x4 v) {
    i32x4 u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}
[[VURI_LANES_TARGET]] inline bool any(i32x4 m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }

}  // namespace lanes_simd
