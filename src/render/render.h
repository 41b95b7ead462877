// Fog renderers (1 for alive, 0 for ended) and the walks over the used list.
#pragma once

#include "engine/fog.h"
#include "record/vuri.h"
#include "render/scratch.h"

// The code the readers and renderers run: the same arithmetic, bit for bit, on
// whatever the processor offers. Chosen from the processor when the program
// loads; tests lower it to compare every path with the others.
enum vuri_path : int {
    vuri_path_plain = 0,  // the C library's fused multiply-add (the web build: render/fused.h)
    vuri_path_fma = 1,    // the processor's
    vuri_path_lanes = 2,  // also several fogs at once in AVX2 lanes
};
extern int vuri_render_path;

// What the fma path compiles with: x86-64 needs the instruction set named;
// elsewhere std::fma is the processor's own where it has one.
#if defined(__x86_64__)
#define VURI_FMA_TARGET gnu::target("fma")
#else
#define VURI_FMA_TARGET
#endif
// The best path this processor runs.
int vuri_best_render_path();

int vuri_run_one1(t_fog* fog, float* out, int n);
int vuri_run_one2(t_fog* fog, float* out1, float* out2, int n);
int vuri_run_one2s(t_fog* fog, float* out1, float* out2, int n);
int vuri_run_one4(t_fog* fog, float* out1, float* out2, float* out3, float* out4, int n);
int vuri_run_one4s(t_fog* fog, float* out1, float* out2, float* out3, float* out4, int n);
int vuri_run_one6(t_fog* fog, float* const* outs, int n);
int vuri_run_one6q(t_fog* fog, float* const* outs, int n);
int vuri_run_one10(t_fog* fog, float* const* outs, int n);

void vuri_run_all1(t_ctl* ctl, float* const* outs, int n);
void vuri_run_all2(t_ctl* ctl, float* const* outs, int n);
void vuri_run_all4(t_ctl* ctl, float* const* outs, int n);
void vuri_run_all6(t_ctl* ctl, float* const* outs, int n);
void vuri_run_all10(t_ctl* ctl, float* const* outs, int n);
