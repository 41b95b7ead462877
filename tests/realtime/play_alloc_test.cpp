// edor play's audio callback allocates nothing: ten seconds of a score
// played through a JACK dummy server of the test's own, with fogs starting
// and ending, buffers loaded from a file, made, replaced and freed, and the
// recording written, counting what the callback asks of the allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/play.h"
#include "cli/soundfile.h"
#include "live/jack_server.h"
#include "realtime/counting.h"
#include "realtime/counting_driver.h"
#include "session/score.h"

namespace {

class temp_folder {
public:
    temp_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "edor-play-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~temp_folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

TEST(PlayRealtime, TenSecondsOfTheCallbackAllocateNothing) {
    if (!live_test::jack_installed()) GTEST_SKIP() << "jackd2 is not installed";
    // A period of one and a half vectors: callbacks that run two vectors,
    // and ones that start with what the last left.
    live_test::jack_server server(48000, 96);
    ASSERT_TRUE(server.ready()) << server.log();
    temp_folder dir;
    ASSERT_FALSE(dir.path.empty());

    // A stereo file for a buffer loaded mid-play.
    const std::filesystem::path grain = dir.path / "grain.wav";
    {
        const cli::result<int> format = cli::output_format(grain, cli::sample_format::float32, 2, 48000);
        ASSERT_TRUE(format) << format.error();
        cli::result<cli::sound_file_writer> w = cli::sound_file_writer::create(grain, *format, 2, 48000);
        ASSERT_TRUE(w) << w.error();
        std::vector<float> samples(2 * 24000);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 101) / 101.0f - 0.5f;
        ASSERT_TRUE(w->write(samples));
        ASSERT_TRUE(w->commit());
    }
    const std::string text =
        "buffer src sine 300 500\n"
        "new a 2 src 40\n"
        "0 a env 50 1 20 2 1\n"
        "0 a amp 0.2\n"
        "0 a sig 0 200\n"
        "0 a sig 1 10\n"
        "0 a sig 1 400 9000\n"
        "1000 buffer late grain.wav\n"
        "1001 a set late\n"
        "2000 buffer src noise 400 2\n"
        "3000 a set src\n"
        "3500 a usedfogs\n"
        "3600 a gain 0\n"          // a console line of a statement
        "3700 a test 1\n"          // and lines of a perform routine
        "4000 free late\n"
        "5000 buffer late sine 500 300\n"
        "5001 a set late\n"
        "6000 a transp 1.5\n"
        "7000 a sig 0 0\n"
        "7500 a sig 0 300\n"
        "10000 end\n";
    const session::parsed_score parsed = session::parse_score(text, dir.path / "s.score");
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front().what;

    edor_test::counting_jack jack = edor_test::open_counting_jack(true);
    ASSERT_TRUE(jack.driver) << jack.error;
    edor_test::counting_driver& driver = *jack.driver;
    cli::render_settings settings;
    settings.out = dir.path / "take.wav";
    settings.quiet = true;
    edor_test::allocations = 0;
    edor_test::frees = 0;
    EXPECT_EQ(cli::play_on(driver, parsed.value, settings, {}), cli::exit_ok);
    EXPECT_EQ(edor_test::allocations.load(), 0) << "in " << driver.cycles() << " cycles";
    EXPECT_EQ(edor_test::frees.load(), 0) << "in " << driver.cycles() << " cycles";
    EXPECT_GE(driver.frames(), 480000) << "ten seconds went through the callback";
    EXPECT_TRUE(std::filesystem::exists(settings.out));
}

// Recording ten outputs: the recorder's queue and the audio thread's stack
// are touched before the first cycle, so that no cycle takes a page fault.
TEST(PlayRealtime, RecordingTenOutputsTakesNoPageFault) {
    if (!live_test::jack_installed()) GTEST_SKIP() << "jackd2 is not installed";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer maps its shadow memory as the code first reaches it";
#endif
    live_test::jack_server server(48000, 64);
    ASSERT_TRUE(server.ready()) << server.log();
    temp_folder dir;
    ASSERT_FALSE(dir.path.empty());
    const session::parsed_score parsed = session::parse_score(
        "buffer src noise 1000\nnew a 10 src 40\n0 a env 50 1 20 2 1\n0 a amp 0.1\n0 a sig 0 300\n"
        "0 a sig 1 10\n0 a sig 1 400 4000\n4000 end\n",
        dir.path / "s.score");
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front().what;
    edor_test::counting_jack jack = edor_test::open_counting_jack(false);
    ASSERT_TRUE(jack.driver) << jack.error;
    edor_test::counting_driver& driver = *jack.driver;
    cli::render_settings settings;
    settings.out = dir.path / "take.wav";
    settings.quiet = true;
    EXPECT_EQ(cli::play_on(driver, parsed.value, settings, {}), cli::exit_ok);
    EXPECT_GE(driver.frames(), 4 * 48000);
    EXPECT_EQ(driver.first_cycle_faults(), 0);
    EXPECT_EQ(driver.later_faults(), 0) << "in " << driver.cycles() << " cycles";
}

}  // namespace
