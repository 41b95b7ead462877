/* The web build's C library on the logged arguments. */
#include <emscripten/emscripten.h>
#include <math.h>

/* fn follows the numbering wrap.c logs; b matters only to 3 and 8. */
EMSCRIPTEN_KEEPALIVE double libm_call(int fn, double a, double b) {
    switch (fn) {
        case 0: return cos(a);
        case 1: return sin(a);
        case 2: return exp(a);
        case 3: return pow(a, b);
        case 4: return log10(a);
        /* Logged floats were widened to double, so these casts give back exactly the values
           logged. */
        case 5: return cosf((float)a);
        case 6: return sinf((float)a);
        case 7: return expf((float)a);
        case 8: return powf((float)a, (float)b);
    }
    return 0;
}
