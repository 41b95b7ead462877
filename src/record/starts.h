// Fog starts noted for a driver that watches them (object/query.h): written
// at each start under the instance's lock and drained under it, in fixed
// room in the record, so a start allocates nothing. When full, the newest
// are dropped and counted.
#pragma once

#include <array>
#include <cstdint>

struct t_start_note {
    std::int64_t sample;       // the start's sample on the watch's clock
    float transp;              // factor
    float duration;            // s: attenuation start plus attenuation
    float level;               // the fog's first level, as the renderer takes it
    std::array<float, 10> amp;  // per output, as the fog took them
};

inline constexpr int vuri_start_notes = 256;

struct t_start_notes {
    std::int32_t on;        // a driver watches
    std::int32_t first;     // oldest kept
    std::int32_t count;     // kept
    std::int64_t dropped;   // past the room, since the last drain
    std::int64_t clock;     // first sample of the next vector, on the watch's clock
    std::array<t_start_note, vuri_start_notes> notes;
};
