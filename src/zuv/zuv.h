// The shared utility library: host settings, random-generator pool, marks,
// and the one double-to-count conversion.
#pragma once

#include <cstdint>

// Truncates toward zero into int32, saturating at the bounds; NaN gives the
// lower bound. Every double-to-count conversion goes through here.
constexpr std::int32_t zuv_trunc_int32(double x) {
    if (!(x > -2147483649.0)) return INT32_MIN;  // also NaN
    if (x >= 2147483648.0) return INT32_MAX;
    return static_cast<std::int32_t>(x);
}

// The host's current signal vector size and sample rate.
std::int32_t zuv_get_vs();
float zuv_get_srate();

// Random generator: a state is one int32 owned by its user.
void zuv_rnd_seed(std::int32_t* state, std::int32_t value);
std::int32_t zuv_rnd_next(std::int32_t* state);

// Process-wide pool of registered states, seeded together.
struct t_zuv_rnd_pool {
    std::int32_t count;     // number of slots
    std::int32_t** slots;   // each slot: a registered state or null
};
extern t_zuv_rnd_pool zuv_the_rnd_pool;

void zuv_rnd_init_pool();  // the first 1024 empty slots (from zuv_init_utils)
void zuv_rnd_register_state(std::int32_t* state);
void zuv_rnd_deregister_state(std::int32_t* state);
void zuv_rnd_seed_all(std::int32_t seed, std::int32_t stride);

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
std::int32_t zuv_find_mark(const t_zuv_marks* marks, const char* name);
