// edor play and serve --midi on a dummy JACK server of the test's own, fed
// by JACK's example sequencer (jack_midiseq) looping notes: each note's first
// fog on its event's frame, and the session record rendering to the take bit
// for bit; a MIDI file played live as render --midi renders it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/helpers.h"
#include "live/fixture.h"
#include "live/jack_server.h"
#include "live/running.h"

namespace {

using live_test::first_difference;

class PlayMidi : public live_test::jack_test {};

TEST_F(PlayMidi, JackMidiseqNotesStartOnTheirFramesAndTheRecordRendersToTheTake) {
    constexpr int rate = 48000;
    start_server(rate, 256);
    // A loop of 12007 frames (no multiple of the period): A4 from frame 0 for
    // 3000 frames, A5 from frame 6000 for 2000.
    const pid_t seq = live_test::spawn_tied({"jack_midiseq", "seq", "12007", "0", "69", "3000", "6000", "81", "2000"},
                                            "/dev/null", (dir / "seq.log").string(), false);
    ASSERT_GT(seq, 0);
    ASSERT_TRUE(server_->wait_for_port("seq:out", 10)) << server_->log();

    const std::filesystem::path score = dir.write("s.score",
                                                  "new v 1 sample1 5\n0 v env 20 3 80 12 5\n"
                                                  "midi on * f0phase 1\nmidi pitch * sig 0 $f\nmidi off * sig 0 0\n");
    const std::filesystem::path take = dir / "take.wav", record = dir / "record.score";
    const cli_test::run_result played = cli_test::run_edor(
        {"play", score.string(), "--midi", "--midi-connect", "seq:out", "--no-connect", "--seconds", "2", "-o",
         take.string(), "--record-score", record.string(), "--quiet"},
        dir);
    ::kill(seq, SIGTERM);
    ::waitpid(seq, nullptr, 0);
    ASSERT_EQ(played.status, 0) << played.err;

    // The record re-renders to the take, bit for bit.
    const std::filesystem::path again = dir / "again.wav";
    const cli_test::run_result r =
        cli_test::run_edor({"render", record.string(), "-o", again.string(), "--sr", std::to_string(rate), "--quiet"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const cli_test::sound_data got = cli_test::read_sound(take), want = cli_test::read_sound(again);
    ASSERT_EQ(got.frames(), want.frames());
    EXPECT_EQ(first_difference(got, want), -1);

    // The notes' samples as the record holds them (the statements MIDI made).
    std::ifstream in(record);
    std::string line;
    bool midi_part = false;
    std::vector<long> starts;
    std::vector<double> hz;
    while (std::getline(in, line)) {
        if (line == "# what MIDI played") midi_part = true;
        std::istringstream words(line);
        std::string t, name, sig, inlet;
        double value = 0.0;
        if (!midi_part || !(words >> t >> name >> sig >> inlet >> value) || sig != "sig" || value == 0.0) continue;
        starts.push_back(static_cast<long>(std::floor(std::stod(t) * rate / 1000.0)));
        hz.push_back(value);
    }
    ASSERT_GE(starts.size(), 4u) << "notes played: " << starts.size() << "\n" << played.err;
    // The sequencer's loop, frame for frame: A4 and A5 6000 frames apart,
    // each every 12007 frames.
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        const long gap = starts[i + 1] - starts[i];
        EXPECT_EQ(gap, hz[i] == 440.0 ? 6000 : 6007) << i;
    }
    // Each note's first fog sounds from the frame after its event, as every
    // fog the phasor starts does: the onset error is that one frame.
    const std::vector<long> found = cli_test::onsets(got, 1000);
    ASSERT_EQ(found.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(found[i] - starts[i], 1) << i;
}

// A MIDI file played live is what render --midi writes, byte for byte, and
// its record (the file's statements written out) renders to it too.
TEST_F(PlayMidi, AFilePlaysWhatRenderMidiWritesAndItsRecordRendersToIt) {
    constexpr int rate = 48000;
    start_server(rate, 256);
    const std::filesystem::path examples = std::filesystem::path(EDOR_SOURCE_DIR) / "examples";
    const std::string score = (examples / "choir.score").string(), mid = (examples / "choir.mid").string();
    const std::filesystem::path take = dir / "take.wav", record = dir / "record.score", want = dir / "want.wav",
                                again = dir / "again.wav";
    const cli_test::run_result played =
        cli_test::run_edor({"play", score, "--midi-file", mid, "--no-connect", "--freewheel", "-o", take.string(),
                            "--record-score", record.string(), "--quiet"},
                           dir);
    ASSERT_EQ(played.status, 0) << played.err;
    const cli_test::run_result rendered = cli_test::run_edor(
        {"render", score, "--midi", mid, "--sr", std::to_string(rate), "-o", want.string(), "--quiet"}, dir);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_GT(cli_test::peak(cli_test::read_sound(take).samples), 0.01f);
    EXPECT_TRUE(cli_test::file_bytes(take) == cli_test::file_bytes(want)) << "the take is the render's file";
    const cli_test::run_result r =
        cli_test::run_edor({"render", record.string(), "--sr", std::to_string(rate), "-o", again.string(), "--quiet"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(cli_test::file_bytes(again) == cli_test::file_bytes(want)) << "the record renders to the take";
}

TEST_F(PlayMidi, ServeTakesTheSequencersNotesOnTheirFramesToo) {
    using namespace std::chrono_literals;
    start_server(48000, 128);
    const pid_t seq = live_test::spawn_tied({"jack_midiseq", "seq", "12007", "0", "69", "3000", "6000", "81", "2000"},
                                            "/dev/null", (dir / "seq.log").string(), false);
    ASSERT_GT(seq, 0);
    ASSERT_TRUE(server_->wait_for_port("seq:out", 10)) << server_->log();
    const std::filesystem::path setup = dir.write("setup.score",
                                                  "new v 1 sample1 5\n0 v env 20 3 80 12 5\n"
                                                  "midi on * f0phase 1\nmidi pitch * sig 0 $f\nmidi off * sig 0 0\n");
    const std::filesystem::path take = dir / "take.wav", record = dir / "record.score";
    live_test::running_edor served({"serve", "--port", "0", "--score", setup.string(), "--midi", "--midi-connect",
                                    "seq:out", "--no-connect", "-o", take.string(), "--record-score",
                                    record.string()},
                                   dir);
    ASSERT_TRUE(served.wait_for_err("serving OSC", 10s)) << served.err();
    std::this_thread::sleep_for(1500ms);
    served.signal(SIGINT);
    const cli_test::run_result r = served.wait(10s);
    ::kill(seq, SIGTERM);
    ::waitpid(seq, nullptr, 0);
    ASSERT_EQ(r.status, 130) << r.err;
    // The session record holds what MIDI played, and renders to the take.
    const std::filesystem::path again = dir / "again.wav";
    const cli_test::run_result re =
        cli_test::run_edor({"render", record.string(), "-o", again.string(), "--sr", "48000", "--quiet"}, dir);
    ASSERT_EQ(re.status, 0) << re.err;
    const cli_test::sound_data got = cli_test::read_sound(take), want = cli_test::read_sound(again);
    ASSERT_EQ(got.frames(), want.frames());
    EXPECT_EQ(first_difference(got, want), -1);
    EXPECT_NE(cli_test::file_bytes(record).find(" v sig 0 880"), std::string::npos) << cli_test::file_bytes(record);
    const std::vector<long> found = cli_test::onsets(cli_test::read_sound(take), 1000);
    ASSERT_GE(found.size(), 4u) << r.err;
    // A4 and A5 alternate, 6000 and 6007 frames apart: the sequencer's loop.
    for (std::size_t i = 1; i + 1 < found.size(); ++i) {
        const long a = found[i] - found[i - 1], b = found[i + 1] - found[i];
        EXPECT_EQ(a + b, 12007) << i;
        EXPECT_TRUE(a == 6000 || a == 6007) << i << ": " << a;
    }
}

}  // namespace
