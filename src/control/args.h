// What the message handlers of this folder share.
#pragma once

#include "host/object.h"
#include "record/vuri.h"

// The common upper bound of a parameter: the single-precision 1e38.
inline constexpr double vuri_big = 1e38f;

inline std::int32_t vuri_inlet(const t_vuri* x) { return host::proxy_getinlet(&x->header.z_ob); }
