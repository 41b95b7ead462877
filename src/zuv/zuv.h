// The shared utility library: host settings, random-generator pool, marks,
// and the one double-to-count conversion. Every folder of the object and
// every driver may use it; it depends on the host's object side only. The
// random generator pool and the mark lookup belong to the object's library
// and are kept whole though this object itself calls neither yet.
#pragma once

#include <cstdint>

#include "host/object.h"

// Every double-to-count conversion of the object: the host's one helper.
constexpr std::int32_t zuv_trunc_int32(double x) { return host::trunc_int32(x); }

// The host's current signal vector size and sample rate.
std::int32_t zuv_get_vs();
float zuv_get_srate();

// Random generator: a state is one int32 owned by its user; after the first
// step it lies in [0, 2^31 - 1].
void zuv_rnd_seed(std::int32_t* state, std::int32_t value);
std::int32_t zuv_rnd_next(std::int32_t* state);

// Process-wide pool of registered states, seeded together. The slots live in
// a chain of chunks of 1024, each small enough for one getbytes, so the pool
// can grow past what a single 16-bit byte count could hold; growing appends a
// chunk and never moves the slots already there. Slot i is slot i % 1024 of
// chunk i / 1024.
inline constexpr std::int32_t zuv_rnd_chunk_slots = 1024;

struct t_zuv_rnd_chunk {
    t_zuv_rnd_chunk* next;
    std::int32_t* slots[zuv_rnd_chunk_slots];  // a registered state or null
};
static_assert(sizeof(t_zuv_rnd_chunk) <= 32767, "a chunk must fit one getbytes");

struct t_zuv_rnd_pool {
    std::int32_t count;        // number of slots: 1024 per chunk
    t_zuv_rnd_chunk* chunks;   // the first chunk, or null when there are none
};
extern t_zuv_rnd_pool zuv_the_rnd_pool;

// The first 1024 empty slots (from zuv_init_utils); without memory the pool
// starts with none and the first registration tries to grow it.
void zuv_rnd_init_pool();
// Releases every chunk: the pool has no slots afterwards (unload, tests).
void zuv_rnd_free_pool();
// Enters the address in the highest free slot, else in the first slot of a
// new chunk. Without memory for a new chunk the state stays unregistered.
void zuv_rnd_register_state(std::int32_t* state);
// Clears the highest slot holding the address; unknown addresses are ignored.
void zuv_rnd_deregister_state(std::int32_t* state);
// The first registered state gets seed, each next one seed advanced stride
// more steps (none when stride <= 0).
void zuv_rnd_seed_all(std::int32_t seed, std::int32_t stride);
// What slot index holds (null when empty or out of range).
std::int32_t* zuv_rnd_slot(std::int32_t index);

// A list of named marks: a count and 8-byte-or-wider entries whose first word
// names the mark.
struct t_zuv_mark {
    const char* name;
    void* data;  // not read here
};
struct t_zuv_marks {
    std::int32_t count;
    t_zuv_mark* marks;
};
// Index of the first mark called name, or -1.
std::int32_t zuv_find_mark(const t_zuv_marks* marks, const char* name);
