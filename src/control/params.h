// The fog parameters that numbers on inlets 0 to 8 and the parameter messages
// set: for each, the name its range line shows, its range, the value that
// replaces one outside it, and the scale from what arrives to what is stored.
// This one table drives the inlet handler, the messages, the inlets'
// assistance texts and the tests, and docs/reference.md is checked against it.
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
