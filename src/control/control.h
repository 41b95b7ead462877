// Argument reading, range checks, reports, and the number and message handlers.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/object.h"
#include "engine/fog.h"
#include "record/vuri.h"

// Reports shared by every instance of a host world; atomics because both
// threads count.
struct t_vuri_reports {
    std::atomic<std::int32_t> error_count{0};
    std::atomic<std::int32_t> error_lasttime{0};
    std::atomic<std::int32_t> limitwarning_count{0};
    std::atomic<std::int32_t> limitwarningr_lasttime{0};
    std::atomic<std::int32_t> error_silent{0};
};
// This world's; made by the first instance of the world.
t_vuri_reports& vuri_reports();

// Returns single precision, so an argument of 1e38 equals vuri_big, itself a rounded float,
// instead of exceeding it.
float vuri_get_value(const host::t_atom* a);
// Callers store the result without a further test, so `replacement` must itself be usable. Scaling
// comes afterwards: min, max and replacement are in the units of `value`.
double vuri_range_check(const char* name, double value, double min, double max, double replacement);
void vuri_error();
void vuri_limitwarning();
void vuri_silent(t_vuri* x, std::int32_t n);

// Numbers and bang.
void vuri_float(t_vuri* x, double value);
// On inlet 0 an integer selects a buffer and starts no fog, unlike a float there. Other inlets
// pass it on to vuri_float.
void vuri_int(t_vuri* x, std::int32_t value);
// The buffer~ an integer on inlet 0 names.
host::t_symbol* vuri_numbered_buffer(std::int32_t number);
// Same as the number 0 on inlet 0: a fog at the start of the next vector. Ignored on other inlets.
void vuri_bang(t_vuri* x);

// Fog parameters.
void vuri_offset(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_transp(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_bw(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_amp(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_tex(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_debatt(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_atten(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_lp(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_f0phase(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
// Accepted from inlets 0 and 6. A later debatt number or a completed env message turns it off
// again.
void vuri_all(t_vuri* x);

// Envelopes.
void vuri_env(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
// Without a second argument the earlier cap stays in force.
void vuri_autoenv(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);

// Pool.
void vuri_maxfogs(t_vuri* x, std::int32_t n);
void vuri_reset(t_vuri* x);
void vuri_freefogs(t_vuri* x);
void vuri_usedfogs(t_vuri* x);
void vuri_limit(t_vuri* x, std::int32_t low, std::int32_t high);
void vuri_test(t_vuri* x, std::int32_t n);
