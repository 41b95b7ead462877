// The shared gain tables.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "render/reader.h"
#include "spatial/spatial.h"
#include "zuv/zuv.h"

namespace {

constexpr double pi = std::numbers::pi;

class Tables : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. Other suites in the same program may have
    // built the tables already, which SecondInitChangesNothing shows to be harmless.
    static void SetUpTestSuite() { zuv_init_utils(); }
};

// The table is held as a plain pointer so that tables of different lengths can share one list of
// rows; index must lie inside the table it is paired with.
struct entry_row {
    const char* guards;
    const float* table;
    int index;
    double value;  // exact; the table holds it rounded to float
};

// The pan lobe covers entries 256 to 767 and the pos lobe 12288 to 20479. The sine lobe is sin((k
// - 256) * pi / 512), so entry 384 is sin(pi / 4). The square root lobe rises as sqrt((k - 256) /
// 256) and falls as sqrt((768 - k) / 256), so entry 767 is sqrt(1 / 256) = 1/16.
TEST_F(Tables, HoldTheirClosedFormsAtTheEdgesOfEachLobe) {
    const float* sin_pan = zuv_sin_pan_table.data();
    const float* sqrt_pan = zuv_sqrt_pan_table.data();
    const float* sin_pos = zuv_sin_pos_table.data();
    const float* sqrt_pos = zuv_sqrt_pos_table.data();
    const float* root = zuv_sqrt_table.data();
    const entry_row rows[] = {
        {"sin pan: zero just before the lobe", sin_pan, 255, 0.0},
        {"sin pan: lobe starts at zero", sin_pan, 256, 0.0},
        {"sin pan: quarter of the lobe", sin_pan, 384, std::sin(pi / 4)},
        {"sin pan: peak", sin_pan, 512, 1.0},
        {"sin pan: last lobe entry", sin_pan, 767, std::sin(pi / 512)},
        {"sin pan: zero after the lobe", sin_pan, 768, 0.0},
        {"sin pan: first entry", sin_pan, 0, 0.0},
        {"sin pan: last entry", sin_pan, 1023, 0.0},
        {"sqrt pan: zero before the lobe", sqrt_pan, 255, 0.0},
        {"sqrt pan: rising half starts at zero", sqrt_pan, 256, 0.0},
        {"sqrt pan: rising half ends below one", sqrt_pan, 511, std::sqrt(255.0 / 256)},
        {"sqrt pan: falling half starts at one", sqrt_pan, 512, 1.0},
        {"sqrt pan: last lobe entry", sqrt_pan, 767, 1.0 / 16},
        {"sqrt pan: zero after the lobe", sqrt_pan, 768, 0.0},
        {"sin pos: zero before the lobe", sin_pos, 12287, 0.0},
        {"sin pos: lobe starts at zero", sin_pos, 12288, 0.0},
        {"sin pos: peak", sin_pos, 16384, 1.0},
        {"sin pos: last lobe entry", sin_pos, 20479, std::sin(8191 * pi / 8192)},
        {"sin pos: zero after the lobe", sin_pos, 20480, 0.0},
        {"sin pos: last entry", sin_pos, 32767, 0.0},
        {"sqrt pos: zero before the lobe", sqrt_pos, 12287, 0.0},
        {"sqrt pos: rising half ends below one", sqrt_pos, 16383, std::sqrt(4095.0 / 4096)},
        {"sqrt pos: peak", sqrt_pos, 16384, 1.0},
        {"sqrt pos: last lobe entry", sqrt_pos, 20479, std::sqrt(1.0 / 4096)},
        {"sqrt pos: zero after the lobe", sqrt_pos, 20480, 0.0},
        {"sqrt: zero", root, 0, 0.0},
        {"sqrt: an eighth", root, 128, std::sqrt(1.0 / 8)},
        {"sqrt: a quarter", root, 256, 0.5},
        {"sqrt: last computed entry", root, 1023, std::sqrt(1023.0 / 1024)},
        {"sqrt: the extra entry for weight one", root, 1024, 1.0},
    };
    for (const entry_row& r : rows) EXPECT_EQ(r.table[r.index], static_cast<float>(r.value)) << r.guards;
}

// Neighbouring speakers read sin and cos of one angle: constant power.
TEST_F(Tables, SineLobesCrossfadeWithConstantPower) {
    // The lobe is half a sine period over 512 entries, so 256 entries further on is 90 degrees
    // later and reads the cosine. At k = 256 the pair is 0 and 1. Stopping at 511 keeps k + 256
    // inside the lobe.
    for (int k = 256; k < 512; ++k) {
        const double a = zuv_sin_pan_table[k], b = zuv_sin_pan_table[k + 256];
        EXPECT_NEAR(a * a + b * b, 1.0, 1e-6) << "pan index " << k;
    }
    // Here the lobe is 8192 entries long, so the neighbour a quarter period away is 4096 entries
    // on.
    for (int k = 12288; k < 16384; ++k) {
        const double a = zuv_sin_pos_table[k], b = zuv_sin_pos_table[k + 4096];
        EXPECT_NEAR(a * a + b * b, 1.0, 1e-6) << "pos index " << k;
    }
}

TEST_F(Tables, SquareRootTableInvertsTheQuantisedWeight) {
    for (int i = 0; i <= 1024; ++i) {
        const double g = zuv_sqrt_table[i];
        EXPECT_NEAR(g * g, i / 1024.0, 1e-6) << i;
        // Entry 0 has no predecessor. Strict growth means no two weights share a gain, so a gain
        // identifies its index.
        if (i > 0) {
            EXPECT_GT(zuv_sqrt_table[i], zuv_sqrt_table[i - 1]) << i;
        }
    }
}

TEST_F(Tables, SecondInitChangesNothing) {
    const std::vector<float> sin_pan(zuv_sin_pan_table.begin(), zuv_sin_pan_table.end());
    const std::vector<float> sqrt_pos(zuv_sqrt_pos_table.begin(), zuv_sqrt_pos_table.end());
    const std::vector<float> root(zuv_sqrt_table.begin(), zuv_sqrt_table.end());
    // The address is kept, not the contents, so a table allocated anew by the second init would
    // show up.
    const float* sampfilt = zuv_sampfilt_tab;
    std::int32_t state = 0;
    zuv_rnd_register_state(&state);
    // The count is taken after the registration, so that the later comparison measures the second
    // init alone.
    const std::int32_t count = zuv_the_rnd_pool.count;

    zuv_init_utils();

    EXPECT_EQ(std::vector<float>(zuv_sin_pan_table.begin(), zuv_sin_pan_table.end()), sin_pan);
    EXPECT_EQ(std::vector<float>(zuv_sqrt_pos_table.begin(), zuv_sqrt_pos_table.end()), sqrt_pos);
    EXPECT_EQ(std::vector<float>(zuv_sqrt_table.begin(), zuv_sqrt_table.end()), root);
    EXPECT_EQ(zuv_sampfilt_tab, sampfilt);
    EXPECT_EQ(zuv_the_rnd_pool.count, count);
    EXPECT_EQ(zuv_rnd_slot(1023), &state) << "a state registered in between stays registered";
    // The pool holds the address of a local variable, so it has to be taken out before the
    // function returns.
    zuv_rnd_deregister_state(&state);
}

TEST_F(Tables, InitBuildsTheInterpolationTableAndThePool) {
    EXPECT_NE(zuv_sampfilt_tab, nullptr);
    EXPECT_GE(zuv_the_rnd_pool.count, 1024);
}

}  // namespace
