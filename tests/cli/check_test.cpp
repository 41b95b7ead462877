// edor check against edor render --strict: the same verdict and the same
// lines, and the notes on fogs that cannot sound.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "helpers.h"

namespace {

using cli_test::run_edor;
using cli_test::temp_dir;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Check : public ::testing::Test {
protected:
    cli_test::run_result check(const std::filesystem::path& score, std::vector<std::string> options = {}) {
        std::vector<std::string> args{"check", score.string()};
        args.insert(args.end(), options.begin(), options.end());
        return run_edor(args, dir);
    }
    cli_test::run_result render(const std::filesystem::path& score, std::vector<std::string> options = {}) {
        std::vector<std::string> args{"render", score.string(), "-o", (dir / "out.wav").string(), "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        return run_edor(args, dir);
    }

    temp_dir dir;
};

TEST_F(Check, AgreesWithAStrictRenderOnEveryExampleAndTheHardCases) {
    const std::filesystem::path examples = std::filesystem::path(EDOR_SOURCE_DIR) / "examples";
    struct score_case {
        std::string name;
        std::string text;  // empty: the example of that name
        int status;
    };
    const std::vector<score_case> cases = {
        {"demo.score", "", 0},
        {"vowel.score", "", 0},
        {"texture.score", "", 0},
        {"cube.score", "", 0},
        // Fogs end while the bangs go on: no pool runs dry.
        {"ending.score", "new e 1 sample1 30\n0 e env 100 1 0 1 1\n0 to 4000 every 100 e bang\n", 0},
        // Refused in the first second, where the object's report stays quiet.
        {"pool.score", "0 edor maxfogs 3\n0 to 900 every 25 edor bang\n", 2},
        {"range.score", "0 edor env -100 1 0 1 1\n0 edor bang\n", 2},
        {"unknown.score", "0 edor frobnicate\n0 edor bang\n", 2},
        // Silent, with a note: no error.
        {"high.score", "0 edor transp 50\n0 edor bang\n", 0},
    };
    for (const score_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path s = c.text.empty() ? examples / c.name : dir.write(c.name, c.text);
        const cli_test::run_result checked = check(s);
        const cli_test::run_result rendered = render(s, {"--strict"});
        EXPECT_EQ(checked.status, c.status) << checked.err;
        EXPECT_EQ(rendered.status, c.status) << rendered.err;
        // What the render prints of the score (the object's lines, the
        // notes) the check prints too, and the line --strict stops at is
        // one of them.
        for (const std::string& line : lines_of(rendered.err)) {
            if (!has(line, "--strict") && !has(line, "out.wav")) {
                EXPECT_TRUE(has(checked.err, line)) << line;
            }
        }
    }
}

TEST_F(Check, RefusedStartsAreCountedInTheSummaryAndFailStrict) {
    const std::filesystem::path s = dir.write("s.score", "0 edor maxfogs 3\n0 to 900 every 25 edor bang\n");
    const cli_test::run_result summary = run_edor({"render", s.string(), "-o", (dir / "out.wav").string()}, dir);
    ASSERT_EQ(summary.status, 0) << summary.err;
    EXPECT_TRUE(has(summary.err, "3 fogs started, 34 fog starts refused")) << summary.err;
    std::filesystem::remove(dir / "out.wav");

    const cli_test::run_result strict = render(s, {"--strict"});
    EXPECT_EQ(strict.status, 2);
    EXPECT_TRUE(has(strict.err, "--strict: 1 fog start was refused")) << strict.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
    EXPECT_TRUE(has(check(s).err, "s.score: 34 fog starts were refused")) << check(s).err;
}

// Each note names the limit, and the fix it names sounds.
TEST_F(Check, FogsThatCannotSoundAreNotedWithAFixThatWorks) {
    struct note_case {
        std::string silent;  // a score whose fogs are silent
        std::vector<std::string> options;
        std::string note;
        std::string fixed;   // the score with the note's fix
    };
    const std::vector<note_case> cases = {
        {"0 edor transp 50\n0 edor bang\n", {"--vs", "64"},
         "at vector size 64 the reader reads less than 512: its fogs are silent. Transpositions up to 8 sound",
         "0 edor transp 8\n0 edor offset 80\n0 edor bang\n"},
        {"0 edor transp 8.1\n0 edor offset 70\n0 edor bang\n", {"--vs", "64"},
         "a fog at transposition 8.1 spans 518.4 frames", "0 edor transp 8\n0 edor offset 70\n0 edor bang\n"},
        {"0 edor transp 8.1\n0 edor offset 40\n0 edor bang\n", {"--vs", "32"}, "at most 256: its fogs are silent. "
         "Transpositions up to 8 sound", "0 edor transp 8\n0 edor offset 40\n0 edor bang\n"},
        {"0 edor transp 4\n0 edor offset 40\n0 edor bang\n", {"--vs", "256"},
         "Transpositions up to 2 sound, and up to 8 at --vs 64", "0 edor transp 2\n0 edor offset 40\n0 edor bang\n"},
        {"buffer a sine 440 2000\nnew v 1 a\n0 v bang\n1000 free a\n1100 v bang\n1200 end\n", {"--vs", "64"},
         "s.score:5 (1100 ms, v): buffer~ a is empty (freed): the fogs of v are silent until it is loaded again",
         "buffer a sine 440 2000\nnew v 1 a\n0 v bang\n1000 free a\n1050 buffer a sine 440 2000\n1100 v bang\n"
         "1200 end\n"},
    };
    for (const note_case& c : cases) {
        SCOPED_TRACE(c.silent);
        const std::filesystem::path s = dir.write("s.score", c.silent);
        EXPECT_TRUE(has(check(s, c.options).err, c.note)) << check(s, c.options).err;
        const cli_test::run_result silent = render(s, c.options);
        EXPECT_TRUE(has(silent.err, c.note)) << silent.err;
        // The last 100 ms: after the free, or the whole fog.
        const auto tail_peak = [&] {
            const cli_test::sound_data d = cli_test::read_sound(dir / "out.wav");
            const long from = c.silent.find("free") == std::string::npos ? 0 : d.frames() - 4410;
            return cli_test::peak({d.samples.begin() + from, d.samples.end()});
        };
        EXPECT_EQ(tail_peak(), 0.0f);
        dir.write("s.score", c.fixed);
        const cli_test::run_result fixed = render(s, c.options);
        ASSERT_EQ(fixed.status, 0) << fixed.err;
        EXPECT_FALSE(has(fixed.err, "silent")) << fixed.err;
        EXPECT_GT(tail_peak(), 0.05f);
    }
}

// The object's range line is in seconds; the note gives what was typed.
TEST_F(Check, ARangeLineInSecondsGetsItsMillisecondsBeside) {
    const std::filesystem::path s = dir.write("s.score", "0 edor env -100 1 0 1 1\n0 edor env 100 1 0 1 -2\n");
    const cli_test::run_result r = check(s);
    EXPECT_TRUE(has(r.err, "(-1.00e-01) out of range")) << r.err;
    EXPECT_TRUE(has(r.err, "edor: " + s.string() +
                               ":1 (0 ms, edor): the object's line is in seconds: -100 ms is -0.1 s, and the range "
                               "is 0 to 1e+41 ms\n"))
        << r.err;
    EXPECT_FALSE(has(r.err, ":2 (0 ms, edor): the object's line is in seconds")) << "-2 is no time: " << r.err;
}

// An included file's lines are named by it, in the object's lines and the notes.
TEST_F(Check, AnIncludedFilesLinesNameIt) {
    const std::filesystem::path s = dir.write("s.score", "0 edor bang\ninclude part.score\n");
    dir.write("part.score", "# a part\n10 edor frobnicate\n20 edor transp 50 ; 20 edor bang\n");
    const std::string part = (dir / "part.score").string();
    for (const cli_test::run_result& r : {check(s), render(s)}) {
        EXPECT_TRUE(has(r.err, part + ":2 (10 ms, edor): dir.edor~: doesn't understand \"frobnicate\"")) << r.err;
        EXPECT_TRUE(has(r.err, "edor: " + part + ":3 (20 ms, edor): a fog at transposition 50")) << r.err;
    }
}

// What the command says where a person trips.
TEST_F(Check, MessagesSayWhatAPersonNeeds) {
    const std::filesystem::path s = dir.write("s.score", "0 edor gain 12\n0 edor bang\n");
    struct message_case {
        std::vector<std::string> args;
        std::string says;
    };
    std::vector<message_case> cases = {
        {{}, "missing command: render, check, play, serve, demo"},
        {{"render", s.string(), "-o", (dir / "loud.wav").string()}, "loud.wav: the peak, 6.000 (15.6 dBFS)"},
        {{"render", s.string(), "-o", (dir / "s.voc").string(), "--format", "float"}, "cannot write 1 channel of"},
    };
    // A folder even root cannot write in.
    if (std::filesystem::exists("/sys"))
        cases.push_back({{"render", s.string(), "-o", "/sys/s.wav"}, "(-o FILE writes the sound elsewhere)"});
    for (const message_case& c : cases) {
        const cli_test::run_result r = run_edor(c.args, dir);
        EXPECT_TRUE(has(r.err, c.says)) << r.err;
    }
}

}  // namespace
