#include "render/render.h"

int vuri_best_render_path() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("fma")) return vuri_path_plain;
    return __builtin_cpu_supports("avx2") ? vuri_path_lanes : vuri_path_fma;
}

int vuri_render_path = vuri_best_render_path();
