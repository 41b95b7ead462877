// Fog starts: phasor, trigger, onset, and the lazy update with buffer binding.
#pragma once

#include <cstdint>

#include "host/object.h"
#include "engine/fog.h"
#include "record/vuri.h"

void vuri_run_phasor(t_vuri* x, const float* freq, const float* offsets, int n);
// Starts one fog whose first sample is index samples into the next rendered
// vector, placed delay seconds (0..one period) before that sample.
void vuri_trigger(t_vuri* x, std::int32_t index, double delay);
// Fills a taken fog from the control state; d is the age of its first sample.
void vuri_onset(t_fog* fog, t_ctl* ctl, std::int32_t index, double d);
// Recomputes derived values and the template, binds the buffer, clears dirty.
void vuri_update(t_ctl* ctl);

void vuri_set(t_vuri* x, host::t_symbol* s);
void vuri_dblclick(t_vuri* x);
