// What the gain and panning messages share.
#pragma once

#include <limits>

#include "control/control.h"
#include "host/object.h"
#include "record/names.h"
#include "record/vuri.h"
#include "spatial/ranges.h"

// These messages act on inlet 0 and on the amplitude inlet 4.
inline bool spatial_inlet(const t_vuri* x) {
    const std::int32_t inlet = host::proxy_getinlet(&x->header.z_ob);
    return inlet == 0 || inlet == 4;
}

// False, with the message's own line, when fewer than needed arguments came.
inline bool spatial_enough(short argc, short needed, const char* message) {
    if (argc >= needed) return true;
    host::error("%s: insufficient arguments for %s message", s_vuri_name, message);
    return false;
}

// An entry of chan_amp from a double: past the float range it stops at the
// largest float instead of becoming infinite.
inline float spatial_entry(double v) {
    constexpr double big = std::numeric_limits<float>::max();
    return static_cast<float>(v > big ? big : v < -big ? -big : v);
}

// The value, or its replacement with a range line.
inline double spatial_check(double value, spatial_arg id) { return vuri_arg_check(spatial_arg_of(id), value); }

inline double spatial_read(const host::t_atom* a, spatial_arg id) { return spatial_check(vuri_get_value(a), id); }
