// The edor binary on small scores: what it writes, prints and refuses.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iterator>
#include <thread>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "helpers.h"

namespace {

using cli_test::run_edor;
using cli_test::temp_dir;

// Index of the first sample of channel 0 that is not 0, or -1.
long first_sound(const cli_test::sound_data& d) {
    // Samples are interleaved, so frame f of channel 0 sits at f * channels; the other channels
    // are not looked at. The comparison with zero is exact, so even the faintest sample counts as
    // sound, which the tests on timing rely on.
    for (long f = 0; f < d.frames(); ++f)
        if (d.samples[static_cast<std::size_t>(f * d.channels)] != 0.0f) return f;
    // A silent or empty render gives -1, which matches none of the sample numbers the timing tests
    // expect, so silence fails them too.
    return -1;
}

// Run options with only the standard input set; the rest keep their defaults. Needed where the
// score is given as "-".
cli_test::run_options fed(std::string input) {
    cli_test::run_options how;
    how.input = std::move(input);
    return how;
}

// Fixture for the tests below. googletest builds a new one for each test, so each starts with a
// temp folder of its own, and a check of dir.names() sees just what that test and its runs of the
// binary left behind. Tests that need the banner, the summary line or another command skip
// render() and call run_edor themselves.
class Command : public ::testing::Test {
protected:
    // Writes the score, renders it with `options` and returns the run.
    cli_test::run_result render(std::string_view score, std::vector<std::string> options = {}) {
        // The name is the same on each call, so a second render in one test replaces the score,
        // and without -o the sound as well. Read the sound before rendering again if both are to
        // be compared.
        const std::filesystem::path s = dir.write("s.score", score);
        // --quiet is part of each run made here, so what a test then finds on standard error is
        // what the command prints even when told to be quiet. The caller's options come after it.
        std::vector<std::string> args{"render", s.string(), "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        return run_edor(args, dir);
    }
    // Where a render without -o puts its sound: the score's name with the extension wav. Tests
    // that pass -o must read the file they named instead.
    std::filesystem::path out() const { return dir / "s.wav"; }

    temp_dir dir;
};

// The smallest score that sounds. It uses the built-in instance edor and the built-in sample1,
// with no new or buffer statement, and so pins the defaults: one channel, 44100 Hz and a float WAV
// file.
TEST_F(Command, OneLineScoreMakesSound) {
    const cli_test::run_result r = render("0 edor bang\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const cli_test::sound_data d = cli_test::read_sound(out());
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.sample_rate, 44100);
    EXPECT_EQ(d.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT) << "a render that fits in 4 GiB is a plain WAV file";
    EXPECT_TRUE(cli_test::all_finite(d.samples));
    EXPECT_GT(cli_test::peak(d.samples), 0.1f);
    // The built-in sample1 lasts a second; the render stops in the vector its fog ends in.
    EXPECT_GE(d.frames(), 44100 - 64);
    // The length is not exact because a render without an end statement stops on a vector
    // boundary. The bounds leave 64 frames below one second and 128 above it.
    EXPECT_LE(d.frames(), 44100 + 128);
}

// Values from the integer outlet go to standard output as time, instance name and value, one to a
// line. The comparisons are exact, so an extra line or another number format fails.
TEST_F(Command, IntegerOutletPrintsTimeNameAndValue) {
    const cli_test::run_result r = render("0 edor usedfogs\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 edor 0\n");

    // The statements are out of time order on purpose: the one at 20 ms is written first but must
    // be printed last. Statements at the same time keep their effect together: both bangs at 0 ms
    // have started fogs before the question at 12.5 ms.
    const cli_test::run_result two = render(
        "new v 1 sample1 7\n"
        "20 v freefogs\n"
        "0 v bang\n"
        "12.5 v usedfogs\n"
        "0 v bang\n");
    ASSERT_EQ(two.status, 0) << two.err;
    // The pool holds 7 fogs and the two bangs use 2, so 5 are free. sample1 lasts a second, so
    // both fogs still sound at 20 ms.
    EXPECT_EQ(two.out, "12.5 v 2\n20 v 5\n");
}

// Runs the same score twice, with and without --quiet. The first comparison covers all of standard
// error, so neither banner nor summary can slip in beside the object's line.
TEST_F(Command, QuietHidesTheBannerButNotTheObjectsOtherLines) {
    const cli_test::run_result r = render("0 edor frobnicate\n0 edor bang\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, (dir / "s.score").string() + ":1 (0 ms, edor): dir.edor~: doesn't understand \"frobnicate\"\n");
    const std::filesystem::path s = dir / "s.score";
    // rfind with position 0 tests for a prefix: the banner must be the first thing printed, before
    // the line about the refused message.
    EXPECT_EQ(run_edor({"render", s.string()}, dir).err.rfind("dir.edor~ version 1.1 (08/2007)\n", 0), 0u);
}

// Calls run_edor directly, since render() would add --quiet and suppress the line under test. Only
// the parts that do not depend on the machine are matched; the speed is checked by its unit alone.
TEST_F(Command, SummaryLineUnlessQuiet) {
    const std::filesystem::path s = dir.write("s.score", "0 edor bang\n0 edor bang\n");
    const cli_test::run_result r = run_edor({"render", s.string()}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("s.wav: 1.00 s, 1 channel, peak "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", 2 fogs started, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("x real time"), std::string::npos) << r.err;
    // A carriage return is how a progress bar redraws its line. Standard error is captured here
    // and is no terminal, so none may appear.
    EXPECT_EQ(r.err.find("\r"), std::string::npos) << "a progress bar on a file";

    // F0 100 Hz wraps at samples 440, 881, ... 44099: a hundred 5 ms fogs in the first second.
    dir.write("s.score", "0 edor env 5 1 0 1 1\n0 edor sig 0 100\n1000 end\n");
    // The score was rewritten under the same name, so the path in s still holds. The end at 1000
    // ms takes in the last wrap, at sample 44099 of 44100, which makes the count 100 and not 99.
    const cli_test::run_result f0 = run_edor({"render", s.string()}, dir);
    ASSERT_EQ(f0.status, 0) << f0.err;
    EXPECT_NE(f0.err.find(", 100 fogs started, "), std::string::npos) << f0.err;
}

// One bad score and where its error must point. The guards text only labels a failing case in the
// test's output; line is kept as text because it is pasted into the expected prefix.
struct bad_input_case {
    const char* guards;
    const char* score;
    const char* line;  // "s.score:LINE: " must start a line of standard error
    const char* says;
};

// Each score has one fault, and the command must name the file and the line of it, exit with 2 and
// write no sound. Both broken sound files are written before the loop, because the cases refer to
// them by name.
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
        // The prefix must begin a line: either it is at the very start of standard error or a
        // newline comes before it. A match in the middle of some other message does not count.
        EXPECT_TRUE(r.err.rfind(prefix, 0) == 0 || r.err.find("\n" + prefix) != std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(std::filesystem::exists(out()));
    }
    // After all the cases the folder holds only what the test wrote, so a temporary file left by a
    // refused render would show up here as well as a finished one.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"cut.wav", "empty.wav", "s.score"}));
}

TEST_F(Command, EveryErrorIsListedInOneRunInLineOrder) {
    // A missing file is read even when other lines are bad, and takes its place among them.
    const cli_test::run_result r = render("0 edor bang\n1 edr bang\nbuffer a gone.wav\nplay\n");
    EXPECT_EQ(r.status, 2);
    const std::string s = (dir / "s.score").string();
    const std::size_t two = r.err.find(s + ":2: unknown instance");
    const std::size_t three = r.err.find(s + ":3: " + (dir / "gone.wav").string() + ": cannot read sound file");
    const std::size_t four = r.err.find(s + ":4: unknown statement");
    // These must be assertions that stop the test: npos is the largest size_t, so the order checks
    // below mean something only once all three positions are known to be found.
    ASSERT_NE(two, std::string::npos) << r.err;
    ASSERT_NE(three, std::string::npos) << r.err;
    ASSERT_NE(four, std::string::npos) << r.err;
    EXPECT_LT(two, three);
    EXPECT_LT(three, four);
    EXPECT_FALSE(std::filesystem::exists(out()));
}

// The message carries the system's own reason for the failure. Nothing was written to the folder
// beforehand, so an empty listing shows that the failed run created no output.
TEST_F(Command, UnreadableScoreIsNamed) {
    const cli_test::run_result r = run_edor({"render", (dir / "none.score").string()}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("none.score: cannot read score: No such file or directory"), std::string::npos) << r.err;
    EXPECT_TRUE(dir.names().empty());
}

// An existing output must survive a render that fails, and be replaced by one that succeeds. The
// old file is plain text, so a single getline reads all of it and any overwriting shows.
TEST_F(Command, AFailedRenderLeavesTheExistingFileAlone) {
    dir.write("s.wav", "the old take");
    const cli_test::run_result bad = render("0 edor bang\noops\n");
    EXPECT_EQ(bad.status, 2);
    std::ifstream in(out());
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "the old take");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"s.score", "s.wav"}));

    // The second half, over the same old file: the text must now have become a readable
    // one-channel sound, with the same two names in the folder as before.
    const cli_test::run_result good = render("0 edor bang\n");
    ASSERT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(cli_test::read_sound(out()).channels, 1);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"s.score", "s.wav"})) << "a temporary file was left";
}

// The status is 1 here, not the 2 that faulty scores and command lines give: the score is fine,
// but the file cannot be created. The folder "no" must not be made on the way, which the listing
// checks.
TEST_F(Command, AnOutputInAMissingFolderFailsWithoutLeftovers) {
    const cli_test::run_result r = render("0 edor bang\n", {"-o", (dir / "no" / "t.wav").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("t.wav: cannot create a file in"), std::string::npos) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"s.score"});
}

// A signal in the middle of a render must end it with a message and leave an earlier output as it
// was. The old take is written again for each signal, so each row is judged by itself.
TEST_F(Command, AnInterruptedRenderWritesNothing) {
    struct row {
        const char* guards;
        int signal;
    };
    // All three signals must give the same status, 130. That is the shell's convention of 128 plus
    // the signal number for SIGINT (2); SIGTERM and SIGHUP do not get numbers of their own here.
    for (const row& c : {row{"ctrl-c", SIGINT}, row{"kill", SIGTERM}, row{"closed terminal", SIGHUP}}) {
        SCOPED_TRACE(c.guards);
        dir.write("s.wav", "the old take");
        const std::filesystem::path s = dir.write("s.score", "0 edor sig 0 100\n");
        cli_test::run_options how;
        // The render is asked for 3000 seconds of sound so that it is still at work when the
        // signal comes after 300 ms. With a short score the process could finish first, and the
        // status would be 0.
        how.signal_after_ms = 300;
        how.signal = c.signal;
        const cli_test::run_result r =
            cli_test::run_edor_with({"render", s.string(), "--seconds", "3000", "--quiet"}, dir, how);
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        // The listing would also show a partly written temporary file, which the check of the old
        // text alone would miss.
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"s.score", "s.wav"}));
        std::ifstream in(out());
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "the old take");
    }
}

// Covers the joined forms of -q and -o, with the file name as a separate argument and glued to the
// letter, and a score read from standard input.
TEST_F(Command, ShortOptionsCombineAndTheScoreMayComeFromStandardInput) {
    const std::filesystem::path s = dir.write("s.score", "0 edor bang\n");
    struct row {
        const char* guards;
        std::vector<std::string> args;
        std::string input;
        const char* writes;
    };
    // The input is empty in the first two rows, as the score comes from a file there. Each row
    // writes to a name of its own, so one row cannot pass on the sound of another.
    const row cases[] = {
        {"-qo OUT", {"render", s.string(), "-qo", (dir / "a.wav").string()}, "", "a.wav"},
        {"-qoOUT", {"render", s.string(), "-qo" + (dir / "b.wav").string()}, "", "b.wav"},
        {"score on standard input", {"render", "-", "-qo", (dir / "c.wav").string()}, "0 edor bang\n", "c.wav"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.guards);
        const cli_test::run_result r = cli_test::run_edor_with(c.args, dir, fed(c.input));
        ASSERT_EQ(r.status, 0) << r.err;
        // The speed belongs to the summary line that -q suppresses, so its absence shows that the
        // q was taken as an option and not as part of the file name.
        EXPECT_EQ(r.err.find(" real time"), std::string::npos) << "-q was not seen: " << r.err;
        EXPECT_GT(cli_test::peak(cli_test::read_sound(dir / c.writes).samples), 0.1f);
    }

    // Errors in a score from standard input name it.
    const cli_test::run_result bad =
        cli_test::run_edor_with({"render", "-", "-o", (dir / "d.wav").string()}, dir, fed("0 edr bang\n"));
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind("<stdin>:1: unknown instance", 0), 0u) << bad.err;
    // A score from standard input has no file name to derive the output's name from, so leaving
    // out -o is an error of the command line.
    const cli_test::run_result no_out = cli_test::run_edor_with({"render", "-"}, dir, fed("0 edor bang\n"));
    EXPECT_EQ(no_out.status, 2);
    EXPECT_NE(no_out.err.find("needs -o OUT"), std::string::npos) << no_out.err;
}

// The output path is the score's own path. The command has to notice this and refuse, or the
// render would write a sound over its own source.
TEST_F(Command, OutputMayNotReplaceTheScore) {
    const cli_test::run_result r = render("0 edor bang\n", {"-o", (dir / "s.score").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("would replace"), std::string::npos) << r.err;
}

// The file's channel count is the largest output count among the instances, not their sum: one and
// four outputs together give 4 channels, not 5.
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

// Renders an instance alone, then the same one twice over. Both must start at the same time with
// the same settings, so that each sample of the second file is exactly double that of the first.
TEST_F(Command, InstancesAddUpOutletByOutlet) {
    const cli_test::run_result one = render("new a 2\n0 a bang\n");
    ASSERT_EQ(one.status, 0) << one.err;
    const cli_test::sound_data single = cli_test::read_sound(out());
    const cli_test::run_result two = render("new a 2\nnew b 2\n0 a bang\n0 b bang\n");
    ASSERT_EQ(two.status, 0) << two.err;
    const cli_test::sound_data both = cli_test::read_sound(out());
    // Stops the test when the lengths differ, since the loop below indexes both vectors by the
    // size of the first.
    ASSERT_EQ(single.samples.size(), both.samples.size());
    for (std::size_t i = 0; i < single.samples.size(); ++i)
        ASSERT_EQ(both.samples[i], single.samples[i] + single.samples[i]) << i;  // x + x is exact
}

// A statement at T ms comes before the vector that holds sample floor(T sr / 1000).
TEST_F(Command, AMessageLandsBeforeTheVectorHoldingItsSample) {
    // The expected first sample is the start of the vector holding sample 441, which is vs *
    // floor(441 / vs): 64 * 6 = 384, 16 * 27 = 432 and 1 * 441 = 441.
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
        // A change of a signal is not moved to a vector boundary as a message is. At 64 samples a
        // vector, sample 441 lies 57 samples into the vector that starts at 384; at 7 and at 1 it
        // begins a vector. The fog must start at 442 in each case.
        SCOPED_TRACE(vs);
        const cli_test::run_result r = render("10 edor sig 0 22050\n20 end\n", {"--vs", vs});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(first_sound(cli_test::read_sound(out())), 442);
    }
}

// Takes the largest vector size that the command accepts, one that is no power of two, and a
// smaller one. At 20 Hz a fog starts every 50 ms and lasts 50 ms, so there is sound throughout and
// the peak has to be well above zero.
TEST_F(Command, EveryVectorSizeOfferedPlaysAtATranspositionOfOne) {
    for (const char* vs : {"512", "500", "256"}) {
        SCOPED_TRACE(vs);
        const cli_test::run_result r = render("0 edor env 50 1 0 1 1\n0 edor sig 0 20\n1000 end\n", {"--vs", vs});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("out of range"), std::string::npos) << r.err;
        EXPECT_GT(cli_test::peak(cli_test::read_sound(out()).samples), 0.4f);
    }
}

// Three rules on length. The end at 250 ms gives 0.25 * 44100 = 11025 frames; --seconds overrides
// a score's end, giving 0.5 * 48000 = 24000; and of two end statements the one with the earlier
// time counts, whatever their order, giving 4410.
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

// The signal input keeps starting fogs and there is no end statement, so the render would have no
// end of its own. The rate of 8000 Hz keeps a minute of sound cheap to make.
TEST_F(Command, FogsThatNeverEndAreCutAMinuteAfterTheLastStatement) {
    const cli_test::run_result r = render("0 edor silent 1\n500 edor sig 0 50\n", {"--sr", "8000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const long frames = cli_test::read_sound(out()).frames();
    // The last statement is at 500 ms, frame 4000, and 60 seconds more are 480000 frames. So the
    // cut comes at frame 484000, or less than one vector of 64 after it.
    EXPECT_GE(frames, 4000 + 60 * 8000);
    EXPECT_LT(frames, 4000 + 60 * 8000 + 64);
    EXPECT_NE(r.err.find("fogs still sound 60 s after the last statement"), std::string::npos) << r.err;
}

// Changes the contents of the buffer while fogs are under way: longer to shorter, one channel to
// two, then emptied, then four channels of only 100 ms. The first bangs start on a two-second
// sine, so they are still sounding at 200 ms. Both a stereo and a mono instance take part, as they
// may read the buffer in different ways.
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
    // There is no exact waveform to compare with here. Finite samples and an audible peak are what
    // must hold through all the changes.
    EXPECT_TRUE(cli_test::all_finite(d.samples));
    EXPECT_GT(cli_test::peak(d.samples), 0.1f);
}

// Zero crossings of channel 0 from `from_ms` to `to_ms`.
int crossings(const cli_test::sound_data& d, double from_ms, double to_ms) {
    // Counts neighbouring samples of channel 0 whose signs differ. Zero counts as not negative, so
    // a wave passing exactly through zero is counted once and not twice. The loop begins one frame
    // after from_ms because each step looks back at the frame before.
    int n = 0;
    const auto at = [&d](double ms) { return static_cast<long>(ms * d.sample_rate / 1000.0); };
    for (long f = at(from_ms) + 1; f < at(to_ms); ++f)
        n += (d.samples[static_cast<std::size_t>((f - 1) * d.channels)] < 0.0f) !=
             (d.samples[static_cast<std::size_t>(f * d.channels)] < 0.0f);
    return n;
}

// A fog keeps its buffer~ but reads what it holds now: the sound loaded
// into it mid-fog is what the fog sounds from there.
TEST_F(Command, AFogReadsWhatItsBufferHoldsAtEachVector) {
    // There is one bang, at 0 ms, and no second one after the buffer changes at 1000 ms. So
    // whatever sounds after that comes from the fog already running, and its pitch tells which
    // contents it reads.
    const cli_test::run_result r =
        render("buffer s sine 440 3000\nnew a 1 s 20\n0 a bang\n1000 buffer s sine 880 3000\n2000 end\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const cli_test::sound_data d = cli_test::read_sound(out());
    // A sine crosses zero twice a period: 440 Hz over 0.3 s is 132 periods and 264 crossings, and
    // at 880 Hz both numbers double. The two windows lie 300 ms or more after the start and after
    // the change.
    EXPECT_EQ(crossings(d, 300, 600), 264) << "440 Hz: 2 x 132 in 300 ms";
    EXPECT_EQ(crossings(d, 1300, 1600), 528) << "880 Hz, in the fog started before";
}

// The extension chooses the kind of file and --format the sample type. Without --format, WAV gets
// float, FLAC gets 24 bits and Ogg gets Vorbis, which the checks below pin one by one.
TEST_F(Command, FormatsFollowTheOptionAndTheExtension) {
    // Amplitude 4 (seventh creation argument) takes the 0.5 peak of sample1 to 2.
    const char* loud = "new a 1 sample1 5 0 1 0 4\n0 a bang\n100 end\n";
    const cli_test::run_result f = render(loud);
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_GT(cli_test::peak(cli_test::read_sound(out()).samples), 1.5f) << "float keeps what is above full scale";

    // Integer samples cannot go beyond full scale, so a peak of 2 is clipped to 1, and the command
    // has to say so. The warning must come even with --quiet, which render() passes.
    const cli_test::run_result p16 = render(loud, {"--format", "pcm16", "-o", (dir / "x.aiff").string()});
    ASSERT_EQ(p16.status, 0) << p16.err;
    EXPECT_NE(p16.err.find("samples clipped at full scale"), std::string::npos) << p16.err;
    const cli_test::sound_data d = cli_test::read_sound(dir / "x.aiff");
    EXPECT_EQ(d.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    EXPECT_LE(cli_test::peak(d.samples), 1.0f);

    const cli_test::run_result flac = render(loud, {"-o", (dir / "x.flac").string()});
    ASSERT_EQ(flac.status, 0) << flac.err;
    EXPECT_EQ(cli_test::read_sound(dir / "x.flac").format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    // The sample type was not asked for here, so the warning has to name the one that was chosen.
    EXPECT_NE(flac.err.find("clipped at full scale (pcm24;"), std::string::npos) << flac.err;

    const cli_test::run_result ogg = render("0 edor bang\n200 end\n", {"-o", (dir / "x.ogg").string()});
    ASSERT_EQ(ogg.status, 0) << ogg.err;
    EXPECT_EQ(cli_test::read_sound(dir / "x.ogg").format, SF_FORMAT_OGG | SF_FORMAT_VORBIS);

    // A pair that cannot be honoured is refused as a command line error before any file exists; it
    // is not changed silently to another sample type.
    const cli_test::run_result flac_float = render(loud, {"--format", "float", "-o", (dir / "y.flac").string()});
    EXPECT_EQ(flac_float.status, 2);
    EXPECT_NE(flac_float.err.find("y.flac: FLAC holds 16- or 24-bit samples"), std::string::npos) << flac_float.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "y.flac"));
}


TEST_F(Command, TheSameScoreRendersToTheSameBytes) {
    for (const char* format : {"float", "pcm24"}) {
        SCOPED_TRACE(format);
        // The score holds a random range, so equal bytes also show that a score without a seed
        // statement draws the same numbers on each run.
        const char* score = "0 edor bang\n0 edor transp 0.9~1.1\n30 edor bang\n200 end\n";
        ASSERT_EQ(render(score, {"--format", format, "-o", (dir / "a.wav").string()}).status, 0);
        // A clock in the file would show a second later.
        const std::time_t first = std::time(nullptr);
        while (std::time(nullptr) == first) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(render(score, {"--format", format, "-o", (dir / "b.wav").string()}).status, 0);
        const std::string a = cli_test::file_bytes(dir / "a.wav");
        // Guards against two files that are equal because they are nearly empty. 200 ms at 44100
        // Hz are 8820 samples, which take 26460 bytes at 24 bits, well above the bound.
        EXPECT_GT(a.size(), 8000u);
        EXPECT_TRUE(a == cli_test::file_bytes(dir / "b.wav"));
    }
}

// Compares "-o -" with a written file byte for byte, then lets sox read both. Since the sound
// takes standard output, outlet values and the summary have to move to standard error, or they
// would end up inside the file.
TEST_F(Command, StandardOutputCarriesTheSameFileAndSoxReadsEveryWavWithoutAWarning) {
    const char* score = "new a 1 sample1 5\n0 a bang\n0 a transp 0.9~1.1\n30 a bang\n30 a usedfogs\n200 end\n";
    const std::filesystem::path s = dir.write("s.score", score);
    for (const char* format : {"float", "pcm24", "pcm16"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(render(score, {"--format", format, "-o", (dir / "a.wav").string()}).status, 0);
        const cli_test::run_result piped = run_edor({"render", s.string(), "--format", format, "-o", "-"}, dir);
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(piped.out == cli_test::file_bytes(dir / "a.wav")) << "standard output holds the file, and only it";
        // Two fogs are in use at 30 ms, from the bangs at 0 and 30 ms. With a file as output this
        // line would be on standard output instead.
        EXPECT_NE(piped.err.find("30 a 2"), std::string::npos) << "outlet lines go to standard error: " << piped.err;
        EXPECT_NE(piped.err.find("standard output: 0.20 s"), std::string::npos) << piped.err;
        const std::optional<std::string> file = cli_test::sox_warnings("sox " + (dir / "a.wav").string());
        // No value means sox could not be run, and the test is then skipped from here on. The byte
        // comparison above stands before this line so that it is made without sox too.
        if (!file) GTEST_SKIP() << "sox is not installed";
        EXPECT_EQ(*file, "");
        // Reads from a pipe, where the writer cannot go back to fill in sizes in the header
        // afterwards. So this checks that the header is already right when it is first written.
        EXPECT_EQ(cli_test::sox_warnings(std::string(EDOR_BINARY) + " render -q " + s.string() + " --format " + format +
                               " -o - | sox -t wav -"),
                  "");
    }
    // A file with more than two channels, checked separately because the loop above makes only
    // mono files.
    const std::filesystem::path wide = dir.write("w.score", "new b 4\n0 b bang\n100 end\n");
    ASSERT_EQ(run_edor({"render", wide.string(), "-q", "-o", (dir / "w.wav").string()}, dir).status, 0);
    EXPECT_EQ(cli_test::sox_warnings("sox " + (dir / "w.wav").string()), "");
}

// Ogg Opus accepts a few sample rates only, and the default of 44100 Hz is not one of them. The
// command refuses and names the option that helps instead of resampling on its own.
TEST_F(Command, LossyFormatsTakeTheirRatesAndNoSampleFormat) {
    const cli_test::run_result opus = render("0 edor bang\n200 end\n", {"-o", (dir / "x.opus").string()});
    EXPECT_EQ(opus.status, 2);
    EXPECT_NE(opus.err.find("x.opus: Ogg Opus holds only 8000, 12000, 16000, 24000 or 48000 Hz, not 44100 (render "
                            "with --sr 48000)"),
              std::string::npos)
        << opus.err;
    // Follows the advice in the message just checked: the same score with --sr 48000 must render.
    const cli_test::run_result at48 =
        render("0 edor bang\n200 end\n", {"--sr", "48000", "-o", (dir / "x.opus").string()});
    ASSERT_EQ(at48.status, 0) << at48.err;
    EXPECT_EQ(cli_test::read_sound(dir / "x.opus").format, SF_FORMAT_OGG | SF_FORMAT_OPUS);
    const cli_test::run_result mp3 = render("0 edor bang\n200 end\n", {"-o", (dir / "x.mp3").string()});
    ASSERT_EQ(mp3.status, 0) << mp3.err;
    // Only the container type is compared; the mask drops the bits for the encoding, so the test
    // does not depend on which MPEG layer is used.
    EXPECT_EQ(cli_test::read_sound(dir / "x.mp3").format & SF_FORMAT_TYPEMASK, SF_FORMAT_MPEG);
    const cli_test::run_result mp3_16 =
        render("0 edor bang\n200 end\n", {"--format", "pcm16", "-o", (dir / "y.mp3").string()});
    EXPECT_EQ(mp3_16.status, 2);
    EXPECT_NE(mp3_16.err.find("y.mp3: an MP3 file is lossy and has no sample format"), std::string::npos)
        << mp3_16.err;
}

// Each shorthand is rendered beside the lines it stands for, and the two files must agree byte for
// byte. A small error in a time or a value would change the samples, so this pins the expansion
// exactly.
TEST_F(Command, ShorthandsRenderExactlyAsTheirLinesWrittenOut) {
    struct row {
        const char* guards;
        const char* shorthand;
        const char* by_hand;
    };
    // The ramp from 1.0 to 2 has five steps, at 0, 10, 20, 30 and 40 ms, so it rises by 0.25 each.
    // The triangle is 200 plus or minus 20 at 40 Hz: a period of 25 ms in four ramps of 6.25 ms,
    // to 220, 200, 180 and 200. From 10 to 60 ms that makes two periods, or eight lines.
    const row cases[] = {
        {"ramped repeat",
         "0 edor env 30 1 0 1 1\n0 to 40 every 10 edor transp 1.0>2\n0 to 40 every 10 edor 0.5\n",
         "0 edor env 30 1 0 1 1\n"
         "0 edor transp 1.0\n10 edor transp 1.25\n20 edor transp 1.5\n30 edor transp 1.75\n40 edor transp 2.0\n"
         "0 edor 0.5\n10 edor 0.5\n20 edor 0.5\n30 edor 0.5\n40 edor 0.5\n"},
        {"triangle vibrato",
         "0 edor env 5 1 0 1 1\n0 edor sig 0 200\n10 to 60 edor sig 0 tri 200 20 40\n100 end\n",
         "0 edor env 5 1 0 1 1\n0 edor sig 0 200\n"
         "10 edor sig 0 220.0 6.25\n16.25 edor sig 0 200.0 6.25\n22.5 edor sig 0 180.0 6.25\n"
         "28.75 edor sig 0 200.0 6.25\n35 edor sig 0 220.0 6.25\n41.25 edor sig 0 200.0 6.25\n"
         "47.5 edor sig 0 180.0 6.25\n53.75 edor sig 0 200.0 6.25\n100 end\n"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.guards);
        ASSERT_EQ(render(c.shorthand, {"-o", (dir / "a.wav").string()}).status, 0);
        ASSERT_EQ(render(c.by_hand, {"-o", (dir / "b.wav").string()}).status, 0);
        const std::string a = cli_test::file_bytes(dir / "a.wav");
        // Two silent files would also be equal, so one of them must be shown to sound.
        EXPECT_GT(cli_test::peak(cli_test::read_sound(dir / "a.wav").samples), 0.1f);
        EXPECT_TRUE(a == cli_test::file_bytes(dir / "b.wav"));
    }
    // Random values: the same seed renders the same, another seed something else.
    const std::string texture = "0 to 300 every 7 edor transp 0.5~2.0\n0 to 300 every 7 edor 0.~5.\n";
    // The seed line is put in front of the same texture each time, so it is the only difference
    // between the three scores.
    ASSERT_EQ(render("seed 5\n" + texture, {"-o", (dir / "a.wav").string()}).status, 0);
    ASSERT_EQ(render("seed 5\n" + texture, {"-o", (dir / "b.wav").string()}).status, 0);
    ASSERT_EQ(render("seed 6\n" + texture, {"-o", (dir / "c.wav").string()}).status, 0);
    EXPECT_TRUE(cli_test::file_bytes(dir / "a.wav") == cli_test::file_bytes(dir / "b.wav"));
    EXPECT_FALSE(cli_test::file_bytes(dir / "a.wav") == cli_test::file_bytes(dir / "c.wav"));
}

// All the cases use one score with a peak of 2 and are measured against a plain render of it, made
// first and kept in memory.
TEST_F(Command, GainAndNormalizeScaleTheSamplesAndTheSummaryWarns) {
    const char* loud = "new a 1 sample1 5 0 1 0 4\n0 a bang\n300 end\n";  // peak 2: above full scale
    ASSERT_EQ(render(loud, {"-o", (dir / "plain.wav").string()}).status, 0);
    const std::vector<float> plain = cli_test::read_sound(dir / "plain.wav").samples;
    struct row {
        // A row is checked in one of two ways. With a factor above 0, each sample must be the
        // plain one times that factor; with 0, the gain is not known beforehand and only the peak
        // is compared with level.
        const char* guards;
        std::vector<std::string> options;
        float factor;  // of every sample; 0: the peak is `level`
        float level;
    };
    // Minus 6 dB as a plain factor: 10 to the power of -6/20, about 0.501. It is rounded to float
    // before use, as the samples are compared exactly.
    const float six = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    const row cases[] = {
        {"--gain -6", {"--gain", "-6"}, six, 0.0f},
        {"--gain=0 changes nothing", {"--gain=0"}, 1.0f, 0.0f},
        {"--normalize to full scale", {"--normalize"}, 0.0f, 1.0f},
        {"--normalize -6", {"--normalize", "-6"}, 0.0f, six},
        {"--normalize=-6", {"--normalize=-6"}, 0.0f, six},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.guards);
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"-o", (dir / "x.wav").string()});
        const cli_test::run_result r = render(loud, options);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<float> x = cli_test::read_sound(dir / "x.wav").samples;
        ASSERT_EQ(x.size(), plain.size());
        if (c.factor > 0.0f) {
            for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], plain[i] * c.factor) << i;
        } else {
            // The normalized peak may fall short by a hundred-thousandth for rounding but may not
            // exceed the target, because going above full scale would bring back the clipping that
            // normalizing is to prevent.
            EXPECT_LE(cli_test::peak(x), c.level);
            EXPECT_GE(cli_test::peak(x), c.level * 0.99999f);
            EXPECT_EQ(r.err.find("above full scale"), std::string::npos) << r.err;
        }
    }
    // The suggested gain is rounded away from zero. A peak of 2 is 6.02 dB above full scale; -6.0
    // dB would leave it at 1.002, still too loud, while -6.1 brings it below 1.
    const cli_test::run_result warned = render(loud, {"-o", (dir / "plain.wav").string()});
    EXPECT_NE(warned.err.find("is above full scale: --gain -6.1 or --normalize"), std::string::npos) << warned.err;
    const cli_test::run_result silent = render("0 edor usedfogs\n100 end\n");
    ASSERT_EQ(silent.status, 0);
    EXPECT_NE(silent.err.find("the render is silent"), std::string::npos) << silent.err;
    // Both options set the final level, so giving them together is refused as a command line
    // error.
    EXPECT_EQ(render("0 edor bang\n", {"--gain", "-3", "--normalize"}).status, 2);
}

TEST_F(Command, CommandLineBufferWinsOverTheScores) {
    // A steady 0.25 at the file's own rate; the score's sample1 is noise.
    cli_test::write_sound(dir / "dc.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 1000, std::vector<float>(2000, 0.25f));
    // The score loads noise into the same buffer. A constant 0.25 stays 0.25 at whatever speed it
    // is read, so the different sample rate of the file does not matter, and noise could not pass
    // for it.
    const char* score = "buffer sample1 noise 100\n0 edor bang\n50 end\n";
    const cli_test::run_result r = render(score, {"--buffer", "sample1=" + (dir / "dc.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const cli_test::sound_data d = cli_test::read_sound(out());
    ASSERT_EQ(d.frames(), 2205);
    // The first 64 samples are left out, so the steady value is checked from the second vector on.
    // The 2205 frames are the 50 ms up to the end statement.
    for (std::size_t i = 64; i < d.samples.size(); ++i) ASSERT_NEAR(d.samples[i], 0.25f, 1e-5) << i;
}

// Lines that a statement causes carry its line number and time, and that includes the new
// statement, whose bad channel count is reported at 0 ms. A line printed while sound is being
// computed belongs to no statement, so it carries only the time and the instance.
TEST_F(Command, ObjectLinesNameTheStatementOrTheVectorThatCausedThem) {
    const cli_test::run_result r = render(
        "new v 3 sample1 1\n"
        "0 v env 3\n"
        "12.5 v frobnicate\n"
        "0 v sig 0 2000\n"
        "1500 end\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string s = (dir / "s.score").string();
    // In the last case 2000 fogs a second are asked of a pool of one. The report comes at 1001.4
    // ms, which is sample 44160, a multiple of 64, so the time given is the start of a vector.
    for (const std::string& line : {s + ":1 (0 ms, v): dir.edor~: illegal channel count (3), set to 1\n",
                                    s + ":2 (0 ms, v): dir.edor~: insufficient arguments for env message\n",
                                    s + ":3 (12.5 ms, v): dir.edor~: doesn't understand \"frobnicate\"\n",
                                    std::string("(1001.4 ms, v): dir.edor~: out of fogs (2002)\n")})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "in\n" << r.err;
}

// Without --strict these scores render with status 0. With it, a line that the object prints as an
// error makes the run fail and leaves no file, while an ordinary posted value does not.
TEST_F(Command, StrictFailsOnAnyObjectErrorLine) {
    struct row {
        const char* guards;
        const char* score;
        int status;
    };
    const row cases[] = {
        {"a message the object refuses", "0 edor bang\n10 edor frobnicate\n", 2},
        {"a bad creation argument", "new a 3\n0 a bang\n", 2},
        {"lost fog starts in a perform routine", "new a 1 sample1 1\n0 a sig 0 2000\n1500 end\n", 2},
        {"posts are no errors", "0 edor bang\n0 edor usedfogs\n", 0},
    };
    // --normalize plays the score twice, each time in a world of its own.
    const std::vector<std::vector<std::string>> flag_sets = {{"--strict"}, {"--strict", "--normalize"}};
    for (const row& c : cases) {
        for (const std::vector<std::string>& flags : flag_sets) {
            SCOPED_TRACE(std::string(c.guards) + (flags.size() > 1 ? ", normalized" : ""));
            const cli_test::run_result r = render(c.score, flags);
            EXPECT_EQ(r.status, c.status) << r.err;
            // The output must exist exactly when the run succeeded, so one comparison covers the
            // failing and the passing rows.
            EXPECT_EQ(std::filesystem::exists(out()), c.status == 0);
            if (c.status != 0) {
                EXPECT_NE(r.err.find("--strict"), std::string::npos) << r.err;
            }
            // Takes the file of a passing run away, so that the next round's check of whether a
            // file exists is about its own run.
            std::filesystem::remove(out());
        }
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"s.score"});
}

TEST_F(Command, CheckListsEveryErrorOfScoreFilesAndMessagesWithoutRendering) {
    const std::filesystem::path s = dir.write("s.score",
                                              "new voice 2\n"
                                              "buffer take gone.wav\n"
                                              "0 vioce bang\n"
                                              "0 voice env 3\n"
                                              "10 voice transpp 2\n"
                                              "20 voice frobnicate\n"
                                              "30 voice bang\n"
                                              "play\n");
    const cli_test::run_result r = run_edor({"check", s.string()}, dir);
    EXPECT_EQ(r.status, 2);
    const std::string f = s.string();
    // The misspelt names get a suggestion only when something close exists: "vioce" and "transpp"
    // do, "frobnicate" does not. The total of 6 counts both kinds of error together.
    for (const std::string& line :
         {f + ":2: " + (dir / "gone.wav").string() + ": cannot read sound file",
          f + ":3: unknown instance \"vioce\" (did you mean \"voice\"?)", f + ":8: unknown statement \"play\"",
          f + ":4 (0 ms, voice): dir.edor~: insufficient arguments for env message",
          f + ":5 (10 ms, voice): dir.edor~: doesn't understand \"transpp\" (did you mean \"transp\"?)\n",
          f + ":6 (20 ms, voice): dir.edor~: doesn't understand \"frobnicate\"\n", f + ": 6 errors\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << " in\n" << r.err;
    EXPECT_EQ(r.err.find("version 1.1"), std::string::npos) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"s.score"}) << "check writes nothing";

    dir.write("s.score", "0 edor bang\n0 edor usedfogs\n");
    const cli_test::run_result good = run_edor({"check", s.string()}, dir);
    EXPECT_EQ(good.status, 0) << good.err;
    // The whole of standard error is this line. The value that usedfogs asks for is no error and
    // must not be counted as one.
    EXPECT_EQ(good.err, f + ": no errors\n");
}

// Instances made and deleted on the way: statements outside an instance's
// life are the score's errors, the rest are dispatched to it, and what the
// object prints when made later names the line that made it.
TEST_F(Command, CheckFollowsInstancesMadeAndDeletedOnTheWay) {
    const std::filesystem::path s = dir.write("s.score",
                                              "new voice\n"
                                              "500 new echo 3\n"
                                              "600 echo transpp 2\n"
                                              "700 delete voice\n"
                                              "800 voice bang\n"
                                              "900 delete echo\n"
                                              "900 new echo 2\n"
                                              "950 echo bang\n");
    const cli_test::run_result r = run_edor({"check", s.string()}, dir);
    EXPECT_EQ(r.status, 2);
    const std::string f = s.string();
    for (const std::string& line :
         {f + ":5: instance \"voice\" is used after its \"delete\" on line 4\n",
          f + ":2 (500 ms, echo): dir.edor~: illegal channel count (3), set to 1\n",
          f + ":3 (600 ms, echo): dir.edor~: doesn't understand \"transpp\" (did you mean \"transp\"?)\n",
          f + ": 3 errors\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << " in\n" << r.err;

    // The file is as wide as the widest instance of the whole score, even one made halfway: voice
    // has fewer outputs than echo, which appears only at 500 ms, and the file has 4 channels from
    // its start.
    const cli_test::run_result rendered = render("new voice\n0 voice bang\n500 new echo 4\n500 echo bang\n700 delete voice\n");
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(cli_test::read_sound(out()).channels, 4);
}

TEST_F(Command, ABufferAnInstanceCannotPlayIsNotedWhereItsFogsStart) {
    // Every channel count a buffer may have against every output count: the
    // note comes exactly when the render is silent.
    for (int outputs : {1, 2, 4, 6, 10}) {
        // Five output counts with five channel counts make 25 renders. What is expected is taken
        // from the sound itself, so the note is tested against what is really heard.
        for (int channels : {1, 2, 3, 4, 8}) {
            SCOPED_TRACE(std::to_string(outputs) + " outputs, " + std::to_string(channels) + " channels");
            const std::string score = "buffer s sine 440 300 " + std::to_string(channels) + "\nnew v " +
                                      std::to_string(outputs) + " s\n0 v bang\n100 end\n";
            const cli_test::run_result r = render(score);
            ASSERT_EQ(r.status, 0) << r.err;
            // Silence means that the peak is exactly zero; a very faint sound would count as
            // sound.
            const bool silent = cli_test::peak(cli_test::read_sound(out()).samples) == 0.0f;
            // The note is built with the right singular or plural for both counts, so wording such
            // as "1 outputs" would fail the comparison.
            const std::string note = (dir / "s.score").string() + ":3 (0 ms, v): v has " + std::to_string(outputs) +
                                     (outputs == 1 ? " output" : " outputs") + " and buffer~ s has " +
                                     std::to_string(channels) + (channels == 1 ? " channel" : " channels") +
                                     ": its fogs are silent";
            // Tests both directions at once: a silent render without the note fails, and so does
            // the note on a render that sounds.
            EXPECT_EQ(r.err.find(note) != std::string::npos, silent) << r.err;
            // The pairs that sound, written out: one channel on any of these output counts, two
            // channels on 2 or 4 outputs, and four channels on 6. So four channels on four outputs
            // are silent, although the numbers match.
            EXPECT_EQ(silent, !(channels == 1 || (channels == 2 && (outputs == 2 || outputs == 4)) ||
                                (channels == 4 && outputs == 6)));
        }
    }
}

TEST_F(Command, OneChannelOfAFileOrItsMixSoundsOnAMonoInstance) {
    // Left 0.25, right -0.75: channel 1, channel 2 and the mean of both.
    std::vector<float> stereo;
    // 2000 frames at 44100 Hz last about 45 ms, longer than the 30 ms rendered, so the steady
    // level holds to the end.
    for (int i = 0; i < 2000; ++i) stereo.insert(stereo.end(), {0.25f, -0.75f});
    cli_test::write_sound(dir / "st.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, stereo);
    struct row {
        const char* guards;
        const char* pick;
        float level;
    };
    // The two channels differ in size and in sign, so the output tells which was taken. The mix is
    // their mean, (0.25 - 0.75) / 2 = -0.25, and not their sum of -0.5.
    for (const row& c : {row{"channel 1", "channel 1", 0.25f}, row{"channel 2", "channel 2", -0.75f},
                         row{"mix", "mix", -0.25f}}) {
        SCOPED_TRACE(c.guards);
        const cli_test::run_result r =
            render(std::string("buffer sample1 st.wav ") + c.pick + "\n0 edor bang\n30 end\n");
        ASSERT_EQ(r.status, 0) << r.err;
        // A two-channel buffer on one output would be silent and noted as such. The absence of the
        // note shows that the pick was made down to one channel.
        EXPECT_EQ(r.err.find("silent"), std::string::npos) << r.err;
        const cli_test::sound_data d = cli_test::read_sound(out());
        for (std::size_t i = 64; i < d.samples.size(); ++i) ASSERT_NEAR(d.samples[i], c.level, 1e-6) << i;
    }
    // Channels are counted from 1, and asking for one the file does not have is an error of the
    // score, with status 2 and the file's real count in the message.
    const cli_test::run_result none = render("buffer sample1 st.wav channel 3\n0 edor bang\n");
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("st.wav has 2 channels: there is no channel 3"), std::string::npos) << none.err;
}

TEST_F(Command, AFogThatStartsBeforeItsBufferIsNotedOncePerInstance) {
    struct row {
        const char* guards;
        const char* vs;
        const char* offset;
        bool noted;
    };
    // At 64 samples and transposition 4 the first vector needs 2.7 ms of offset.
    const row cases[] = {
        {"offset 0", "64", "0", true},
        {"offset 2.6", "64", "2.6", true},
        {"offset 2.7", "64", "2.7", false},
        {"a vector of 4 needs none", "4", "0", false},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.guards);
        // Instance a takes its offset from the row and has transposition 4. At 50 Hz it starts
        // many fogs in 300 ms, each with the same fault. Instance b plays the same buffer without
        // the extra arguments and must not be noted.
        const std::string score = std::string("buffer t sine 1000 500\nnew a 1 t 5 ") + c.offset +
                                  " 4\nnew b 1 t 5\n0 a env 40 3 0 17 20\n0 a sig 0 50\n10 b bang\n300 end\n";
        const cli_test::run_result r = render(score, {"--vs", c.vs});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::size_t first = r.err.find("(a click)");
        EXPECT_EQ(first != std::string::npos, c.noted) << r.err;
        if (c.noted) {
            EXPECT_NE(r.err.find(", a): a fog at transposition 4.0 read from offset " + std::string(c.offset)),
                      std::string::npos)
                << r.err;
            // Searches the rest of standard error after the first note, so a second one for a
            // later fog of a, or one for b, would be found.
            EXPECT_EQ(r.err.find("(a click)", first + 1), std::string::npos) << "noted once";
        }
    }
}

// A message the object does not understand is printed but does not fail the render, and the bang
// after it still sounds. Only --strict turns such a line into a failure.
TEST_F(Command, ObjectRejectionsAreTheObjectsBusiness) {
    const cli_test::run_result r = render("0 edor frobnicate 3\n0 edor bang\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("dir.edor~: doesn't understand \"frobnicate\""), std::string::npos) << r.err;
    EXPECT_GT(cli_test::peak(cli_test::read_sound(out()).samples), 0.1f);
}

// The man page names every option --help lists, for every command.
TEST_F(Command, TheManPageListsEveryOptionOfHelp) {
    // The list of options comes from the program's own help text, so an option added there without
    // an entry in the man page makes this test fail.
    const cli_test::run_result help = run_edor({"--help"}, dir);
    ASSERT_EQ(help.status, 0);
    std::string man = cli_test::file_bytes(std::filesystem::path(EDOR_SOURCE_DIR) / "docs" / "edor.1");
    ASSERT_FALSE(man.empty());
    // roff writes a minus as \-.
    for (std::size_t at; (at = man.find("\\-")) != std::string::npos;) man.replace(at, 2, "-");
    std::set<std::string> options;
    // Collects each word that begins with two dashes: letters, digits and further dashes are taken
    // up to the first other character. Going on from end moves past the dashes even when no name
    // follows, so the loop ends. The set drops repeats.
    for (std::size_t at = 0; (at = help.out.find("--", at)) != std::string::npos;) {
        std::size_t end = at + 2;
        while (end < help.out.size() && (std::isalnum(static_cast<unsigned char>(help.out[end])) || help.out[end] == '-'))
            ++end;
        if (end > at + 2) options.insert(help.out.substr(at, end - at));
        at = end;
    }
    // Guards the loop below: if the parsing broke and found nothing, that loop would check nothing
    // and the test would pass.
    EXPECT_GT(options.size(), 20u);
    // The heads of the described options: the line after each .TP.
    std::string heads;
    for (std::size_t at = 0; (at = man.find(".TP\n", at)) != std::string::npos;) {
        // Skips the four characters of ".TP" and its newline, so that the text up to the next
        // newline is the head of the entry.
        at += 4;
        heads += man.substr(at, man.find('\n', at) - at) + "\n";
    }
    const auto described = [&heads](const std::string& o) {
        // Looks for the option as a whole word. "--timing" must not be taken as described because
        // "--timing-log" is there, so a match followed by a letter, digit or dash is passed over
        // and the search goes on behind it.
        for (std::size_t at = 0; (at = heads.find(o, at)) != std::string::npos; at += o.size()) {
            const std::size_t end = at + o.size();
            if (end == heads.size() || !(std::isalnum(static_cast<unsigned char>(heads[end])) || heads[end] == '-'))
                return true;
        }
        return false;
    };
    for (const std::string& o : options) EXPECT_TRUE(described(o)) << o << " has no entry in the man page";
    for (const char* command : {"edor render", "edor check", "edor demo", "edor play", "edor serve"})
        EXPECT_NE(man.find(std::string(".B ") + command), std::string::npos) << command;
}

TEST_F(Command, HelpVersionAndBadCommandLines) {
    const cli_test::run_result help = run_edor({"--help"}, dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("edor render SCORE"), std::string::npos);
    // Help for a single command goes to standard output with status 0 and does none of the
    // command's work: demo, which otherwise writes a sound, must leave the folder empty.
    for (const char* command : {"render", "demo", "serve"}) {
        SCOPED_TRACE(command);
        const cli_test::run_result r = run_edor({command, "--help"}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("edor ") + command + " "), std::string::npos) << r.out;
        EXPECT_TRUE(dir.names().empty());
    }
    const cli_test::run_result version = run_edor({"--version"}, dir);
    EXPECT_EQ(version.status, 0);
    // An exact comparison of both lines: the command's own version, taken from the build, and that
    // of the object.
    EXPECT_EQ(version.out, std::string("edor ") + EDOR_VERSION + "\ndir.edor~ version 1.1 (08/2007)\n");
    struct row {
        const char* guards;
        std::vector<std::string> args;
    };
    // Limits are tried just outside their range: port 65536, as a UDP port has 16 bits, and vector
    // sizes 0 and 513. Many rows give one command an option that belongs to another, which must be
    // refused and not ignored.
    const row bad[] = {
        {"nothing", {}},
        {"unknown command", {"perform"}},
        {"render without score", {"render"}},
        {"play without score", {"play"}},
        {"play takes the server's rate", {"play", "s.score", "--sr", "48000"}},
        {"play's vector size the object cannot read", {"play", "s.score", "--vs", "513"}},
        {"freewheel is play's", {"render", "s.score", "--freewheel"}},
        {"connect is play's", {"demo", "--connect", "system:"}},
        {"timing is play's", {"serve", "--timing"}},
        {"timing log is play's", {"render", "s.score", "--timing-log", "t.txt"}},
        {"timing log without file", {"play", "s.score", "--timing-log="}},
        {"connect without pattern", {"play", "s.score", "--connect"}},
        {"a recording goes to a file", {"play", "s.score", "-o", "-"}},
        {"a serve take goes to a file", {"serve", "-o", "-"}},
        {"empty client name", {"play", "s.score", "--name="}},
        {"normalizing needs the whole render", {"play", "s.score", "--normalize"}},
        {"play's audio thread renders alone", {"play", "s.score", "--jobs", "2"}},
        {"serve takes its setup as --score", {"serve", "s.score"}},
        {"port past UDP's", {"serve", "--port", "65536"}},
        {"port no number", {"serve", "--port", "osc"}},
        {"empty bind address", {"serve", "--bind="}},
        {"setup without file", {"serve", "--score"}},
        {"serve ends by /edor/quit", {"serve", "--seconds", "2"}},
        {"serve takes the server's rate", {"serve", "--sr", "48000"}},
        {"port is serve's", {"play", "s.score", "--port", "57130"}},
        {"sounds folder missing", {"serve", "--sounds", "nowhere"}},
        {"record score is serve's", {"render", "s.score", "--record-score", "r.score"}},
        {"unknown option", {"render", "s.score", "--loud"}},
        {"sample rate no number", {"render", "s.score", "--sr", "fast"}},
        {"vector size 0", {"render", "s.score", "--vs", "0"}},
        {"vector size the object cannot read", {"render", "s.score", "--vs", "513"}},
        {"unknown format", {"render", "s.score", "--format", "pcm8"}},
        {"buffer without file", {"render", "s.score", "--buffer", "a"}},
        {"seconds 0", {"render", "s.score", "--seconds", "0"}},
        {"no threads", {"render", "s.score", "--jobs", "0"}},
        {"threads past the host's", {"render", "s.score", "--jobs", "65"}},
        {"option without value", {"render", "s.score", "-o"}},
        {"unknown letter among short options", {"render", "s.score", "-qx"}},
    };
    for (const row& c : bad) {
        SCOPED_TRACE(c.guards);
        const cli_test::run_result r = run_edor(c.args, dir);
        EXPECT_EQ(r.status, 2);
        // Errors of the command line begin with the program's name, unlike those in a score, which
        // begin with the file and line.
        EXPECT_EQ(r.err.rfind("edor: ", 0), 0u) << r.err;
    }
}

// Holds the demo to bounds and not to exact values, so the music can be changed freely: 8 to 12
// seconds, two channels, a peak between 0.3 and 0.95, and a pool large enough for all its fogs.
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

// Ties three things together: the score the command prints, the file among the examples, and the
// sound the demo makes. A change to one alone fails here.
TEST_F(Command, TheDemoIsTheScoreItPrints) {
    const cli_test::run_result printed = run_edor({"demo", "--score"}, dir);
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out, cli_test::file_bytes(std::filesystem::path(EDOR_SOURCE_DIR) / "examples" / "demo.score"));
    EXPECT_TRUE(dir.names().empty());
    // Renders the printed text as an ordinary score. Equal bytes mean that the demo command adds
    // nothing that the score does not say.
    dir.write("demo.score", printed.out);
    ASSERT_EQ(run_edor({"demo", "-qo", (dir / "a.wav").string()}, dir).status, 0);
    ASSERT_EQ(run_edor({"render", (dir / "demo.score").string(), "-qo", (dir / "b.wav").string()}, dir).status, 0);
    EXPECT_TRUE(cli_test::file_bytes(dir / "a.wav") == cli_test::file_bytes(dir / "b.wav"));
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
        // Equal sizes are needed before the memcmp, which reads as many bytes from both as the
        // first holds. It compares bits, so it is stricter than comparing floats: 0 and -0 would
        // differ.
        ASSERT_EQ(samples.size(), first.size());
        EXPECT_EQ(std::memcmp(samples.data(), first.data(), first.size() * sizeof(float)), 0);
    }
}

// Lines from perform routines (two pools out of fogs sharing one count, a
// soft limit), outlet values, a note and statements every few vectors: on
// several threads the render prints what it prints on one, line for line,
// and writes the same file.
TEST_F(Command, ThreadsChangeNoLineOfARender) {
    // Instances a and b have pools of only 2 fogs and are asked for 400 and 300 a second, so both
    // run out. d has the soft limit and prints its outlet value every 110 ms, and at 700 ms the
    // shared buffer is replaced by one with two channels.
    const std::filesystem::path score = dir.write("p.score",
              "new a 1 sample1 2\nnew b 1 sample1 2\nnew c 2 sample1 8\nnew d 1 sample1 8\n"
              "0 a sig 0 400\n0 b sig 0 300\n0 c sig 0 90\n0 d sig 0 200\n0 d env 50 1 1 1 1\n0 d limit 2 6\n"
              "0 to 1500 every 20 c transp 0.5>2.\n0 to 1500 every 110 d usedfogs\n"
              "700 buffer sample1 sine 330 300 2\n2500 end\n");
    std::string first_err;
    std::string first_wav;
    for (const char* jobs : {"1", "2", "4"}) {
        SCOPED_TRACE(jobs);
        const cli_test::run_result r =
            run_edor({"render", score.string(), "-o", (dir / "p.wav").string(), "--jobs", jobs, "--sr", "8000"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // The summary's speed is the one line that may differ.
        const std::string err = r.err.substr(0, r.err.rfind("p.wav: 2.50 s"));
        // The run on one thread is the reference. It must also contain the lines this score was
        // written to provoke; without them, the later comparisons would prove little.
        if (first_err.empty()) {
            first_err = err;
            first_wav = cli_test::file_bytes(dir / "p.wav");
            EXPECT_NE(err.find("out of fogs"), std::string::npos) << err;
            EXPECT_NE(err.find("scaler = "), std::string::npos) << err;
            EXPECT_NE(r.out.find(" d "), std::string::npos) << r.out;
        }
        EXPECT_EQ(err, first_err);
        EXPECT_TRUE(cli_test::file_bytes(dir / "p.wav") == first_wav);
    }
}

// Standard error must be empty, which asks more than status 0 does: an example that renders but
// draws a note or a line from the object fails. The peaks must also stay below full scale.
TEST_F(Command, ExamplesRenderWithoutComplaint) {
    const std::filesystem::path examples = std::filesystem::path(EDOR_SOURCE_DIR) / "examples";
    struct row {
        const char* score;
        int channels;
    };
    for (const row& c :
         {row{"vowel.score", 2}, row{"texture.score", 2}, row{"cube.score", 10}, row{"demo.score", 2}}) {
        SCOPED_TRACE(c.score);
        const cli_test::run_result r =
            run_edor({"render", (examples / c.score).string(), "-o", (dir / "x.wav").string(), "--quiet"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "the example makes the object or the command complain";
        const cli_test::sound_data d = cli_test::read_sound(dir / "x.wav");
        EXPECT_EQ(d.channels, c.channels);
        EXPECT_TRUE(cli_test::all_finite(d.samples));
        EXPECT_GT(cli_test::peak(d.samples), 0.1f);
        EXPECT_LT(cli_test::peak(d.samples), 1.0f);
    }
}

}  // namespace

// --plot draws one bar and one dot per fog started, whatever the outputs, and
// leaves the sound as it is without it.
TEST_F(Command, PlotDrawsEveryFogStarted) {
    // The expected number of fogs is worked out from the score. The first has three bangs; the
    // other two start 20 a second until the signal goes to 0 at 500 ms, which makes 10.
    struct plot_case {
        const char* score;
        int fogs;
    };
    const plot_case cases[] = {
        {"0 edor bang\n10 edor bang\n20 edor transp 2\n20 edor bang\n", 3},
        {"new q 4 sample1 30\n0 q sig 0 20\n0 q pan 0.8 0.5\n500 q sig 0 0\n", 10},
        {"new c 10 sample1 30\n0 c sig 0 20\n0 c direction 0.5 0.5 0.5 1\n500 c sig 0 0\n", 10},
    };
    for (const plot_case& c : cases) {
        const cli_test::run_result plain = render(c.score);
        ASSERT_EQ(plain.status, 0) << plain.err;
        // Read before the second render, which writes to the same file. The samples with and
        // without --plot must then be equal, one by one.
        const std::vector<float> before = cli_test::read_sound(out()).samples;
        const cli_test::run_result r = render(c.score, {"--plot", (dir / "s.svg").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(cli_test::read_sound(out()).samples, before) << c.score;
        std::ifstream in(dir / "s.svg");
        const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Counts how often a piece of text occurs in the drawing.
        const auto count = [&svg](std::string_view what) {
            std::size_t n = 0;
            for (std::size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) ++n;
            return n;
        };
        // Each fog: a bar and a dot, both translucent; the panels are opaque.
        EXPECT_EQ(count("<circle "), static_cast<std::size_t>(c.fogs)) << c.score;
        // With 3 fogs there are 3 circles and 6 translucent shapes. The counts do not grow with
        // the number of outputs, so a fog on ten outputs is still drawn once.
        EXPECT_EQ(count("fill-opacity"), 2 * static_cast<std::size_t>(c.fogs)) << c.score;
        EXPECT_NE(svg.find(std::to_string(c.fogs) + " fogs"), std::string::npos);
        EXPECT_NE(svg.find("time (s)"), std::string::npos);
    }
    // The plot is written as SVG only. Another extension is refused as a command line error, and
    // the message names the format that works.
    const cli_test::run_result bad = render("0 edor bang\n", {"--plot", (dir / "s.png").string()});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("SVG"), std::string::npos) << bad.err;
}
