// Placing fogs in the speaker cube by direction or by polar coordinates.
#include "spatial/messages.h"
#include "spatial/spatial.h"

namespace {

// Distances below it pull the position toward the centre of the cube.
constexpr float ref_distance = 2.6f;

// All ten entries, aux sends included, take the gain once more.
void apply_gain(t_ctl& ctl) {
    for (float& a : ctl.chan_amp) a = spatial_entry(a * ctl.gain);
    ctl.dirty = 1;
}

}  // namespace

// The coordinates arrive as floats and the panner takes floats: each is
// checked in double and rounded back.
void vuri_direction(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    if (!spatial_inlet(x) || !spatial_enough(argc, 4, "direction")) return;
    float v[4];
    for (int i = 0; i < 4; ++i) v[i] = vuri_get_value(&argv[i]);
    const auto px = static_cast<float>(spatial_check(v[0], spatial_arg::direction_x));
    const auto py = static_cast<float>(spatial_check(v[1], spatial_arg::direction_y));
    const auto pz = static_cast<float>(spatial_check(v[2], spatial_arg::direction_z));
    const auto d = static_cast<float>(spatial_check(v[3], spatial_arg::direction_d));
    zuv_pan3d8(px, py, pz, d, ref_distance, x->ctl.chan_amp.data());
    apply_gain(x->ctl);
}

void vuri_polar(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    if (!spatial_inlet(x) || !spatial_enough(argc, 3, "polar")) return;
    float v[3];
    for (int i = 0; i < 3; ++i) v[i] = vuri_get_value(&argv[i]);
    const auto azimuth = static_cast<float>(spatial_check(v[0], spatial_arg::polar_azimuth));
    const auto elevation = static_cast<float>(spatial_check(v[1], spatial_arg::polar_elevation));
    const auto distance = static_cast<float>(spatial_check(v[2], spatial_arg::polar_distance));
    zuv_pan3d8polar(azimuth, elevation, distance, ref_distance, x->ctl.chan_amp.data());
    apply_gain(x->ctl);
}
