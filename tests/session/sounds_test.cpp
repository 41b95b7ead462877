// Built-in sounds: sine, noise and the default sample1.
#include <gtest/gtest.h>

#include <cmath>

#include "session/sounds.h"
#include "samples.h"

namespace cli = session;

namespace {

TEST(BuiltInSounds, SineHasItsLengthPhaseAndFrequency) {
    // 1000 Hz at 8000 Hz: eight samples per period.
    const cli::sound s = cli::make_sine(1000.0, 2.0, 2, 8000.0f);
    ASSERT_EQ(s.channels, 2);
    // 2 ms at 8000 Hz is 16 frames, two whole periods. A frame has one sample per channel,
    // interleaved, so channel 0 of frame i is at 2 * i.
    ASSERT_EQ(s.frames(), 16);
    EXPECT_EQ(s.sample_rate, 8000.0f);
    const float r = static_cast<float>(std::sqrt(0.5));
    const float period[8] = {0, r, 1, r, 0, -r, -1, -r};
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(s.samples[2 * i], period[i % 8], 1e-6) << i;
        EXPECT_EQ(s.samples[2 * i], s.samples[2 * i + 1]) << "channels differ at " << i;
    }
}

TEST(BuiltInSounds, NoiseIsTheSameEveryTimeAndWhite) {
    const cli::sound a = cli::make_noise(100.0, 2, 44100.0f);
    const cli::sound b = cli::make_noise(100.0, 2, 44100.0f);
    ASSERT_EQ(a.frames(), 4410);
    EXPECT_EQ(a.samples, b.samples);
    double sum = 0.0, square = 0.0;
    for (float x : a.samples) {
        ASSERT_GE(x, -1.0f);
        ASSERT_LT(x, 1.0f);
        sum += x;
        square += x * x;
    }
    const double n = static_cast<double>(a.samples.size());
    // The mean of 8820 such samples has a standard error near 0.006, so 0.02 is about three of
    // them. As the noise is the same each time, the result cannot vary between runs.
    EXPECT_NEAR(sum / n, 0.0, 0.02);
    EXPECT_NEAR(square / n, 1.0 / 3.0, 0.02);  // uniform on [-1, 1)
    EXPECT_NE(a.samples[0], a.samples[1]) << "the two channels carry the same noise";
}

TEST(BuiltInSounds, DefaultSampleIsASoftSecondWithQuietEnds) {
    const cli::sound s = cli::make_default_sample(48000.0f);
    ASSERT_EQ(s.channels, 1);
    ASSERT_EQ(s.frames(), 48000);
    EXPECT_TRUE(session_test::all_finite(s.samples));
    EXPECT_FLOAT_EQ(session_test::peak(s.samples), 0.5f);
    EXPECT_EQ(s.samples.front(), 0.0f);
    // Unlike the first sample, the last need not be exactly 0, but it must be small enough that
    // stopping there makes no click.
    EXPECT_LT(std::abs(s.samples.back()), 1e-6f);
}

}  // namespace
