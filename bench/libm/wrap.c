/* Linked into a native edor with -Wl,--wrap=...: every call of these C
 * library functions is logged to $LIBM_LOG as four doubles (function,
 * arguments, result), so the web build's library can be asked the same. */
#include <stdio.h>
#include <stdlib.h>

static FILE* out;

static void put(int fn, double a, double b, double r) {
    if (!out) {
        const char* p = getenv("LIBM_LOG");
        if (!p || !(out = fopen(p, "wb"))) return;
    }
    const double rec[4] = {fn, a, b, r};
    fwrite(rec, sizeof rec, 1, out);
}

#define ONE(i, T, f) \
    T __real_##f(T); \
    T __wrap_##f(T x) { T r = __real_##f(x); put(i, x, 0, r); return r; }
#define TWO(i, T, f) \
    T __real_##f(T, T); \
    T __wrap_##f(T x, T y) { T r = __real_##f(x, y); put(i, x, y, r); return r; }

ONE(0, double, cos)
ONE(1, double, sin)
ONE(2, double, exp)
TWO(3, double, pow)
ONE(4, double, log10)
ONE(5, float, cosf)
ONE(6, float, sinf)
ONE(7, float, expf)
TWO(8, float, powf)
