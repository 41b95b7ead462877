// The records of a fog and of the pool of them, and of the sample reader each
// fog holds: shared by the engine, the renderers and the control messages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/object.h"

struct t_reader {
    double scale;                // 1 / vector size
    double pos;                  // frames: where the next vector's span starts
    double max_adv;              // frames: largest advance per vector still read
    host::t_buffer* buf;         // the buffer read, or null
    double spms;                 // buffer frames per ms
    double pos_ms;               // ms: where the next vector's span ends
    double adv_ms;               // ms: advance of pos_ms per vector
    std::array<double, 4> lp_y;  // last lowpass output per channel
    double lp_a;                 // lowpass coefficient; 1 passes unchanged
    double lp_a1;                // lp_a - 1
    double lp_decay;             // lp_a's factor per output sample
};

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
    std::int64_t started;  // fogs taken since the instance was made; re-linking keeps it
    std::int64_t refused;  // starts refused since then (no free fog, or the hard limit)
};

// amp, decay, tex_c, atten_c: one block, copied in one piece at a start.
inline constexpr std::size_t vuri_block_doubles = 13;
static_assert(offsetof(t_fog, atten_c) == offsetof(t_fog, amp) + 12 * sizeof(double));

