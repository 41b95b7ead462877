// Amplitude and position to output entries: four-speaker angle, stereo pan,
// eight-speaker circle and first-order B-format.
#include <cmath>

#include "spatial/messages.h"
#include "spatial/spatial.h"
#include "zuv/zuv.h"

namespace {

constexpr double steps_per_degree = 2.8444444444444446;  // 1024 / 360

// Checks the gate and the argument count, then reads the amplitude, which is
// checked after the gain is folded in (the double product, as a float); its
// replacement stays unscaled.
bool read_amplitude(t_vuri* x, short argc, const host::t_atom* argv, short needed, spatial_arg id,
                    float* amplitude) {
    const t_spatial_range& r = spatial_arg_of(id);
    if (!spatial_inlet(x) || !spatial_enough(argc, needed, r.message)) return false;
    const float scaled = static_cast<float>(vuri_get_value(&argv[0]) * x->ctl.gain);
    *amplitude = static_cast<float>(vuri_arg_check(r, scaled));
    return true;
}

// Negative positions wrap round the circle through the two's-complement mask.
float pan_gain(float degrees) {
    return zuv_sin_pan_table[zuv_trunc_int32(degrees * steps_per_degree) & 1023];
}

float pos_gain(float speakers) { return zuv_sin_pos_table[zuv_trunc_int32(speakers * 4096.0) & 32767]; }

}  // namespace

void vuri_angle(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    float a;
    if (!read_amplitude(x, argc, argv, 2, spatial_arg::angle_amplitude, &a)) return;
    const auto theta = static_cast<float>(spatial_read(&argv[1], spatial_arg::angle));
    constexpr float offsets[4] = {225.0f, 135.0f, 45.0f, -45.0f};
    for (int c = 0; c < 4; ++c) x->ctl.chan_amp[c] = a * pan_gain(theta + offsets[c]);
    x->ctl.dirty = 1;
}

void vuri_pan(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    float a;
    if (!read_amplitude(x, argc, argv, 2, spatial_arg::pan_amplitude, &a)) return;
    const auto p = static_cast<float>(spatial_read(&argv[1], spatial_arg::pan));
    const float d = p * 45.0f;
    const float g0 = a * pan_gain(d + 225.0f);
    const float g1 = a * pan_gain(d + 135.0f);
    // The rear pair follows the front pair.
    x->ctl.chan_amp[0] = x->ctl.chan_amp[3] = g0;
    x->ctl.chan_amp[1] = x->ctl.chan_amp[2] = g1;
    x->ctl.dirty = 1;
}

void vuri_pan8(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    float a;
    if (!read_amplitude(x, argc, argv, 2, spatial_arg::pan8_amplitude, &a)) return;
    const auto p = static_cast<float>(spatial_read(&argv[1], spatial_arg::pan8));
    // Speaker j sits at position j + 0.5.
    const float q = p - 0.5f;
    for (int j = 0; j < 8; ++j) x->ctl.chan_amp[j] = a * pos_gain(q + static_cast<float>(4 - j));
    x->ctl.dirty = 1;
}

void vuri_panb(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    float a;
    if (!read_amplitude(x, argc, argv, 3, spatial_arg::panb_amplitude, &a)) return;
    // Unlike the other positions the angles stay double through the check;
    // only their radians are rounded to floats.
    const double azimuth = spatial_read(&argv[1], spatial_arg::panb_azimuth);
    const double elevation = spatial_read(&argv[2], spatial_arg::panb_elevation);
    constexpr double radians_per_degree = 0.017453;
    const double az = static_cast<float>(azimuth * radians_per_degree);
    const double el = static_cast<float>(elevation * radians_per_degree);
    t_ctl& ctl = x->ctl;
    ctl.chan_amp[0] = static_cast<float>(a * 0.707107);
    ctl.chan_amp[1] = static_cast<float>(a * (std::cos(az) * std::cos(el)));
    ctl.chan_amp[2] = static_cast<float>(a * (std::sin(az) * std::cos(el)));
    ctl.chan_amp[3] = static_cast<float>(a * std::sin(el));
    ctl.dirty = 1;
}
