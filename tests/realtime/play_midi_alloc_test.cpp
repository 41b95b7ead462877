// edor play --midi's audio callback allocates nothing under a flood of MIDI:
// every period brings more messages than it takes (notes on all sixteen
// channels into voices that steal, 7- and 14-bit controllers, pitch bend,
// program changes, SysEx), and the excess is counted, not played; nor does
// serve's, with what MIDI plays joining the session record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/midi_live.h"
#include "cli/play.h"
#include "cli/serve.h"
#include "live/driver.h"
#include "live/jack_server.h"
#include "realtime/counting.h"
#include "realtime/counting_driver.h"
#include "session/score.h"

namespace {

// Before each period, `count` messages of its own, counted with the period.
edor_test::counting_driver::before_period flood_of(int count) {
    return [count, counter = std::uint32_t{0}](live::audio_callback& inner, std::uint32_t n) mutable {
        for (int i = 0; i < count; ++i) {
            const std::uint32_t k = counter++;
            const std::uint8_t channel = k % 16;
            std::uint8_t m[3] = {0, static_cast<std::uint8_t>(36 + (k * 7) % 60), static_cast<std::uint8_t>(k % 128)};
            switch (k % 8) {
                case 0: case 1: m[0] = 0x90 | channel; break;                      // note on (velocity 0 too)
                case 2: m[0] = 0x80 | channel; break;                              // note off
                case 3: m[0] = 0xB0 | channel; m[1] = k % 2 ? 1 : 33; break;       // mod wheel, MSB and LSB
                case 4: m[0] = 0xE0 | channel; m[1] = k % 128; break;              // pitch bend
                case 5: m[0] = 0xC0 | channel; m[1] = k % 3; break;                // program change
                case 6: m[0] = 0xB0 | channel; m[1] = 123; m[2] = 0; break;        // all notes off
                default: {
                    const std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
                    inner.midi_event(k % n, sysex);
                    continue;
                }
            }
            inner.midi_event(k % n, m);
        }
    };
}

// The patch of both tests: two voices of two instances each, so that every
// note steals.
constexpr const char* flood_patch =
    "new a1 2\nnew a2 2\nnew b1 2\nnew b2 2\n"
    "midi voice a1 a2\nmidi voice b1 b2\n"
    "midi on * f0phase 1\nmidi pitch * sig 0 $f\nmidi pitch 2 transp $t\nmidi off * sig 0 0\n"
    "midi velocity 0.1 1 exp * gain $x\nmidi cc 1 -3 0 * lp $x\nmidi cc14 1 0 1 1 pan $x 0\n"
    "midi bend 0.5 2 exp b1 transp $x\nmidi program 1 * env 30 3 80 12 15\n";

TEST(PlayMidiRealtime, AFloodOfMessagesEveryPeriodAllocatesNothing) {
    if (!live_test::jack_installed()) GTEST_SKIP() << "jackd2 is not installed";
    live_test::jack_server server(48000, 256);
    ASSERT_TRUE(server.ready()) << server.log();
    const std::string text = std::string(flood_patch) + "3000 end\n";
    const session::parsed_score parsed = session::parse_score(text, "flood.score");
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front().what;

    edor_test::counting_jack jack = edor_test::open_counting_jack(true, flood_of(static_cast<int>(cli::midi_live::most_per_period) + 100));
    ASSERT_TRUE(jack.driver) << jack.error;
    edor_test::counting_driver& driver = *jack.driver;
    cli::render_settings settings;
    settings.quiet = true;
    cli::play_settings how;
    how.midi = true;
    edor_test::allocations = 0;
    edor_test::frees = 0;
    EXPECT_EQ(cli::play_on(driver, parsed.value, settings, how), cli::exit_ok);
    EXPECT_EQ(edor_test::allocations.load(), 0);
    EXPECT_EQ(edor_test::frees.load(), 0);
    EXPECT_GE(driver.frames(), 3 * 48000);
}

// Fewer messages a period, so that the record keeps up on a busy machine:
// the lines reach its thread as numbers, worded there.
TEST(PlayMidiRealtime, ServeRecordingWhatMidiPlaysAllocatesNothing) {
    if (!live_test::jack_installed()) GTEST_SKIP() << "jackd2 is not installed";
    live_test::jack_server server(48000, 256);
    ASSERT_TRUE(server.ready()) << server.log();
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("edor-serve-midi-alloc-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    cli::serve_options serving;
    serving.port = 0;
    serving.setup = scratch / "setup.score";
    serving.record_score = scratch / "session.score";
    serving.sounds = scratch;
    std::ofstream(serving.setup) << flood_patch << "1500 end\n";

    edor_test::counting_jack jack = edor_test::open_counting_jack(false, flood_of(8));
    ASSERT_TRUE(jack.driver) << jack.error;
    edor_test::counting_driver& driver = *jack.driver;
    cli::render_settings settings;
    settings.quiet = true;
    edor_test::allocations = 0;
    edor_test::frees = 0;
    EXPECT_EQ(cli::serve_on(driver, serving, settings, true), cli::exit_ok);
    EXPECT_EQ(edor_test::allocations.load(), 0);
    EXPECT_EQ(edor_test::frees.load(), 0);
    std::ifstream in(serving.record_score);
    const std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(scratch);
    EXPECT_NE(record.find(" a1 sig 0 "), std::string::npos) << record;
    EXPECT_NE(record.find(" b1 transp "), std::string::npos) << record;
}

}  // namespace
