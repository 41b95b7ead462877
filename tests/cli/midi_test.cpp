// edor render and check with --midi: a file written by mido plays each note
// on its sample, a render equals the statements written out, and bad
// patches and files are named.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.h"
#include "midi/mapping.h"
#include "midi/patch.h"
#include "midi/smf.h"

namespace {

using cli_test::run_edor;
using cli_test::temp_dir;

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The score's statements with the file's, written as plain timed lines.
std::string written_out(const std::filesystem::path& score, const std::filesystem::path& mid) {
    const std::string text = read_text(score);
    const session::parsed_score parsed = session::parse_score(text, score);
    const midi::patch_reading patch = midi::read_patch(parsed.value);
    const session::result<midi::midi_file> file = midi::read_midi_file(mid);
    EXPECT_TRUE(file.ok()) << file.error();
    std::string out = text + "\n";
    for (const session::statement& s : midi::map_file(patch.value, *file)) out += midi::score_line(s) + "\n";
    return out;
}

TEST(Midi, AFileWrittenByMidoPlaysEachNoteOnItsSample) {
    temp_dir dir;
    // A tempo change in the conductor track, notes in the next, one of them
    // ended by a note-on of velocity 0, the last never ended (the track ends
    // 480 ticks later).
    const std::string script = R"(
import sys, mido
f = mido.MidiFile(type=1, ticks_per_beat=480)
f.tracks.append(mido.MidiTrack([mido.MetaMessage('set_tempo', tempo=500000, time=0),
                                mido.MetaMessage('set_tempo', tempo=250000, time=960)]))
f.tracks.append(mido.MidiTrack([
    mido.Message('note_on', note=57, velocity=100, time=100),
    mido.Message('note_off', note=57, velocity=0, time=10),
    mido.Message('note_on', note=69, velocity=100, time=1100),
    mido.Message('note_on', note=69, velocity=0, time=10),
    mido.Message('note_on', note=64, velocity=100, time=800),
    mido.MetaMessage('end_of_track', time=480)]))
f.save(sys.argv[1])
)";
    const std::filesystem::path py = dir.write("make.py", script);
    const std::filesystem::path mid = dir / "take.mid";
    const std::string command = "/usr/bin/python3 -c 'import mido' 2>/dev/null && /usr/bin/python3 " + py.string() + " " + mid.string();
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "mido is not installed (python3-mido)";

    // The phasor's phase at 1 when a note starts: its first fog falls on the note's sample.
    const std::string patch =
        "new v 1 sample1 5\n0 v env 20 3 80 12 5\nmidi on * f0phase 1\nmidi pitch * sig 0 $f\nmidi off * sig 0 0\n";
    dir.write("s.score", patch);
    const cli_test::run_result r = run_edor({"render", (dir / "s.score").string(), "--midi", mid.string(), "--quiet"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The same F0 lines at the times the tempo map gives, worked out here:
    // ticks of 1/960 s up to tick 960, of 1/1920 s after it.
    const double ms[] = {100 * 1000.0 / 960, 1000 + 250 * 1000.0 / 1920, 1000 + 1060 * 1000.0 / 1920};
    const char* hz[] = {"220", "440", "329.6275569128699"};
    std::string plain = "new v 1 sample1 5\n0 v env 20 3 80 12 5\n";
    for (int i = 0; i < 3; ++i) {
        plain += session::shortest(ms[i]) + " v f0phase 1\n" + session::shortest(ms[i]) + " v sig 0 " + hz[i] + "\n";
        if (i < 2) plain += session::shortest(ms[i] + 10 * 1000.0 / (i == 0 ? 960 : 1920)) + " v sig 0 0\n";
    }
    dir.write("plain.score", plain + session::shortest(1000 + 1540 * 1000.0 / 1920) + " v sig 0 0\n");
    const cli_test::run_result p = run_edor({"render", (dir / "plain.score").string(), "--quiet"}, dir);
    ASSERT_EQ(p.status, 0) << p.err;
    const cli_test::sound_data a = cli_test::read_sound(dir / "s.wav");
    const cli_test::sound_data b = cli_test::read_sound(dir / "plain.wav");
    EXPECT_EQ(a.samples, b.samples);
    // The note left on is released at the file's end, and the render ends.
    const std::vector<long> found = cli_test::onsets(a);
    ASSERT_EQ(found.size(), 3u) << found[0] << " " << found[1] << " of " << a.frames();
    for (int i = 0; i < 3; ++i) {
        const long event = static_cast<long>(std::floor(ms[i] * 44100 / 1000));
        // A fog the phasor starts sounds from the sample after its start.
        EXPECT_EQ(found[static_cast<std::size_t>(i)] - event, 1) << i;
    }
}

TEST(Midi, ARenderWithMidiEqualsItsStatementsWrittenOutForEveryExample) {
    temp_dir dir;
    const std::filesystem::path examples = std::filesystem::path(EDOR_SOURCE_DIR) / "examples";
    for (const char* name : {"tenor", "choir", "cloud"}) {
        const std::filesystem::path score = examples / (std::string(name) + ".score");
        const std::filesystem::path mid = examples / (std::string(name) + ".mid");
        const std::filesystem::path with = dir / (std::string(name) + "-midi.wav");
        const cli_test::run_result r = run_edor({"render", score.string(), "--midi", mid.string(), "-o", with.string(), "--quiet"}, dir);
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        // The plain score reads its sounds from the examples' folder too.
        dir.write("plain.score", written_out(score, mid));
        const cli_test::run_result p = run_edor({"render", (dir / "plain.score").string(), "-o", (dir / "plain.wav").string(), "--quiet"}, dir);
        ASSERT_EQ(p.status, 0) << name << ": " << p.err;
        const cli_test::sound_data a = cli_test::read_sound(with);
        const cli_test::sound_data b = cli_test::read_sound(dir / "plain.wav");
        EXPECT_GT(cli_test::peak(a.samples), 0.01f) << name;
        EXPECT_EQ(a.samples, b.samples) << name;
    }
}

TEST(Midi, BadPatchLinesAndBadFilesAreNamed) {
    temp_dir dir;
    dir.write("s.score", "new v\nmidi on * bang\nmidi frob\nmidi on 2 bang\n");
    const cli_test::run_result c = run_edor({"check", (dir / "s.score").string()}, dir);
    EXPECT_EQ(c.status, 2);
    EXPECT_NE(c.err.find("s.score:3: unknown \"midi frob\""), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("s.score:4: a voice has 1 instance: there is no instance 2 in it"), std::string::npos) << c.err;

    dir.write("good.score", "new v\nmidi on * bang\n");
    dir.write("cut.mid", std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x10\0\x90", 24));
    for (const char* command : {"render", "check"}) {
        const cli_test::run_result r = run_edor({command, (dir / "good.score").string(), "--midi", (dir / "cut.mid").string()}, dir);
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_NE(r.err.find("cut.mid: track 1 is truncated"), std::string::npos) << command << ": " << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "good.wav"));
    const cli_test::run_result none = run_edor({"render", (dir / "good.score").string(), "--midi", (dir / "none.mid").string()}, dir);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("none.mid: cannot read MIDI file: No such file"), std::string::npos) << none.err;
}

}  // namespace
