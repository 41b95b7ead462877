// Gain tables, the cube panner, and the gain and panning messages.
#pragma once

#include <array>

#include "host/host.h"
#include "object/vuri.h"

extern std::array<float, 1024> zuv_sin_pan_table;
extern std::array<float, 1024> zuv_sqrt_pan_table;
extern std::array<float, 32768> zuv_sin_pos_table;
extern std::array<float, 32768> zuv_sqrt_pos_table;
extern std::array<float, 1025> zuv_sqrt_table;

// Builds every shared table once per process (later calls do nothing).
void zuv_init_utils();
void zuv_init_pan_tables();
void zuv_init_pos_tables();
void zuv_init_sqrt_table();

// Eight cube-corner gains from a position (or azimuth/elevation in degrees).
void zuv_pan3d8(float x, float y, float z, float distance, float ref_distance, float* gains);
void zuv_pan3d8polar(float azimuth, float elevation, float distance, float ref_distance, float* gains);

void vuri_gain(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_amplist(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_aux1(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_aux2(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_angle(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_pan(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_pan8(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_panb(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_direction(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
void vuri_polar(t_vuri* x, host::t_symbol* s, short argc, host::t_atom* argv);
