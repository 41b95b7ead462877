// The edor binary on small scores: what it writes, prints and refuses.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "helpers.h"

namespace {

using cli_test::run_edor;
using cli_test::temp_dir;

// Index of the first sample of channel 0 that is not 0, or -1.
long first_sound(const cli_test::sound_data& d) {
    for (long f = 0; f < d.frames(); ++f)
        if (d.samples[static_cast<std::size_t>(f * d.channels)] != 0.0f) return f;
    return -1;
}

class Command : public ::testing::Test {
protected:
    // Writes the score, renders it with `options` and returns the run.
    cli_test::run_result render(std::string_view score, std::vector<std::string> options = {}) {
        const std::filesystem::path s = dir.write("s.score", score);
        std::vector<std::string> args{"render", s.string(), "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        return run_edor(args, dir);
    }
    std::filesystem::path out() const { return dir / "s.wav"; }

    temp_dir dir;
};

TEST_F(Command, OneLineScoreMakesSound) {
    const cli_test::run_result r = render("0 edor bang\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const cli_test::sound_data d = cli_test::read_sound(out());
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.sample_rate, 44100);
    EXPECT_EQ(d.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_TRUE(cli_test::all_finite(d.samples));
    EXPECT_GT(cli_test::peak(d.samples), 0.1f);
    // The built-in sample1 lasts a second; the render stops in the vector its fog ends in.
    EXPECT_GE(d.frames(), 44100 - 64);
    EXPECT_LE(d.frames(), 44100 + 128);
}

TEST_F(Command, IntegerOutletPrintsTimeNameAndValue) {
    const cli_test::run_result r = render("0 edor usedfogs\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 edor 0\n");

    const cli_test::run_result two = render(
        "new v 1 sample1 7\n"
        "20 v freefogs\n"
        "0 v bang\n"
        "12.5 v usedfogs\n"
        "0 v bang\n");
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.out, "12.5 v 2\n20 v 5\n");
}

TEST_F(Command, SummaryLineUnlessQuiet) {
    const std::filesystem::path s = dir.write("s.score", "0 edor bang\n0 edor bang\n");
    const cli_test::run_result r = run_edor({"render", s.string()}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("s.wav: 1.00 s, 1 channel, peak "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", 2 fogs started, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("x real time"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\r"), std::string::npos) << "a progress bar on a file";

    // F0 100 Hz wraps at samples 440, 881, ... 44099: a hundred 5 ms fogs in the first second.
    dir.write("s.score", "0 edor env 5 1 0 1 1\n0 edor sig 0 100\n1000 end\n");
    const cli_test::run_result f0 = run_edor({"render", s.string()}, dir);
    ASSERT_EQ(f0.status, 0) << f0.err;
    EXPECT_NE(f0.err.find(", 100 fogs started, "), std::string::npos) << f0.err;
}

struct bad_input_case {
    const char* guards;
    const char* score;
    const char* line;  // "s.score:LINE: " must start a line of standard error
    const char* says;
};

TEST_F(Command, BadInputIsNamedWithFileAndLineAndNothingIsRendered) {
    dir.write("empty.wav", "");
    dir.write("cut.wav", cli_test::wav_header_27());
    const bad_input_case cases[] = {
        {"unknown statement", "0 edor bang\nplay\n", "2", "unknown statement"},
        {"bad number", "0 edor bang\n1.2.3 edor bang\n", "2", "bad time"},
        {"bad signal value", "0 edor sig 0 fast\n", "1", "bad signal value"},
        {"unknown instance", "new a\n0 b bang\n", "2", "unknown instance \"b\""},
        {"instance before new", "0 a bang\nnew a\n", "1", "before its \"new\""},
        {"inlet out of range", "0 edor 9: 1\n", "1", "bad inlet"},
        {"signal inlet out of range", "0 edor sig 3 1\n", "1", "bad signal inlet"},
        {"sound file missing", "buffer a gone.wav\n0 edor bang\n", "1", "gone.wav: cannot read sound file"},
        {"empty sound file", "0 edor bang\n5 buffer a empty.wav\n", "2", "empty.wav: cannot read sound file"},
        {"27-byte sound file", "buffer a cut.wav\n", "1", "cut.wav: cannot read sound file"},
        {"free of a buffer nothing loads", "0 edor bang\n10 free smaple1\n", "2", "no buffer statement loads"},
    };
    for (const bad_input_case& c : cases) {
        SCOPED_TRACE(c.guards);
        const cli_test::run_result r = render(c.score);
        EXPECT_EQ(r.status, 2);
        const std::string prefix = (dir / "s.score").string() + ":" + c.line + ": ";
        EXPECT_TRUE(r.err.rfind(prefix, 0) == 0 || r.err.find("\n" + prefix) != std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(std::filesystem::exists(out()));
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"cut.wav", "empty.wav", "s.score"}));
}

TEST_F(Command, UnreadableScoreIsNamed) {
    const cli_test::run_result r = run_edor({"render", (dir / "none.score").string()}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("none.score: cannot read score: No such file or directory"), std::string::npos) << r.err;
    EXPECT_TRUE(dir.names().empty());
}

TEST_F(Command, AFailedRenderLeavesTheExistingFileAlone) {
    dir.write("s.wav", "the old take");
    const cli_test::run_result bad = render("0 edor bang\noops\n");
    EXPECT_EQ(bad.status, 2);
    std::ifstream in(out());
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "the old take");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"s.score", "s.wav"}));

    const cli_test::run_result good = render("0 edor bang\n");
    ASSERT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(cli_test::read_sound(out()).channels, 1);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"s.score", "s.wav"})) << "a temporary file was left";
}

TEST_F(Command, AnOutputInAMissingFolderFailsWithoutLeftovers) {
    const cli_test::run_result r = render("0 edor bang\n", {"-o", (dir / "no" / "t.wav").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("t.wav: cannot create a file in"), std::string::npos) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"s.score"});
}

TEST_F(Command, AnInterruptedRenderWritesNothing) {
    dir.write("s.wav", "the old take");
    const std::filesystem::path s = dir.write("s.score", "0 edor sig 0 100\n");
    const cli_test::run_result r =
        cli_test::run_edor_interrupted({"render", s.string(), "--seconds", "3000", "--quiet"}, dir, 300);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"s.score", "s.wav"}));
    std::ifstream in(out());
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "the old take");
}

TEST_F(Command, OutputMayNotReplaceTheScore) {
    const cli_test::run_result r = render("0 edor bang\n", {"-o", (dir / "s.score").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("would replace"), std::string::npos) << r.err;
}

TEST_F(Command, FilesHaveAsManyChannelsAsTheWidestInstance) {
    struct row {
        const char* guards;
        const char* score;
        int channels;
    };
    const row rows[] = {
        {"mono", "new a 1\n0 a bang\n", 1},
        {"stereo", "new a 2\n0 a bang\n", 2},
        {"four", "new a 4\n0 a bang\n", 4},
        {"six", "new a 6\n0 a bang\n", 6},
        {"ten", "new a 10\n0 a bang\n", 10},
        {"mono and four together", "new a 1\nnew b 4\n0 a bang\n0 b bang\n", 4},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.guards);
        const cli_test::run_result r = render(c.score);
        ASSERT_EQ(r.status, 0) << r.err;
        const cli_test::sound_data d = cli_test::read_sound(out());
        EXPECT_EQ(d.channels, c.channels);
        EXPECT_TRUE(cli_test::all_finite(d.samples));
        EXPECT_GT(cli_test::peak(d.samples), 0.1f);
    }
}

TEST_F(Command, InstancesAddUpOutletByOutlet) {
    const cli_test::run_result one = render("new a 2\n0 a bang\n");
    ASSERT_EQ(one.status, 0) << one.err;
    const cli_test::sound_data single = cli_test::read_sound(out());
    const cli_test::run_result two = render("new a 2\nnew b 2\n0 a bang\n0 b bang\n");
    ASSERT_EQ(two.status, 0) << two.err;
    const cli_test::sound_data both = cli_test::read_sound(out());
    ASSERT_EQ(single.samples.size(), both.samples.size());
    for (std::size_t i = 0; i < single.samples.size(); ++i)
        ASSERT_EQ(both.samples[i], single.samples[i] + single.samples[i]) << i;  // x + x is exact
}

// A statement at T ms comes before the vector that holds sample floor(T sr / 1000).
TEST_F(Command, AMessageLandsBeforeTheVectorHoldingItsSample) {
    struct row {
        const char* vs;
        long first;
    };
    // 10 ms at 44100 Hz is sample 441: a bang starts its fog at the start of that vector.
    for (const row& c : {row{"64", 384}, row{"16", 432}, row{"1", 441}}) {
        SCOPED_TRACE(c.vs);
        const cli_test::run_result r = render("10 edor bang\n", {"--vs", c.vs});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(first_sound(cli_test::read_sound(out())), c.first);
    }
}

TEST_F(Command, ASignalChangesOnItsOwnSampleWhateverTheVectorSize) {
    // F0 = sr / 2 from sample 441: the phasor reaches sr at sample 442.
    for (const char* vs : {"64", "7", "1"}) {
        SCOPED_TRACE(vs);
        const cli_test::run_result r = render("10 edor sig 0 22050\n20 end\n", {"--vs", vs});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(first_sound(cli_test::read_sound(out())), 442);
    }
}

TEST_F(Command, LengthComesFromEndOrSeconds) {
    const cli_test::run_result e = render("0 edor bang\n250 end\n");
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(cli_test::read_sound(out()).frames(), 11025);
    const cli_test::run_result s = render("0 edor bang\n250 end\n", {"--seconds", "0.5", "--sr", "48000"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(cli_test::read_sound(out()).frames(), 24000);
    const cli_test::run_result later = render("0 edor bang\n300 end\n100 end\n");
    ASSERT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(cli_test::read_sound(out()).frames(), 4410) << "the earliest end wins";
}

TEST_F(Command, FogsThatNeverEndAreCutAMinuteAfterTheLastStatement) {
    const cli_test::run_result r = render("0 edor silent 1\n500 edor sig 0 50\n", {"--sr", "8000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const long frames = cli_test::read_sound(out()).frames();
    EXPECT_GE(frames, 4000 + 60 * 8000);
    EXPECT_LT(frames, 4000 + 60 * 8000 + 64);
    EXPECT_NE(r.err.find("fogs still sound 60 s after the last statement"), std::string::npos) << r.err;
}

TEST_F(Command, BufferReplacedAndDeletedWhileFogsReadIt) {
    const cli_test::run_result r = render(
        "buffer s sine 440 2000\n"
        "new a 2 s 20\n"
        "new m 1 s 20\n"
        "0 a bang\n0 m bang\n"
        "100 a bang\n100 m bang\n"
        "200 buffer s noise 500 2\n"
        "300 a bang\n300 m bang\n"
        "400 free s\n"
        "500 a bang\n500 m bang\n"
        "600 buffer s sine 220 100 4\n"
        "700 a bang\n700 m bang\n"
        "1200 end\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const cli_test::sound_data d = cli_test::read_sound(out());
    EXPECT_TRUE(cli_test::all_finite(d.samples));
    EXPECT_GT(cli_test::peak(d.samples), 0.1f);
}

TEST_F(Command, FormatsFollowTheOptionAndTheExtension) {
    // Amplitude 4 (seventh creation argument) takes the 0.5 peak of sample1 to 2.
    const char* loud = "new a 1 sample1 5 0 1 0 4\n0 a bang\n100 end\n";
    const cli_test::run_result f = render(loud);
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_GT(cli_test::peak(cli_test::read_sound(out()).samples), 1.5f) << "float keeps what is above full scale";

    const cli_test::run_result p16 = render(loud, {"--format", "pcm16", "-o", (dir / "x.aiff").string()});
    ASSERT_EQ(p16.status, 0) << p16.err;
    EXPECT_NE(p16.err.find("samples clipped at full scale"), std::string::npos) << p16.err;
    const cli_test::sound_data d = cli_test::read_sound(dir / "x.aiff");
    EXPECT_EQ(d.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    EXPECT_LE(cli_test::peak(d.samples), 1.0f);

    const cli_test::run_result flac = render(loud, {"-o", (dir / "x.flac").string()});
    EXPECT_EQ(flac.status, 2);
    EXPECT_NE(flac.err.find("x.flac: libsndfile cannot write"), std::string::npos) << flac.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "x.flac"));
}

TEST_F(Command, CommandLineBufferWinsOverTheScores) {
    // A steady 0.25 at the file's own rate; the score's sample1 is noise.
    cli_test::write_sound(dir / "dc.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 1000, std::vector<float>(2000, 0.25f));
    const char* score = "buffer sample1 noise 100\n0 edor bang\n50 end\n";
    const cli_test::run_result r = render(score, {"--buffer", "sample1=" + (dir / "dc.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const cli_test::sound_data d = cli_test::read_sound(out());
    ASSERT_EQ(d.frames(), 2205);
    for (std::size_t i = 64; i < d.samples.size(); ++i) ASSERT_NEAR(d.samples[i], 0.25f, 1e-5) << i;
}

TEST_F(Command, ObjectRejectionsAreTheObjectsBusiness) {
    const cli_test::run_result r = render("0 edor frobnicate 3\n0 edor bang\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("dir.edor~: doesn't understand \"frobnicate\""), std::string::npos) << r.err;
    EXPECT_GT(cli_test::peak(cli_test::read_sound(out()).samples), 0.1f);
}

TEST_F(Command, HelpVersionAndBadCommandLines) {
    const cli_test::run_result help = run_edor({"--help"}, dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("edor render SCORE"), std::string::npos);
    const cli_test::run_result version = run_edor({"--version"}, dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("edor ") + EDOR_VERSION + "\n");
    struct row {
        const char* guards;
        std::vector<std::string> args;
    };
    const row bad[] = {
        {"nothing", {}},
        {"unknown command", {"play"}},
        {"render without score", {"render"}},
        {"unknown option", {"render", "s.score", "--loud"}},
        {"sample rate no number", {"render", "s.score", "--sr", "fast"}},
        {"vector size 0", {"render", "s.score", "--vs", "0"}},
        {"unknown format", {"render", "s.score", "--format", "pcm8"}},
        {"buffer without file", {"render", "s.score", "--buffer", "a"}},
        {"seconds 0", {"render", "s.score", "--seconds", "0"}},
        {"no threads", {"render", "s.score", "--jobs", "0"}},
        {"threads past the host's", {"render", "s.score", "--jobs", "65"}},
        {"option without value", {"render", "s.score", "-o"}},
    };
    for (const row& c : bad) {
        SCOPED_TRACE(c.guards);
        const cli_test::run_result r = run_edor(c.args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("edor: ", 0), 0u) << r.err;
    }
}

TEST_F(Command, DemoIsAFewSecondsOfStereoBelowFullScale) {
    const cli_test::run_result r = run_edor({"demo", "-o", (dir / "demo.wav").string()}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const cli_test::sound_data d = cli_test::read_sound(dir / "demo.wav");
    EXPECT_EQ(d.channels, 2);
    EXPECT_GE(d.frames(), 8 * 44100);
    EXPECT_LE(d.frames(), 12 * 44100);
    EXPECT_TRUE(cli_test::all_finite(d.samples));
    EXPECT_GT(cli_test::peak(d.samples), 0.3f);
    EXPECT_LT(cli_test::peak(d.samples), 0.95f);
    EXPECT_EQ(r.err.find("out of fogs"), std::string::npos) << r.err;
}

// The demo has instances of several widths: one thread or several, the same file.
TEST_F(Command, ThreadsChangeNoSampleOfTheDemo) {
    std::vector<float> first;
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        const std::filesystem::path file = dir / (std::string("demo") + jobs + ".wav");
        const cli_test::run_result r = run_edor({"demo", "-o", file.string(), "--jobs", jobs, "--quiet"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<float> samples = cli_test::read_sound(file).samples;
        if (first.empty()) first = samples;
        ASSERT_EQ(samples.size(), first.size());
        EXPECT_EQ(std::memcmp(samples.data(), first.data(), first.size() * sizeof(float)), 0);
    }
}

TEST_F(Command, ExamplesRenderWithoutComplaint) {
    const std::filesystem::path examples = std::filesystem::path(EDOR_SOURCE_DIR) / "examples";
    struct row {
        const char* score;
        int channels;
    };
    for (const row& c : {row{"vowel.score", 2}, row{"texture.score", 2}, row{"cube.score", 10}}) {
        SCOPED_TRACE(c.score);
        const cli_test::run_result r =
            run_edor({"render", (examples / c.score).string(), "-o", (dir / "x.wav").string(), "--quiet"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "dir.edor~ version 1.1 (08/2007)\n") << "the example makes the object complain";
        const cli_test::sound_data d = cli_test::read_sound(dir / "x.wav");
        EXPECT_EQ(d.channels, c.channels);
        EXPECT_TRUE(cli_test::all_finite(d.samples));
        EXPECT_GT(cli_test::peak(d.samples), 0.1f);
        EXPECT_LT(cli_test::peak(d.samples), 1.0f);
    }
}

}  // namespace
