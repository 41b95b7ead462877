// edor play on a dummy JACK server of the test's own: the recording against
// `edor render` at the server's rate and edor's vector size, bit for bit,
// whatever the period and when it changes; and how play ends when
// interrupted, when the server dies or is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

#include "cli/helpers.h"
#include "live/fixture.h"
#include "live/jack_server.h"
#include "live/running.h"

namespace {

using namespace std::chrono_literals;
using cli_test::temp_dir;

// Two instances (stereo and mono), statements between vector boundaries, a
// buffer made mid-play and read at once, outlet values and a console line,
// an end that is no multiple of any period.
constexpr std::string_view score_text =
    "buffer tone sine 440 300\n"
    "new a 2 tone 30\n"
    "new b 1 sample1 20\n"
    "0 a env 40 2 10 2 1\n"
    "0 a sig 0 60\n"
    "0 a sig 1 20\n"
    "0 b transp 1.5\n"
    "3.3 b bang\n"
    "250.7 a pan 0.2 0\n"
    "400 a sig 0 110 300\n"
    "611 b 50.5\n"
    "700 buffer late noise 200 2\n"
    "701 b set late\n"
    "702 b bang\n"
    "800 a usedfogs\n"
    "900 b maxfogs 500\n"
    "1203.7 b freefogs\n"
    "1517.3 end\n";

using live_test::first_difference;

class Play : public live_test::jack_test {
protected:
    // edor render of `score` at `rate` and `vs`, read back.
    cli_test::sound_data render(const std::filesystem::path& score, int rate, int vs, std::string* out = nullptr,
                                std::vector<std::string> more = {}) {
        const std::filesystem::path file = dir / ("render_" + std::to_string(rate) + "_" + std::to_string(vs) + ".wav");
        std::vector<std::string> args{"render", score.string(), "-o", file.string(), "--quiet",
                                      "--sr", std::to_string(rate), "--vs", std::to_string(vs)};
        args.insert(args.end(), more.begin(), more.end());
        const cli_test::run_result r = cli_test::run_edor(args, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        if (out) *out = r.out;
        return cli_test::read_sound(file);
    }
};

class PlayRecords : public Play, public ::testing::WithParamInterface<live_test::server_case> {};

// The recording is the stream the engine computed, vector by vector: an xrun
// loses the server a cycle, never the engine a vector, so the comparison
// holds in real time on a busy machine too. Periods shorter than a vector,
// and those no multiple of it, take what the last vector left first.
TEST_P(PlayRecords, WhatRenderWritesAtTheServersRateWhateverItsPeriod) {
    const live_test::server_case& c = GetParam();
    start_server(c.rate, c.period);
    const std::filesystem::path score = dir.write("s.score", score_text);
    const std::filesystem::path take = dir / "take.wav";
    std::vector<std::string> args{"play", score.string(), "-o", take.string(), "--no-connect"};
    if (c.freewheel) args.push_back("--freewheel");
    if (c.vs != 64) args.insert(args.end(), {"--vs", std::to_string(c.vs)});
    const cli_test::run_result played = cli_test::run_edor(args, dir);
    ASSERT_EQ(played.status, 0) << played.err;
    std::string rendered_out;
    const cli_test::sound_data want = render(score, c.rate, c.vs, &rendered_out);
    const cli_test::sound_data got = cli_test::read_sound(take);
    EXPECT_EQ(got.sample_rate, c.rate);
    ASSERT_EQ(got.channels, want.channels);
    ASSERT_EQ(got.frames(), want.frames());
    EXPECT_EQ(first_difference(got, want), -1);
    EXPECT_TRUE(cli_test::file_bytes(take) ==
                cli_test::file_bytes(dir / ("render_" + std::to_string(c.rate) + "_" + std::to_string(c.vs) + ".wav")))
        << "the recording is the render's file, byte for byte";
    if (const std::optional<std::string> sox = cli_test::sox_warnings("sox " + take.string())) {
        EXPECT_EQ(*sox, "");
    }
    EXPECT_GT(cli_test::peak(got.samples), 0.01f);
    EXPECT_EQ(played.out, rendered_out) << "outlet values, each at its time";
    EXPECT_NE(played.err.find("maxfogs out of range (500)"), std::string::npos) << played.err;
    for (const char* not_said : {"signal vector size", "vuri_read"})
        EXPECT_EQ(played.err.find(not_said), std::string::npos) << played.err;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, PlayRecords,
    ::testing::Values(live_test::server_case{"r48000_p16_freewheel", 48000, 16, true},
                      live_test::server_case{"r48000_p32_freewheel", 48000, 32, true},
                      live_test::server_case{"r48000_p48_freewheel", 48000, 48, true},
                      live_test::server_case{"r48000_p64_freewheel", 48000, 64, true},
                      live_test::server_case{"r48000_p64_real_time", 48000, 64, false},
                      live_test::server_case{"r44100_p96_freewheel", 44100, 96, true},
                      live_test::server_case{"r44100_p128_freewheel", 44100, 128, true},
                      live_test::server_case{"r44100_p128_real_time", 44100, 128, false},
                      live_test::server_case{"r48000_p256_freewheel", 48000, 256, true},
                      live_test::server_case{"r48000_p1024_freewheel", 48000, 1024, true},
                      live_test::server_case{"r48000_p1024_real_time", 48000, 1024, false},
                      live_test::server_case{"r48000_p2048_freewheel", 48000, 2048, true},
                      live_test::server_case{"r48000_p1024_vs32_freewheel", 48000, 1024, true, 32},
                      live_test::server_case{"r48000_p100_vs24_freewheel", 48000, 100, true, 24}),
    [](const auto& info) { return std::string(info.param.name); });

// A score that plays for a minute unless stopped.
constexpr std::string_view long_score = "0 edor env 30 1 10 2 1\n0 edor sig 0 50\n60000 end\n";

class PlayStops : public Play, public ::testing::WithParamInterface<live_test::stop_case> {};

TEST_P(PlayStops, AtOnceWithTheRecordingCompleteSoFar) {
    const live_test::stop_case& c = GetParam();
    start_server(48000, 64);
    const std::filesystem::path score = dir.write("s.score", long_score);
    const std::filesystem::path take = dir / "take.wav";
    live_test::running_edor edor({"play", score.string(), "-o", take.string(), "--no-connect"}, dir);
    ASSERT_TRUE(server_->wait_for_port("edor:out_1", 30)) << edor.err();
    std::this_thread::sleep_for(500ms);
    ASSERT_NO_FATAL_FAILURE(stop(c, edor));
    const cli_test::sound_data got = cli_test::read_sound(take);
    EXPECT_GT(got.frames(), 0);
    EXPECT_LT(got.frames(), 48000L * 30);
    EXPECT_EQ(first_difference(got, render(score, 48000, 64)), -1);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"render_48000_64.wav", "s.score", "take.wav"}))
        << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PlayStops,
    ::testing::ValuesIn(live_test::stop_ways),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Play, WithoutAServerSaysHowToStartOne) {
    setenv("JACK_DEFAULT_SERVER", ("edor_test_none_" + std::to_string(getpid())).c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    const std::filesystem::path score = dir.write("s.score", long_score);
    const cli_test::run_result r = cli_test::run_edor({"play", score.string(), "-o", (dir / "t.wav").string()}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no JACK server is running"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("jackd -d alsa"), std::string::npos) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"s.score"});
}

}  // namespace

namespace {

// The server's period changes twice while play plays, to a longer one and to
// one shorter than a vector: the object sees none of it.
TEST_F(Play, ANewPeriodChangesNothingInTheRecording) {
    start_server(48000, 64);
    const std::filesystem::path score = dir.write(
        "s.score",
        "0 edor env 30 1 10 2 1\n0 edor sig 0 50\n0 edor sig 1 10\n1000 edor sig 1 500 2000\n2000 edor transp 1.5\n"
        "3000.5 end\n");
    const std::filesystem::path take = dir / "take.wav";
    live_test::running_edor edor({"play", score.string(), "-o", take.string(), "--no-connect"}, dir);
    ASSERT_TRUE(server_->wait_for_port("edor:out_1", 30)) << edor.err();
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(server_->tool({"jack_bufsize", "1024"}), 0) << server_->log();
    ASSERT_TRUE(edor.wait_for_err("period is now 1024 frames", 10s)) << edor.err();
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(server_->tool({"jack_bufsize", "48"}), 0) << server_->log();
    const cli_test::run_result r = edor.wait(30s);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("period is now 48 frames"), std::string::npos) << r.err;
    const cli_test::sound_data got = cli_test::read_sound(take);
    const cli_test::sound_data want = render(score, 48000, 64);
    ASSERT_EQ(got.frames(), 144024);
    ASSERT_EQ(got.frames(), want.frames());
    EXPECT_EQ(first_difference(got, want), -1);
}

// The notes of fogs that cannot sound, as render words them.
TEST_F(Play, NotesFogsThatCannotSoundAsRenderDoes) {
    start_server(44100, 64);
    const std::filesystem::path score = dir.write("s.score",
                                                  "buffer st sine 440 300 2\n"
                                                  "buffer a sine 440 2000\n"
                                                  "new m 1 st\n"
                                                  "new v 1 a\n"
                                                  "0 m bang\n"
                                                  "0 v transp 50\n"
                                                  "0 v bang\n"
                                                  "50 v transp 1\n"
                                                  "300 free a\n"
                                                  "400 v bang\n"
                                                  "600 end\n");
    const cli_test::run_result played =
        cli_test::run_edor({"play", score.string(), "-o", (dir / "take.wav").string(), "--no-connect"}, dir);
    ASSERT_EQ(played.status, 0) << played.err;
    const cli_test::run_result rendered =
        cli_test::run_edor({"render", score.string(), "-o", (dir / "r.wav").string(), "--quiet"}, dir);
    int notes = 0;
    for (std::size_t at = 0; (at = rendered.err.find("edor: " + score.string(), at)) != std::string::npos; ++notes) {
        const std::size_t end = rendered.err.find('\n', at);
        const std::string note = rendered.err.substr(at, end - at);
        EXPECT_NE(played.err.find(note), std::string::npos) << note << "\nin\n" << played.err;
        at = end;
    }
    EXPECT_EQ(notes, 3) << rendered.err;
}

}  // namespace
