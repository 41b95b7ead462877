// The cubic's fused multiply-add of floats, a b + c rounded once.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// In double arithmetic alone, for WebAssembly, which has no such instruction,
// and whose C library gets it wrong where the sum, rounded to double, falls
// on a float midpoint (its way out there changes the rounding mode, which
// WebAssembly cannot). The product of two floats is exact in double; the
// error of the sum is exact too (two-sum), and says on which side of a
// midpoint the exact sum lies.
inline float vuri_fmaf_in_double(float a, float b, float c) {
    const double xy = static_cast<double>(a) * static_cast<double>(b);
    const double z = static_cast<double>(c);
    const double r = xy + z;
    const float f = static_cast<float>(r);
    if (!std::isfinite(r)) return f;
    const double back = r - xy;
    const double t = (xy - (r - back)) + (z - back);  // exact sum - r
    if (t == 0.0) return f;
    if (!std::isfinite(f))  // only r right at the edge of the floats rounds out of them
        return std::fabs(r) == 0x1.ffffffp127 && (t < 0.0) == (r > 0.0)
                   ? std::copysign(std::numeric_limits<float>::max(), f)
                   : f;
    const float g = std::nextafter(f, r > static_cast<double>(f) ? INFINITY : -INFINITY);
    if (r - static_cast<double>(f) != static_cast<double>(g) - r) return f;  // not a midpoint
    return (t > 0.0) == (g > f) ? g : f;
}

#if defined(__wasm_relaxed_simd__)
// The build for engines whose relaxed multiply-add is the fused one, which
// the page makes sure of before it loads it (web/edor-core.js).
inline float vuri_fmaf(float a, float b, float c) {
    typedef float f32x4 __attribute__((vector_size(16)));
    return __builtin_wasm_fma_f32x4(f32x4{a}, f32x4{b}, f32x4{c})[0];
}
#elif defined(__wasm__)
inline float vuri_fmaf(float a, float b, float c) { return vuri_fmaf_in_double(a, b, c); }
#else
[[gnu::always_inline]] inline float vuri_fmaf(float a, float b, float c) { return std::fma(a, b, c); }
#endif
