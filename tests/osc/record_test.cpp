// Times in the session record read back to the sample they were written for,
// under the score's own rule: floor(T * sr / 1000).
#include <gtest/gtest.h>

#include <cmath>

#include "osc/record.h"
#include "osc/session.h"
#include "session/score.h"

namespace {

// Turns a time text back into a sample the way a score does. The floor is what makes this strict:
// a text a hair too small for sample 441 reads back as 440, not 441.
std::int64_t read_back(const std::string& ms, int sr) {
    return static_cast<std::int64_t>(std::floor(std::strtod(ms.c_str(), nullptr) * sr / 1000.0));
}

TEST(Record, TimesReadBackToTheirSample) {
    for (int sr : {44100, 48000, 22050, 96000, 11025, 192000}) {
        int shorter_than_plain = 0;
        for (std::int64_t sample = 0; sample < 200000; ++sample) {
            const std::string t = osc::time_text(sample, sr);
            ASSERT_EQ(read_back(t, sr), sample) << sr << " Hz, \"" << t << "\"";
            // Counts the samples for which the plain quotient sample * 1000 / sr, computed in
            // double, does not come back to the same sample.
            if (std::floor(sample * 1000.0 / sr * sr / 1000.0) != sample) ++shorter_than_plain;
        }
        // The naive text fails somewhere at 44.1 kHz: the test would catch it.
        if (sr == 44100) {
            EXPECT_GT(shorter_than_plain, 0);
        }
    }
    // Far beyond the loop's range and close to the largest 32-bit signed value, where the
    // milliseconds have many more digits before the point: 2147000000 samples are about 13.5 hours
    // at 44.1 kHz.
    for (std::int64_t sample : {std::int64_t{1} << 30, std::int64_t{2147000000}})
        EXPECT_EQ(read_back(osc::time_text(sample, 44100), 44100), sample);
}

// Checks the end of a ramp and not its length alone. The start time is itself a rounded text, so
// the ramp's text has to be chosen for the sum: at 7 with a length of 441, the start plus the ramp
// must floor to 448.
TEST(Record, RampsEndOnTheirSample) {
    for (int sr : {44100, 48000, 96000}) {
        for (std::int64_t at : {0, 1, 7, 441, 12345, 999999}) {
            for (std::int64_t len : {0, 1, 2, 63, 4410, 100001}) {
                const double t = std::strtod(osc::time_text(at, sr).c_str(), nullptr);
                const double ms = std::strtod(osc::ramp_text(at, len, sr).c_str(), nullptr);
                ASSERT_GE(ms, 0.0);
                EXPECT_EQ(static_cast<std::int64_t>(std::floor((t + ms) * sr / 1000.0)), at + len)
                    << sr << " Hz at " << at << " for " << len;
            }
        }
    }
}

// A ramp of no samples is written as none, at whatever sample it lands (it
// once walked every double below a few ulps of its start down to 0).
TEST(Record, RampsOfNoSamplesAreZero) {
    for (int sr : {44100, 48000, 22050}) {
        for (std::int64_t at = 0; at < 3000; ++at) {
            ASSERT_EQ(osc::ramp_text(at, 0, sr), "0") << sr << " Hz at " << at;
            ASSERT_EQ(osc::timed_line("v sig 2 0.5 0", at, sr), osc::time_text(at, sr) + " v sig 2 0.5 0") << at;
        }
    }
    // A ramp much shorter than its start, late in a session: found at once.
    const std::int64_t late = std::int64_t{1} << 31;
    const double t = std::strtod(osc::time_text(late, 48000).c_str(), nullptr);
    const double ms = std::strtod(osc::ramp_text(late, 1, 48000).c_str(), nullptr);
    EXPECT_EQ(static_cast<std::int64_t>(std::floor((t + ms) * 48000 / 1000.0)), late + 1);
}

TEST(Record, SetupLinesPlayTheSameFromAnotherFolder) {
    const session::parsed_score p = session::parse_score(
        "new v 2\nbuffer b sounds/x.wav\n0 v sig 0 2 10\n12.5 v 3: 0.5\n20 new w 4 sample1\n30 delete w\n",
        "setups/one.score");
    ASSERT_TRUE(p.errors.empty());
    std::vector<std::string> lines;
    // Each event's own time is floored to a sample first: 12.5 ms is 551.25 samples, so 551, while
    // 20 ms and 30 ms give 882 and 1323. The 10 ms ramp likewise becomes 441 samples.
    for (const session::statement& e : p.value.events)
        lines.push_back(osc::score_line(e, static_cast<std::int64_t>(std::floor(e.time_ms * 44100 / 1000.0)), 44100));
    const std::string folder = std::filesystem::current_path().string();
    EXPECT_EQ(osc::setup_lines(p.value, 44100).front(), "new v 2");
    // The path was relative to the score's folder, setups. It is written out in full, so the line
    // still finds the sound when the record lies elsewhere.
    EXPECT_EQ(lines, (std::vector<std::string>{"0 buffer b " + folder + "/setups/sounds/x.wav",
                                               "0 v sig 0 2 " + osc::ramp_text(0, 441, 44100),
                                               osc::time_text(551, 44100) + " v 3: 0.5",
                                               osc::time_text(882, 44100) + " new w 4 sample1",
                                               osc::time_text(1323, 44100) + " delete w"}));
}

TEST(Record, LiveRampsAreRewrittenToTheScoresRule) {
    // Live, a ramp of MS lasts floor(MS * sr / 1000) samples from where it lands.
    const std::string line = osc::timed_line("edor sig 0 8.0 10", 7, 44100);
    ASSERT_TRUE(line.starts_with(osc::time_text(7, 44100) + " edor sig 0 8.0 ")) << line;
    // strtod stops at the space after the time, so it can run on the whole line; the ramp is the
    // line's last word.
    const double t = std::strtod(line.c_str(), nullptr);
    const double ms = std::strtod(line.substr(line.rfind(' ') + 1).c_str(), nullptr);
    EXPECT_EQ(static_cast<std::int64_t>(std::floor((t + ms) * 44100 / 1000.0)), 7 + 441);
    // Sample 0 is written as a plain 0, and a statement without a ramp passes through unchanged.
    EXPECT_EQ(osc::timed_line("edor bang", 0, 44100), "0 edor bang");
}

}  // namespace
