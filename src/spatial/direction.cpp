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

void vuri_direction(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    if (!spatial_inlet(x) || !spatial_enough(argc, 4, "direction")) return;
    float v[4];
    for (int i = 0; i < 4; ++i) v[i] = vuri_get_value(&argv[i]);
    const auto px = static_cast<float>(spatial_check(v[0], {"x (message direction)", -1.0, 1.0, 0.0}));
    const auto py = static_cast<float>(spatial_check(v[1], {"y (message direction)", -1.0, 1.0, 0.0}));
    const auto pz = static_cast<float>(spatial_check(v[2], {"z (message direction)", -1.0, 1.0, 0.0}));
    const auto d = static_cast<float>(
        spatial_check(v[3], {"d (message direction)", -spatial_big, spatial_big, 0.0}));
    zuv_pan3d8(px, py, pz, d, ref_distance, x->ctl.chan_amp.data());
    apply_gain(x->ctl);
}

void vuri_polar(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    if (!spatial_inlet(x) || !spatial_enough(argc, 3, "polar")) return;
    float v[3];
    for (int i = 0; i < 3; ++i) v[i] = vuri_get_value(&argv[i]);
    const auto azimuth = static_cast<float>(spatial_check(v[0], {"azimuth (message polar)", -180.0, 180.0, 0.0}));
    const auto elevation =
        static_cast<float>(spatial_check(v[1], {"elevation (message polar)", -90.0, 90.0, 0.0}));
    const auto distance = static_cast<float>(
        spatial_check(v[2], {"distance (message polar)", -spatial_big, spatial_big, 0.0}));
    zuv_pan3d8polar(azimuth, elevation, distance, ref_distance, x->ctl.chan_amp.data());
    apply_gain(x->ctl);
}
