// Gain tables, the cube panner, and the gain and panning messages.
#pragma once

#include <array>

#include "host/object.h"
#include "record/vuri.h"

// Read-only after zuv_init_utils. Pan tables: one turn in 1024 steps, a sine
// (or square-root) lobe over 256..767 peaking 1.0 at 512. Position tables: one
// turn in 32768 steps, the lobe over 12288..20479 peaking at 16384.
// The sine tables drive the panning messages and zuv_sqrt_table the cube
// panner; the square-root pan and position tables are built for the object's
// library and read by nothing yet. Any folder of the object may read them.
extern std::array<float, 1024> zuv_sin_pan_table;
extern std::array<float, 1024> zuv_sqrt_pan_table;
extern std::array<float, 32768> zuv_sin_pos_table;
extern std::array<float, 32768> zuv_sqrt_pos_table;
// Entry i is sqrt(i / 1024); entry 1024 is 1.0.
extern std::array<float, 1025> zuv_sqrt_table;

// Builds every shared table, the interpolation table and the random-state
// pool once per process (later calls do nothing).
void zuv_init_utils();
void zuv_init_pan_tables();
void zuv_init_pos_tables();
void zuv_init_sqrt_table();

// Eight cube-corner gains, squares adding up to 1, from a position (each
// coordinate nominally -1..1) or from azimuth and elevation in degrees. A
// distance below ref_distance pulls the position toward the centre.
void zuv_pan3d8(float x, float y, float z, float distance, float ref_distance, float* gains);
void zuv_pan3d8polar(float azimuth, float elevation, float distance, float ref_distance, float* gains);

// Output gains: the overall gain, the amplitude list, the aux sends.
void vuri_gain(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_amplist(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_aux1(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_aux2(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
// Panning from an amplitude and a position.
void vuri_angle(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_pan(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_pan8(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_panb(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
// The speaker cube.
void vuri_direction(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_polar(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
