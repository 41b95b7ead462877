// Trilinear panning over a cube of eight speakers, constant power.
#include <cmath>

#include "spatial/spatial.h"
#include "zuv/zuv.h"

namespace {

float clamp_unit(float v) {
    if (v > 1.0f) return 1.0f;
    if (v < -1.0f) return -1.0f;
    return v;
}

// sqrt(w) for a weight in [0, 1], quantised to 1024 steps. A position outside
// the cube (a distance below minus the reference) can give weights outside
// [0, 1] or NaN: large ones wrap by the remainder, negative ones and NaN
// (which truncates to the lower bound) sound nothing.
float corner_gain(float weight) {
    std::int32_t k = zuv_trunc_int32(weight * 1024.0f) % 1025;
    if (k < 0) k = 0;
    return zuv_sqrt_table[k];
}

}  // namespace

void zuv_pan3d8(float x, float y, float z, float distance, float ref_distance, float* gains) {
    constexpr float sqrt3 = 1.7320508f;
    x = clamp_unit(x * sqrt3);
    y = clamp_unit(y * sqrt3);
    z = clamp_unit(z * sqrt3);
    if (distance < ref_distance) {
        const float s = distance / ref_distance;
        x *= s;
        y *= s;
        z *= s;
    }
    const float px = 1.0f + x, mx = 1.0f - x;
    const float py = 1.0f + y, my = 1.0f - y;
    const float pz = 1.0f + z, mz = 1.0f - z;
    // Each layer goes round (-x,+y), (+x,+y), (+x,-y), (-x,-y).
    const float layer[4] = {mx * py, px * py, px * my, mx * my};
    for (int i = 0; i < 4; ++i) {
        gains[i] = corner_gain((pz * layer[i]) * 0.125f);
        gains[4 + i] = corner_gain((mz * layer[i]) * 0.125f);
    }
}

void zuv_pan3d8polar(float azimuth, float elevation, float distance, float ref_distance, float* gains) {
    constexpr double pi = 3.141592653589793;
    const float e = static_cast<float>(elevation * pi / 180.0);
    const float a = static_cast<float>(azimuth * pi / 180.0);
    const float c = std::cos(e);
    zuv_pan3d8(std::sin(a) * c, std::cos(a) * c, std::sin(e), distance, ref_distance, gains);
}
