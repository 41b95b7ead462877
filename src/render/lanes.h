// Several fogs at once, one per vector lane: each lane does exactly the
// arithmetic of the one-fog renderers, in the same order, so every output bit
// is theirs. For fogs whose reader takes one-channel buffers, and for those of
// two- and four-channel buffers where the object has outputs for them.
#pragma once

#include "engine/fog.h"

// The lanes are built for AVX2 (x86-64), NEON (64-bit ARM) and WebAssembly
// SIMD; elsewhere every walk is the one-fog renderers'.
#if defined(__x86_64__) || defined(__aarch64__) || defined(__wasm_simd128__)
#define VURI_LANES_BUILT 1
#else
#define VURI_LANES_BUILT 0
#endif
inline constexpr bool vuri_lanes_built = VURI_LANES_BUILT;

// Eight: at sixteen (two groups of eight interleaved in AVX2) the renderer
// gave the same bits about 3 % slower on a Zen 3 core; bench_perform's
// yardsticks measure sixteen grains at a time against eight.
inline constexpr int vuri_lanes = 8;

// Renders count (1 to vuri_lanes) fogs of buffers of `channels`
// channels for one vector of n samples into the walk's outputs, as the
// renderer for such buffers of an object with Outputs outputs (1, 2, 4, 6 or
// 10) would render them one after the other, in this order; alive[i] is fog
// i's result. Channels: 1, or 2 for two and four outputs, 4 for six.
template <int Outputs>
void vuri_run_lanes(t_fog* const* fogs, int count, int channels, float* const* outs, int n, int* alive);

// A walk of the used list that renders consecutive fogs for which
// in_lanes(fog) gives the same channel count (above 0) in groups of lanes,
// and any other fog with single(fog), which returns its result as a renderer
// does. With retire_unbound, a fog without a buffer is
// retired unrendered (the multichannel walks). Fogs are rendered, and retired
// onto the free list, in list order.
template <int Outputs, class InLanes, class Single>
void vuri_walk_lanes(t_fog_list* list, float* const* outs, int n, bool retire_unbound, const InLanes& in_lanes,
                     const Single& single) {
    t_fog* group[vuri_lanes];
    int count = 0;
    int channels = 0;  // of the group's fogs
    t_fog** group_link = nullptr;  // the field pointing at group[0]
    t_fog** link = &list->used;
    const auto flush = [&] {
        if (count == 0) return;
        int alive[vuri_lanes];
        vuri_run_lanes<Outputs>(group, count, channels, outs, n, alive);
        t_fog** l = group_link;
        for (int i = 0; i < count; ++i) {
            if (alive[i])
                l = &group[i]->next;
            else
                vuri_retire_fog(list, l);
        }
        link = l;
        count = 0;
    };
    while (t_fog* fog = *link) {
        if (retire_unbound && !fog->reader.buf) {
            flush();
            vuri_retire_fog(list, link);
        } else if (const int c = in_lanes(fog); c > 0) {
            if (c != channels) flush();
            channels = c;
            if (count == 0) group_link = link;
            group[count++] = fog;
            link = &fog->next;
            if (count == vuri_lanes) flush();
        } else {
            flush();
            if (single(fog))
                link = &fog->next;
            else
                vuri_retire_fog(list, link);
        }
    }
    flush();
}
