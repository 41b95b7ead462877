// The fog record and the fixed pool of 100 per instance.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "render/reader.h"

struct t_fog {
    t_fog* next;                 // next fog on the same list, or null
    std::array<double, 10> amp;  // per output: 0-7 outputs 1-8, 8 aux 1, 9 aux 2
    double decay;                // level's factor per sample
    double tex_c;                // 2 cos(attack phase step)
    double atten_c;              // 2 cos(attenuation phase step)
    std::int32_t n_mid;          // middle samples still to render
    double level;                // running exponential amplitude
    std::int32_t n_tex;          // attack samples still to render
    double tex_y1, tex_y2;       // attack oscillator: last, before last
    std::int32_t n_atten;        // attenuation samples still to render
    double atten_y1, atten_y2;   // attenuation oscillator
    t_reader reader;
    std::int32_t delay;          // samples to wait before the first one
};

inline constexpr int vuri_pool_size = 100;

struct t_fog_list {
    t_fog* free;
    t_fog* used;
    std::int32_t max;    // records in use, 1..100
    std::int32_t nfree;  // length of the free list
    std::array<t_fog, vuri_pool_size> fog;
};

// amp, decay, tex_c, atten_c: one block, copied in one piece at a start.
inline constexpr std::size_t vuri_block_doubles = 13;
static_assert(offsetof(t_fog, atten_c) == offsetof(t_fog, amp) + 12 * sizeof(double));

// Links records 0..max-1 in order into the free list; empties the used list.
void vuri_init_list(t_fog_list* list);
// Moves the head of the free list onto the used list; the caller checked free.
t_fog* vuri_take_fog(t_fog_list* list);
// Unlinks the fog *link points at, pushes it on the free list; returns the
// fog *link points at now (the retired fog's old successor).
t_fog* vuri_retire_fog(t_fog_list* list, t_fog** link);
