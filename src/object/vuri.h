// The object's own functions: defaults, construction, DSP set-up and perform
// routines, assistance. The record itself is in record/vuri.h.
#pragma once

#include "host/object.h"
#include "record/vuri.h"
#include "render/scratch.h"

// Defaults of the engine state.
void vuri_init(t_ctl* ctl);

// Construction and teardown.
t_vuri* vuri_new(host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_initialize(t_vuri* x, short argc, host::t_atom* argv);
void vuri_free(t_vuri* x);

// DSP set-up and the perform routines, one per channel count.
void vuri_dsp(t_vuri* x, host::t_signal** sp, short* count);
host::t_int* vuri_dsp_perform1(host::t_int* w);
host::t_int* vuri_dsp_perform2(host::t_int* w);
host::t_int* vuri_dsp_perform4(host::t_int* w);
host::t_int* vuri_dsp_perform6(host::t_int* w);
host::t_int* vuri_dsp_perform10(host::t_int* w);

// Inlet and outlet descriptions.
void vuri_assist(t_vuri* x, void* box, long kind, long index, char* text);
