// The fused multiply-add in double arithmetic (the web build's) against the
// C library's, correctly rounded here, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "render/fused.h"

namespace {

struct fma_case {
    const char* what;
    float a, b, c;
};

const float max = std::numeric_limits<float>::max();

// Sums whose double falls on a float midpoint with the exact sum on either
// side, in the normal and subnormal floats and at the edge of the range.
const fma_case cases[] = {
    {"below a midpoint", 1.0f + 0x1p-20f, 1.0f - 0x1p-20f, 0x1p24f},
    {"below a negative midpoint", -(1.0f + 0x1p-20f), 1.0f - 0x1p-20f, -0x1p24f},
    {"above a midpoint", -(1.0f + 0x1p-20f), 1.0f - 0x1p-20f, 0x1p24f + 2.0f},
    {"below a subnormal midpoint", 0x1p-75f * (1.0f + 0x1p-23f), 0x1p-75f * (1.0f - 0x1p-23f), 513 * 0x1p-149f},
    {"exactly on a midpoint", 1.0f, 1.0f, 0x1p24f},
    {"below the edge of the floats", 1.0f + 0x1p-20f, (1.0f - 0x1p-20f) * 0x1p103f, max},
    {"a product that overflows", max, 2.0f, -max},
    {"zeros of both signs", -0.0f, 1.0f, 0.0f},
    {"negative zeros", -0.0f, 1.0f, -0.0f},
    {"a cancelling sum", 3.0f, 0.5f, -1.5f},
    {"infinity", INFINITY, 1.0f, 1.0f},
};

TEST(FusedInDouble, MatchesTheCorrectlyRoundedFma) {
    for (const auto& [what, a, b, c] : cases)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(vuri_fmaf_in_double(a, b, c)),
                  std::bit_cast<std::uint32_t>(std::fma(a, b, c)))
            << what << ": " << std::fma(a, b, c);
}

TEST(FusedInDouble, MatchesOnCubicsOfRandomSamples) {
    // Weights and samples of the cubic's size, sums of all magnitudes.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> scale(-140, 60);
    for (int i = 0; i < 2000000; ++i) {
        const float a = unit(rng), b = std::ldexp(unit(rng), scale(rng)), c = std::ldexp(unit(rng), scale(rng));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(vuri_fmaf_in_double(a, b, c)),
                  std::bit_cast<std::uint32_t>(std::fma(a, b, c)))
            << a << " " << b << " " << c;
    }
}

}  // namespace
