// What a driver may learn of an instance without reading its record.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "host/object.h"

namespace edor {

struct fog_counts {
    int in_use = 0;            // fogs on the used list now (sounding or waiting for their delay)
    std::int64_t started = 0;  // fogs taken from the pool since the instance was made
    int pool_size = 0;         // fogs the pool holds (maxfogs)
    std::int64_t refused = 0;  // starts refused since it was made: no free fog, or the hard limit
};

// Takes the instance's lock; callable between vectors or from another thread.
fog_counts fogs(host::t_object* instance);

// What the fogs the instance starts now would read.
struct reading {
    const char* buffer_name = "";  // the buffer~ named by its argument, `set` or an integer
    int outputs = 1;               // signal outputs: 1, 2, 4, 6 or 10
    double offset_ms = 0.0;        // the offset set by number, without the margin the object adds
                                   // (a signal on inlet 1 replaces it)
    double transposition = 1.0;
};
// Takes the instance's lock, as fogs() does.
reading next_reading(host::t_object* instance);

// A fog as it started, for a driver that draws them.
struct fog_start {
    std::int64_t sample = 0;      // its vector's first sample plus its index, on the watch's clock
    double transposition = 1.0;
    double duration_s = 0.0;      // attenuation start plus attenuation
    double level = 0.0;           // its first level, output gains apart
    std::array<float, 10> gains{};  // per output (0-7 outputs 1-8, 8 and 9 the aux outputs)
};
// From now on the instance notes each fog it starts, its clock at `sample`
// (the first sample of its next vector), in fixed room that drain_fog_starts
// empties; each vector advances the clock by its length. Takes the lock.
void watch_fog_starts(host::t_object* instance, std::int64_t sample);
// The starts noted since the last call, oldest first, into `out` (what does
// not fit waits for the next call); returns how many, and adds those the room
// had no place for to `dropped`. Takes the lock; allocates nothing.
int drain_fog_starts(host::t_object* instance, std::span<fog_start> out, std::int64_t& dropped);

// Makes, on the caller's thread, the symbols that delivering `message` to
// `inlet` will look up, so that the thread delivering it later finds them
// without allocating.
void prepare_message(int inlet, std::span<const host::t_atom> message);

// The signal outputs an instance made with these creation arguments has (the
// first, a count of 1, 2, 4, 6 or 10; 1 otherwise), without making it.
int outputs_made(std::span<const host::t_atom> args);

// Whether the reader reads a vector that spans `frames` frames of its buffer
// at vector size `vector_size`; a fog whose vectors span more is silent.
bool reads_span(double frames, int vector_size);

// Whether a fog of an instance with `outputs` outputs sounds when it reads a
// buffer of `channels` channels: mono buffers everywhere, and 2 channels on
// 2 or 4 outputs, 4 channels on 6; any other buffer is silent.
constexpr bool plays(int outputs, int channels) {
    if (channels == 1) return true;
    if (channels == 2) return outputs == 2 || outputs == 4;
    if (channels == 4) return outputs == 6;
    return false;
}

}  // namespace edor
