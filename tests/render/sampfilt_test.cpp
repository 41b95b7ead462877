// The interpolation table: telling rows, the constant, and every row bitwise
// against a plain single-precision evaluation of the Lagrange weights.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "host/host.h"
#include "render/reader.h"
#include "support/engine_fixture.h"

namespace {

using row = std::array<float, 4>;

// Row r starts at float 4 * r and holds the weights of four neighbouring taps for the fraction r /
// 256.
row table_row(int r) {
    const float* w = zuv_sampfilt_tab + 4 * r;
    return {w[0], w[1], w[2], w[3]};
}

// Third-order Lagrange weights of taps -1, 0, 1, 2 at f, in floats, with the
// table's own approximation of -1/6.
row lagrange(int r) {
    const float k = std::bit_cast<float>(std::uint32_t{0xBE2AAAAD});
    const float f = static_cast<float>(r) / 256.0f;
    const float a = 1.0f - f, b = 2.0f - f, c = f + 1.0f;
    // The parentheses fix the order of rounding, which the bitwise comparison depends on. For r =
    // 64, f is 0.25 and the second weight is 1.75 * (0.75 * 0.625) = 105/128.
    return {((f * k) * a) * b, b * (a * (c * 0.5f)), b * (f * (c * 0.5f)), a * (f * (c * k))};
}

class SampfiltTab : public ::testing::Test {
protected:
    void SetUp() override { edor_test::need_sampfilt_tab(); }
};

// A plain TEST, as it needs no table: the two literals end in AD and AB, two steps apart.
TEST(SampfiltConstant, IsTwoUlpsFromTheNearestToMinusOneSixth) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(-0.1666667f), 0xBE2AAAADu);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(-1.0f / 6.0f), 0xBE2AAAABu);
}

TEST_F(SampfiltTab, RowZeroIsTheMiddleTapWithNegativeZeros) {
    // At f = 0 the outer weights are 0 times the negative k, hence -0. EXPECT_EQ takes -0 and 0 as
    // equal, so the signs are checked separately.
    const row w = table_row(0);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_TRUE(std::signbit(w[0]));
    EXPECT_EQ(w[1], 1.0f);
    EXPECT_EQ(w[2], 0.0f);
    EXPECT_FALSE(std::signbit(w[2]));
    EXPECT_EQ(w[3], 0.0f);
    EXPECT_TRUE(std::signbit(w[3]));
}

TEST_F(SampfiltTab, QuarterAndHalfRowsAreTheLagrangeValues) {
    // Tolerance: k is 2e-7 relative away from -1/6, plus float rounding.
    const struct {
        const char* name;
        int r;
        row expected;
    } cases[] = {
        {"quarter", 64, {-7.0f / 128, 105.0f / 128, 35.0f / 128, -5.0f / 128}},
        {"half", 128, {-1.0f / 16, 9.0f / 16, 9.0f / 16, -1.0f / 16}},
    };
    for (const auto& c : cases) {
        const row w = table_row(c.r);
        for (int t = 0; t < 4; ++t) EXPECT_NEAR(w[t], c.expected[t], 3e-7) << c.name << " tap " << t;
    }
}

TEST_F(SampfiltTab, LastRowIsTheFirstReversed) {
    // Replacing f by 1 - f mirrors the taps, but the products round in a different order, so the
    // match is only near.
    const row first = table_row(1), last = table_row(255);
    for (int t = 0; t < 4; ++t) EXPECT_NEAR(last[t], first[3 - t], 2e-7) << "tap " << t;
}

TEST_F(SampfiltTab, EveryRowMatchesTheReferenceBitwiseAndSumsToOne) {
    for (int r = 0; r < 256; ++r) {
        const row w = table_row(r), ref = lagrange(r);
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(w[t]), std::bit_cast<std::uint32_t>(ref[t]))
                << "row " << r << " tap " << t;
        // The cast makes the whole sum double, so only the weights' own rounding counts.
        EXPECT_NEAR(double(w[0]) + w[1] + w[2] + w[3], 1.0, 5e-7) << "row " << r;
    }
}

TEST_F(SampfiltTab, BuildingAgainKeepsTheTable) {
    const float* before = zuv_sampfilt_tab;
    EXPECT_EQ(zuv_make_sampfilt_tab(), 1);
    EXPECT_EQ(zuv_sampfilt_tab, before);
}

TEST_F(SampfiltTab, NoMemoryGivesZeroAndNoTable) {
    // The pointer is kept and cleared so that the build has to ask for memory. The checks are
    // EXPECTs, which carry on after a failure, so the allocator and the table are restored for
    // later tests either way.
    float* built = zuv_sampfilt_tab;
    zuv_sampfilt_tab = nullptr;
    host::fail_getbytes(true);
    EXPECT_EQ(zuv_make_sampfilt_tab(), 0);
    EXPECT_EQ(zuv_sampfilt_tab, nullptr);
    host::fail_getbytes(false);
    zuv_sampfilt_tab = built;
}

}  // namespace
