#include "render/lanes.h"
#include "render/render.h"

int vuri_best_render_path() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("fma")) return vuri_path_plain;
    return vuri_lanes_built && __builtin_cpu_supports("avx2") ? vuri_path_lanes : vuri_path_fma;
#elif defined(__aarch64__)
    return vuri_path_lanes;  // NEON and fused multiply-add are in the base instruction set
#elif defined(__wasm_simd128__)
    return vuri_path_lanes;
#else
    return vuri_path_plain;
#endif
}

int vuri_render_path = vuri_best_render_path();
