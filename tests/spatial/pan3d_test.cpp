// The eight-speaker cube panner.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "spatial/spatial.h"

namespace {

using gains8 = std::array<float, 8>;

// Rounded to float once, because the rows compare exactly: 1/8 of 1024 is entry 128 of
// zuv_sqrt_table, and the gain has to equal it bit for bit.
const float r8 = static_cast<float>(std::sqrt(1.0 / 8));     // weight 1/8 on every corner
const float r3_16 = static_cast<float>(std::sqrt(3.0 / 16));  // weight 3/16

class Pan3d : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zuv_init_utils(); }

    // The gains start at -7, which no table entry holds, so a speaker left unwritten fails the
    // comparison. 2.6 is the reference distance: d at or above it does not pull the position
    // inwards.
    static gains8 pan(float x, float y, float z, float d) {
        gains8 g;
        g.fill(-7.0f);
        zuv_pan3d8(x, y, z, d, 2.6f, g.data());
        return g;
    }
    static gains8 polar(float azimuth, float elevation, float d) {
        gains8 g;
        g.fill(-7.0f);
        zuv_pan3d8polar(azimuth, elevation, d, 2.6f, g.data());
        return g;
    }
};

// Gains are indexed by speaker: 0 to 3 are the +z layer and 4 to 7 the -z layer, each in the order
// (-x,+y), (+x,+y), (+x,-y), (-x,-y).
struct cube_row {
    const char* guards;
    float x, y, z, d;
    gains8 gains;
};

TEST_F(Pan3d, CornersFacesAndCentre) {
    const cube_row rows[] = {
        {"centre: all corners alike", 0, 0, 0, 5, {r8, r8, r8, r8, r8, r8, r8, r8}},
        {"+x face", 1, 0, 0, 5, {0, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0}},
        {"-y face", 0, -1, 0, 5, {0, 0, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f}},
        {"+z face", 0, 0, 1, 5, {0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0}},
        {"corner 1", 1, 1, 1, 5, {0, 1, 0, 0, 0, 0, 0, 0}},
        {"0.6 times sqrt 3 leaves the cube: clamped to corner 1", 0.6f, 0.6f, 0.6f, 5, {0, 1, 0, 0, 0, 0, 0, 0}},
        {"corner 7", -1, -1, -1, 5, {0, 0, 0, 0, 0, 0, 0, 1}},
        {"corner 0", -1, 1, 1, 5, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"corner 6", 1, -1, -1, 5, {0, 0, 0, 0, 0, 0, 1, 0}},
        {"half distance pulls +x halfway in", 1, 0, 0, 1.3f, {0.25f, r3_16, r3_16, 0.25f, 0.25f, r3_16, r3_16, 0.25f}},
        {"distance 0 is the centre", 1, 1, 1, 0, {r8, r8, r8, r8, r8, r8, r8, r8}},
        {"reference distance itself pulls nothing", 1, 0, 0, 2.6f, {0, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0}},
        {"mirror: -reference distance sends corner 1 to corner 7", 1, 1, 1, -2.6f, {0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const cube_row& r : rows) EXPECT_EQ(pan(r.x, r.y, r.z, r.d), r.gains) << r.guards;
}

// 0.577 times sqrt 3 is about 0.9994, so corner 1 weighs about 0.9991, or 1023.07 table steps, and
// the index rounds down to 1023.
TEST_F(Pan3d, JustInsideTheCornerReadsTheEntryBelowOne) {
    const gains8 g = pan(0.577f, 0.577f, 0.577f, 5);
    EXPECT_EQ(g[1], zuv_sqrt_table[1023]);
    EXPECT_LT(g[1], 1.0f);
}

// Angles are in degrees. The tolerance covers a weight that rounds to just under its step: entry
// 255 gives 0.499 where 256 gives 0.5. A tolerance of 0 demands equality.
struct polar_row {
    const char* guards;
    float azimuth, elevation, d;
    gains8 gains;
    float tolerance;
};

TEST_F(Pan3d, PolarAxes) {
    // At azimuth 45 x and y are both 0.707, and times sqrt 3 they clamp to 1, so corners 1 and 5
    // weigh 2 * 2 * 1 / 8 = 1/2 each.
    const float h = static_cast<float>(std::sqrt(0.5));
    const polar_row rows[] = {
        {"azimuth 0 is +y", 0, 0, 5, {0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0}, 0},
        {"azimuth 90 is +x", 90, 0, 5, {0, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0}, 0.02f},
        {"azimuth 45 between +x and +y", 45, 0, 5, {0, h, 0, 0, 0, h, 0, 0}, 0.001f},
        {"azimuth 180 is -y", 180, 0, 5, {0, 0, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f}, 0.02f},
        {"elevation 90 is the +z layer", 0, 90, 5, {0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0}, 0.002f},
        {"elevation -90 is the -z layer", 0, -90, 5, {0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f}, 0.002f},
        {"distance 0 is the centre", 123, 45, 0, {r8, r8, r8, r8, r8, r8, r8, r8}, 0},
    };
    for (const polar_row& r : rows) {
        const gains8 g = polar(r.azimuth, r.elevation, r.d);
        for (int i = 0; i < 8; ++i) EXPECT_NEAR(g[i], r.gains[i], r.tolerance) << r.guards << ", speaker " << i;
    }
}

// Each corner's weight is the product of three linear weights in double; the
// table quantises it down by less than one step.
std::array<double, 8> trilinear(double x, double y, double z) {
    const int sx[8] = {-1, 1, 1, -1, -1, 1, 1, -1};
    const int sy[8] = {1, 1, -1, -1, 1, 1, -1, -1};
    const int sz[8] = {1, 1, 1, 1, -1, -1, -1, -1};
    std::array<double, 8> w;
    // The two factors of an axis, 1 + x and 1 - x, add up to 2, so the eight weights sum to 8 / 8
    // = 1 for any position. That sum is the constant power tested below.
    for (int i = 0; i < 8; ++i) w[i] = (1 + sx[i] * x) * (1 + sy[i] * y) * (1 + sz[i] * z) / 8;
    return w;
}

TEST_F(Pan3d, ConstantPowerThroughoutTheCube) {
    const double step = 1.0 / 1024;
    for (float d : {0.0f, 0.7f, 1.3f, 2.0f, 2.6f, 9.0f}) {
        for (float x = -1.0f; x <= 1.0f; x += 0.125f) {
            for (float y = -1.0f; y <= 1.0f; y += 0.25f) {
                for (float z = -1.0f; z <= 1.0f; z += 0.25f) {
                    const gains8 g = pan(x, y, z, d);
                    const auto clamp = [](double v) { return std::fmax(-1.0, std::fmin(1.0, v * std::sqrt(3.0))); };
                    const double s = d < 2.6f ? d / 2.6 : 1.0;
                    const auto w = trilinear(clamp(x) * s, clamp(y) * s, clamp(z) * s);
                    double power = 0;
                    for (int i = 0; i < 8; ++i) {
                        const double p = double(g[i]) * g[i];
                        power += p;
                        // Rounding the index down puts the squared gain between w - step and w.
                        // The check is therefore centred half a step below w, and 1e-5 allows for
                        // float rounding.
                        EXPECT_NEAR(p, w[i] - step / 2, step / 2 + 1e-5)
                            << "x " << x << " y " << y << " z " << z << " d " << d << " speaker " << i;
                    }
                    EXPECT_LE(power, 1.0 + 1e-5) << "x " << x << " y " << y << " z " << z << " d " << d;
                    // Each of the eight squared gains may lose up to one step, so the power may
                    // fall to 1 - 8/1024, about 0.992, but must not rise above 1.
                    EXPECT_GE(power, 1.0 - 8 * step - 1e-5) << "x " << x << " y " << y << " z " << z << " d " << d;
                }
            }
        }
    }
}

TEST_F(Pan3d, PolarKeepsConstantPower) {
    for (float az = -180; az <= 180; az += 7.5f) {
        for (float el = -90; el <= 90; el += 7.5f) {
            const gains8 g = polar(az, el, 5);
            double power = 0;
            for (float v : g) power += double(v) * v;
            EXPECT_LE(power, 1.0 + 1e-5) << az << " " << el;
            EXPECT_GE(power, 1.0 - 8.0 / 1024 - 1e-5) << az << " " << el;
        }
    }
}

// A negative distance mirrors the position through the centre.
TEST_F(Pan3d, NegativeDistanceMirrors) {
    // The distances end at the reference: beyond it a positive d changes nothing while a negative
    // one keeps scaling the position outwards, so the two sides would no longer match.
    for (float d : {0.3f, 1.3f, 2.6f}) {
        for (float x : {-0.9f, -0.2f, 0.4f, 1.0f}) {
            EXPECT_EQ(pan(x, 0.3f, -0.5f, -d), pan(-x, -0.3f, 0.5f, d)) << x << " " << d;
        }
    }
}

// Below minus the reference distance the position leaves the cube, and for
// non-finite input the weights are not numbers; every read stays inside the
// table and every gain is one of its entries.
TEST_F(Pan3d, NoDistanceOrCoordinateReadsOutsideTheTable) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float coords[] = {0, 0.3f, -1, 1, 5, -7, 1e30f, -1e30f, inf, -inf, nan};
    const float distances[] = {-1e30f, -2.6f, -2.61f, -5.2f, -1e6f, nan, inf, -inf, 0, 1e30f};
    for (float d : distances) {
        for (float x : coords) {
            for (float y : {0.0f, 1.0f, -3.0f, nan}) {
                const gains8 g = pan(x, y, 0.5f, d);
                for (int i = 0; i < 8; ++i) {
                    const double g2 = double(g[i]) * g[i];
                    // Squaring a gain and multiplying by 1024 recovers its table index, since an
                    // entry's square is within 1e-6 of index / 1024.
                    const auto k = static_cast<int>(std::lround(g2 * 1024));
                    // The range is tested before the table is indexed, so a stray gain such as the
                    // -7 prefill, with k = 50176, fails without a read past the end.
                    ASSERT_TRUE(k >= 0 && k <= 1024 && zuv_sqrt_table[k] == g[i])
                        << "x " << x << " y " << y << " d " << d << " speaker " << i << " gain " << g[i];
                }
            }
        }
    }
}

TEST_F(Pan3d, NegativeOrNaNWeightsSoundNothing) {
    // d = -5.2 doubles the mirrored position: x = 2 leaves the -x corners with
    // weights below zero.
    const gains8 g = pan(1, 0, 0, -5.2f);
    // These four are the +x corners: with the position at x = -2 each weighs (1 - 2) / 8 = -1/8.
    for (int i : {1, 2, 5, 6}) EXPECT_EQ(g[i], 0.0f) << i;
    const gains8 n = pan(std::numeric_limits<float>::quiet_NaN(), 0, 0, 5);
    // x enters the weight of each corner, so one NaN coordinate silences all eight. EXPECT_EQ
    // would also reject a NaN gain, because NaN equals nothing.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(n[i], 0.0f) << i;
}

}  // namespace
