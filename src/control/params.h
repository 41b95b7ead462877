// The fog parameters that numbers on inlets 0 to 8 and the parameter messages
// set, and the arguments the envelope and pool messages check: for each, the
// name its range line shows, its range, the value that replaces one outside
// it, and the scale from what arrives to what is stored. These tables drive
// the inlet handler, the messages, the inlets' assistance texts and the
// tests, and docs/reference.md is checked against them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "control/args.h"
#include "control/control.h"
#include "record/vuri.h"

enum class vuri_param : int { start, offset, transp, bw, amp, tex, debatt, atten, lowpass, lp1, lp2, f0phase };

struct t_param {
    vuri_param id;
    const char* name;         // as the range line shows it
    const char* message;      // the message that sets it, or null
    std::int32_t inlet;       // the number inlet that sets it, or -1
    double min;
    double max;               // for bw: replaced by half the sample rate, as a float
    double replacement;
    double scale;             // what is stored per unit checked: 0.001 takes ms to s
    const char* assistance;   // the inlet's description, or null
};

inline constexpr std::array<t_param, 12> vuri_params{{
    {vuri_param::start, "start", nullptr, 0, 0.0, vuri_big, 0.0, 1.0, "(various/signal) General Control / F0"},
    {vuri_param::offset, "offset", "offset", 1, 0.0, vuri_big, 0.0, 1.0, "(number/signal) Offset in ms"},
    {vuri_param::transp, "transposition", "transp", 2, 0.0, vuri_big, 1.0, 1.0, "(number) Transposition Factor"},
    {vuri_param::bw, "bandwidth", "bw", 3, 0.0, 0.0, 0.0, 1.0, "(number) Bandwidth in Hz"},
    {vuri_param::amp, "amplitude", "amp", 4, -vuri_big, vuri_big, 0.0, 1.0, "(number) Linear Amplitude"},
    {vuri_param::tex, "tex", "tex", 5, 0.0, vuri_big, 0.0, 0.001, "(number) Temps d'excitations in ms"},
    {vuri_param::debatt, "debatt", "debatt", 6, 0.0, vuri_big, 0.0, 0.001, "(number) Debut d'Attenuation in ms"},
    {vuri_param::atten, "atten", "atten", 7, 0.0, vuri_big, 0.0, 0.001, "(number) Attenuation in ms"},
    {vuri_param::lowpass, "lowpass", nullptr, 8, 0.0, 1.0, 1.0, 1.0, "(number) Lowpass Coefficient [0..1]"},
    {vuri_param::lp1, "lp1", "lp", -1, -vuri_big, 0.0, 0.0, 1.0, nullptr},
    {vuri_param::lp2, "lp2", "lp", -1, 0.0, vuri_big, 0.0, 1.0, nullptr},
    {vuri_param::f0phase, "f0phase", "f0phase", -1, 0.0, 1.0, 0.0, 1.0, nullptr},
}};

constexpr const t_param& vuri_param_of(vuri_param id) { return vuri_params[static_cast<std::size_t>(id)]; }

// The parameter inlet k sets (0 to 8).
constexpr const t_param& vuri_param_of_inlet(std::int32_t k) {
    for (const t_param& p : vuri_params)
        if (p.inlet == k) return p;
    return vuri_params[0];
}

static_assert([] {
    for (std::size_t i = 0; i < vuri_params.size(); ++i)
        if (static_cast<std::size_t>(vuri_params[i].id) != i) return false;
    for (std::int32_t k = 0; k <= 8; ++k)
        if (vuri_param_of_inlet(k).inlet != k || !vuri_param_of_inlet(k).assistance) return false;
    return true;
}(), "one entry per parameter in order, one per inlet 0 to 8 with its description");

// The parameter's upper bound for this instance.
inline double vuri_param_max(const t_param& p, const t_ctl& ctl) {
    return p.id == vuri_param::bw ? static_cast<double>(static_cast<float>(ctl.nyquist)) : p.max;
}

// The range check, then the scale: the value to store.
inline double vuri_param_value(const t_param& p, const t_ctl& ctl, double value) {
    return vuri_range_check(p.name, value, p.min, vuri_param_max(p, ctl), p.replacement) * p.scale;
}

// The checked arguments of the other messages (envelopes here, gains and
// panning in spatial/ranges.h): the same description, keyed by message. A
// table of them lists its entries in the order of its Id.
template <class Id>
struct t_arg_range {
    Id id;
    const char* name;      // as the range line shows it
    const char* message;   // the message whose argument it is
    double min;
    double max;
    double replacement;
    double scale;          // what is stored per unit checked
};

template <class Id, std::size_t N>
constexpr bool vuri_in_order(const std::array<t_arg_range<Id>, N>& table) {
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<std::size_t>(table[i].id) != i) return false;
    return true;
}

// The range check alone: the value, or the replacement with a range line.
template <class Id>
double vuri_arg_check(const t_arg_range<Id>& r, double value) {
    return vuri_range_check(r.name, value, r.min, r.max, r.replacement);
}

// The range check, then the scale: the value to store.
template <class Id>
double vuri_arg_value(const t_arg_range<Id>& r, double value) {
    return vuri_arg_check(r, value) * r.scale;
}

enum class vuri_env_arg : int { duration, attack, bandwidth, sustain, release, autoenv, autoenv_max };

// env's bandwidth has no upper bound at half the sample rate, unlike bw's.
inline constexpr std::array<t_arg_range<vuri_env_arg>, 7> vuri_env_args{{
    {vuri_env_arg::duration, "duration (message env)", "env", 0.0, vuri_big, 0.0, 0.001},
    {vuri_env_arg::attack, "attack (message env)", "env", 0.0, vuri_big, 0.0, 1.0},
    {vuri_env_arg::bandwidth, "bandwidth (message env)", "env", 0.0, vuri_big, 0.0, 1.0},
    {vuri_env_arg::sustain, "sustain (message env)", "env", 0.0, vuri_big, 0.0, 1.0},
    {vuri_env_arg::release, "release (message env)", "env", 0.0, vuri_big, 0.0, 1.0},
    {vuri_env_arg::autoenv, "autoenv", "autoenv", 0.0, vuri_big, 0.0, 1.0},
    {vuri_env_arg::autoenv_max, "autoenv", "autoenv", 0.0, vuri_big, 0.0, 0.001},
}};
static_assert(vuri_in_order(vuri_env_args));

constexpr const t_arg_range<vuri_env_arg>& vuri_env_arg_of(vuri_env_arg id) {
    return vuri_env_args[static_cast<std::size_t>(id)];
}

// A count in a range: above it the upper bound with a line of its own, below
// it the lower bound in silence. maxfogs and the third creation argument.
struct t_count_range {
    std::int32_t min;
    std::int32_t max;
};

inline constexpr t_count_range vuri_maxfogs_range{1, vuri_pool_size};
