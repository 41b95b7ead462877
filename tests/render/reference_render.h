// A plain, one-sample-at-a-time version of the readers, the fog renderers and
// their walks: the oracle the fast code is compared with bit for bit. It reads
// the buffer's memory directly (no window), uses its own scratch, and spells
// every step out; speed is no concern here.
#pragma once

#include "engine/fog.h"
#include "object/vuri.h"

namespace edor_ref {

// One vector of a C-channel buffer into out[0..C-1], n samples each.
void read(t_reader* r, float* const* out, int C, int n);

// One fog for one vector into the walk's N outputs (1, 2, 4, 6 or 10), with
// the reader and routing the fast walk would choose for the buffer's channel
// count. Returns 1 while envelope samples remain, else 0.
int run_one(t_fog* fog, float* const* outs, int N, int n);

// The walk of the perform routine for N outputs.
void run_all(t_ctl* ctl, float* const* outs, int N, int n);

}  // namespace edor_ref
