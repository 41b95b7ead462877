// Sound files: reading any channel count and format, choosing the output
// format by extension, and writing through a temporary file.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include "cli/soundfile.h"
#include "helpers.h"

namespace {

using cli_test::temp_dir;

// k / 32768 for small k: exact in 16 and 24 bits and in float.
std::vector<float> exact_ramp(int frames, int channels) {
    // Values run from -100 to 99 before the division and are laid out interleaved, so frame 10,
    // channel 1 holds (73 % 200 - 100) / 32768 = -27 / 32768. Neighbouring channels differ by 3
    // steps and neighbouring frames by 7, apart from the wrap at 200, so swapped channels or a
    // lost frame change the sequence.
    std::vector<float> v;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) v.push_back(static_cast<float>((f * 7 + c * 3) % 200 - 100) / 32768.0f);
    return v;
}

// One input file: format is libsndfile's container flag joined with its subtype flag, and guards
// is the text shown when a row fails.
struct read_case {
    const char* guards;
    const char* name;
    int format;
    int channels;
};

TEST(ReadSoundFile, EveryChannelCountAndFormatComesInWhole) {
    const read_case cases[] = {
        {"mono float wav", "a.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},
        {"stereo 16-bit aiff", "b.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2},
        {"four channels of 24-bit flac", "c.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 4},
        {"six channels of 16-bit wav", "d.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6},
    };
    temp_dir dir;
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.guards);
        // 37 frames is not a multiple of a power of two or of the channel counts used here, so a
        // reader that rounds to whole blocks would return the wrong length.
        const std::vector<float> written = exact_ramp(37, c.channels);
        cli_test::write_sound(dir / c.name, c.format, c.channels, 22050, written);
        const cli::result<cli::sound> s = cli::read_sound_file(dir / c.name);
        ASSERT_TRUE(s.ok()) << s.error();
        EXPECT_EQ(s->channels, c.channels);
        EXPECT_EQ(s->sample_rate, 22050.0f);  // the file's own rate, not the render's
        EXPECT_EQ(s->frames(), 37);
        // Exact comparison of floats works because the ramp's steps are whole 16-bit steps. With
        // values such as 0.1 the integer formats would round and this line would need a tolerance.
        EXPECT_EQ(s->samples, written);
    }
}

// The bytes are a std::string rather than a C string so that a binary header with zero bytes in it
// keeps its full length.
struct bad_file_case {
    const char* guards;
    const char* name;
    std::string bytes;
};

// The error text is part of the contract here: the message starts with the full path, then a fixed
// phrase, so a user who passed several files can tell which one failed.
TEST(ReadSoundFile, BadFilesAreRefusedNamingTheFile) {
    const std::string header27 = cli_test::wav_header_27();
    const bad_file_case cases[] = {
        {"empty file", "empty.wav", ""},
        {"27-byte header", "cut.wav", header27},
        {"text, not sound", "notes.wav", "this is not a sound file\n"},
    };
    temp_dir dir;
    for (const bad_file_case& c : cases) {
        SCOPED_TRACE(c.guards);
        const std::filesystem::path p = dir.write(c.name, c.bytes);
        const cli::result<cli::sound> s = cli::read_sound_file(p);
        ASSERT_FALSE(s.ok());
        // rfind with position 0 can match only at the start of the string, so a result of 0 means
        // "begins with"; a path further along in the message would not pass.
        EXPECT_EQ(s.error().rfind(p.string() + ": cannot read sound file: ", 0), 0u) << s.error();
    }
    const cli::result<cli::sound> missing = cli::read_sound_file(dir / "missing.wav");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("missing.wav: cannot read sound file"), std::string::npos);
    // A folder exists and can be named like a file, so it gets its own wording instead of a
    // decoder's complaint.
    const cli::result<cli::sound> folder = cli::read_sound_file(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_NE(folder.error().find("it is a folder"), std::string::npos);
}

// One request to output_format and its answer. Zero can stand for a refusal because a real
// libsndfile format has a non-zero container part.
struct format_case {
    const char* guards;
    const char* out;
    // An empty optional means that no sample format was asked for: wav then falls back to float
    // and flac to 24 bits, while a format asked for explicitly is either honoured or refused.
    std::optional<cli::sample_format> samples;
    int channels;
    int expected;  // 0: refused
    // The default lets rows leave the rate out. Just the accepted opus row overrides it with
    // 48000; the other opus row keeps 44100 in order to be refused.
    int rate = 44100;
};

TEST(OutputFormat, TheExtensionChoosesTheFormat) {
    const format_case cases[] = {
        {"wav float", "x.wav", cli::sample_format::float32, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"wav 24-bit", "x.wav", cli::sample_format::pcm24, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"upper-case aiff 16-bit", "x.AIFF", cli::sample_format::pcm16, 2, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"aif is aiff", "x.aif", cli::sample_format::pcm16, 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"flac 24-bit", "x.flac", cli::sample_format::pcm24, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"ten channels of wav", "x.wav", cli::sample_format::float32, 10, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"flac holds no float", "x.flac", cli::sample_format::float32, 2, 0},
        {"flac without a format is 24-bit", "x.flac", std::nullopt, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"wav without a format is float", "x.wav", std::nullopt, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"ogg is Vorbis", "x.ogg", std::nullopt, 2, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"oga is Vorbis", "x.oga", std::nullopt, 1, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"opus", "x.opus", std::nullopt, 2, SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000},
        {"opus holds no 44.1 kHz", "x.opus", std::nullopt, 2, 0},
        {"mp3 where libsndfile writes it", "x.mp3", std::nullopt, 2, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
        {"mp3 takes no sample format", "x.mp3", cli::sample_format::pcm16, 2, 0},
        {"standard output is a wav", "-", std::nullopt, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"Vorbis takes no sample format", "x.ogg", cli::sample_format::pcm16, 2, 0},
        {"flac holds no ten channels", "x.flac", cli::sample_format::pcm16, 10, 0},
        {"unknown extension", "x.xyz", cli::sample_format::float32, 1, 0},
        {"no extension", "x", cli::sample_format::float32, 1, 0},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.guards);
        // The decision depends on extension, sample format, channel count and rate together. For
        // example, ten channels pass as wav but not as flac, and the same opus name passes at
        // 48000 and fails at 44100.
        const cli::result<int> f = cli::output_format(c.out, c.samples, c.channels, c.rate);
        if (c.expected == 0) {
            ASSERT_FALSE(f.ok());
            EXPECT_EQ(f.error().rfind(std::string(c.out) + ": ", 0), 0u) << f.error();
            // For opus at 44100 the refusal must also tell the user which option cures it, so the
            // text of the hint is checked along with the file name.
            if (c.rate == 44100 && std::string(c.out) == "x.opus") {
                EXPECT_NE(f.error().find("--sr 48000"), std::string::npos) << f.error();
            }
        } else {
            ASSERT_TRUE(f.ok()) << f.error();
            EXPECT_EQ(*f, c.expected);
        }
    }
}

// Joins the two steps a writer needs, choosing the format and then creating the file, at a fixed
// rate of 8000. That rate reappears in the header bytes expected further down, so changing it here
// means recomputing those rows.
cli::result<cli::sound_file_writer> open_writer(const std::filesystem::path& out, cli::sample_format f,
                                                 int channels) {
    const cli::result<int> format = cli::output_format(out, f, channels, 8000);
    // The error is re-wrapped because the two results carry different value types; the text itself
    // passes through unchanged.
    if (!format) return cli::failure{format.error()};
    return cli::sound_file_writer::create(out, *format, channels, 8000);
}

// The inner block ends the writer's life before the folder is listed, so the listing shows what
// remains after both commit and destruction.
TEST(SoundFileWriter, TheFileAppearsOnlyWhenComplete) {
    temp_dir dir;
    const std::filesystem::path out = dir / "take.wav";
    {
        cli::result<cli::sound_file_writer> w = open_writer(out, cli::sample_format::float32, 2);
        ASSERT_TRUE(w.ok()) << w.error();
        ASSERT_TRUE(w->write(exact_ramp(10, 2)).ok());
        // Checked after a successful write and before commit: samples already handed over must not
        // make the target name appear early.
        EXPECT_FALSE(std::filesystem::exists(out));
        // The temporary sits in the target's own folder, so listing that one folder later is
        // enough to show that it has gone.
        EXPECT_EQ(w->temporary_path().parent_path(), dir.path());
        ASSERT_TRUE(std::filesystem::exists(w->temporary_path()));
        const cli::result<cli::write_report> r = w->commit();
        ASSERT_TRUE(r.ok()) << r.error();
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"take.wav"});
    const cli_test::sound_data d = cli_test::read_sound(out);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.samples, exact_ramp(10, 2));
}

// Pieces of a vector's size add up to many batches of the writer, the last
// one part-filled: every frame arrives, in order, with the counts of the
// samples it changed.
TEST(SoundFileWriter, ALongTakeInSmallPiecesComesBackWhole) {
    temp_dir dir;
    const std::filesystem::path out = dir / "long.wav";
    // 40000 frames of 3 channels are 120000 samples, sent in 625 pieces of 64 frames (192
    // samples).
    const int channels = 3, frames = 40000;
    std::vector<float> take = exact_ramp(frames, channels);
    // Index 21 is channel 0 of frame 7. The overshoot is negative on purpose of the comparison
    // below: -1 has an exact integer code, whereas +1 lies one step beyond the largest positive
    // one.
    take[7 * channels] = -1.5f;  // clipped to -1, which 24 bits hold
    take[frames * channels - 1] = std::numeric_limits<float>::quiet_NaN();  // the last sample
    cli::result<cli::sound_file_writer> w = open_writer(out, cli::sample_format::pcm24, channels);
    ASSERT_TRUE(w.ok()) << w.error();
    for (std::size_t at = 0; at < take.size(); at += 64 * channels) {
        // The cap matters if the frame count stops being a multiple of 64; with 40000 the last
        // piece starts at 119808 and is still a full 192 samples. Offsets advance by whole frames,
        // so a piece starts on channel 0.
        const std::size_t n = std::min<std::size_t>(64 * channels, take.size() - at);
        ASSERT_TRUE(w->write(std::span<const float>(take).subspan(at, n)).ok());
    }
    const cli::result<cli::write_report> r = w->commit();
    ASSERT_TRUE(r.ok()) << r.error();
    // Both counts are totals over the whole take: the clipped sample arrives in the first piece
    // and the NaN in the last.
    EXPECT_EQ(r->clipped, 1);
    EXPECT_EQ(r->not_finite, 1);
    // The input is patched into what the file should hold, so one comparison covers the two
    // altered samples and the 119998 untouched ones.
    take[7 * channels] = -1.0f;
    take[frames * channels - 1] = 0.0f;
    const cli_test::sound_data d = cli_test::read_sound(out);
    EXPECT_EQ(d.channels, channels);
    EXPECT_EQ(d.samples, take);
}

// format_to_open swaps just the container, wav for RF64, and keeps the sample format; AIFF and W64
// pass through as they are. The second half shows that a short take still ends up as an ordinary
// RIFF file with an exact header.
TEST(SoundFileWriter, WavOpensAsRf64AndStepsDownToAPlainRiffHeader) {
    EXPECT_EQ(cli::format_to_open(SF_FORMAT_WAV | SF_FORMAT_FLOAT), SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
    EXPECT_EQ(cli::format_to_open(SF_FORMAT_WAV | SF_FORMAT_PCM_16), SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    EXPECT_EQ(cli::format_to_open(SF_FORMAT_AIFF | SF_FORMAT_PCM_24), SF_FORMAT_AIFF | SF_FORMAT_PCM_24);
    EXPECT_EQ(cli::format_to_open(SF_FORMAT_W64 | SF_FORMAT_FLOAT), SF_FORMAT_W64 | SF_FORMAT_FLOAT);
    struct row {
        const char* guards;
        cli::sample_format samples;
        int channels;
        std::string fmt;  // the fmt chunk as it stands after "RIFF....WAVE"
    };
    // Little-endian bytes of v, lowest first: le(8000, 2) gives 0x40 0x1F, since 8000 is 0x1F40.
    // The shift binds tighter than the mask, so each round isolates one byte.
    const auto le = [](std::uint32_t v, int bytes) {
        std::string s;
        for (int k = 0; k < bytes; ++k) s += static_cast<char>(v >> (8 * k) & 0xFF);
        return s;
    };
    // Fields in order: chunk size, format tag (3 float, 1 integer PCM), channels, rate, bytes per
    // second, bytes per frame, bits per sample. For four channels of 24 bits a frame is 4 * 3 = 12
    // bytes, and 8000 * 12 = 96000 bytes per second.
    const row cases[] = {
        // Float has its cbSize: readers warn about a float fmt chunk without it.
        {"stereo float", cli::sample_format::float32, 2,
         "fmt " + le(18, 4) + le(3, 2) + le(2, 2) + le(8000, 4) + le(64000, 4) + le(8, 2) + le(32, 2) + le(0, 2)},
        {"mono 16 bits", cli::sample_format::pcm16, 1,
         "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2)},
        {"four channels of 24 bits", cli::sample_format::pcm24, 4,
         "fmt " + le(16, 4) + le(1, 2) + le(4, 2) + le(8000, 4) + le(96000, 4) + le(12, 2) + le(24, 2)},
    };
    temp_dir dir;
    for (const row& c : cases) {
        SCOPED_TRACE(c.guards);
        // The name is the same in each round, so from the second row on commit also has to replace
        // a finished file.
        const std::filesystem::path out = dir / "small.wav";
        cli::result<cli::sound_file_writer> w = open_writer(out, c.samples, c.channels);
        ASSERT_TRUE(w.ok()) << w.error();
        ASSERT_TRUE(w->write(exact_ramp(10, c.channels)).ok());
        ASSERT_TRUE(w->commit().ok());
        const cli_test::sound_data d = cli_test::read_sound(out);
        EXPECT_EQ(d.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
        EXPECT_EQ(d.samples, exact_ramp(10, c.channels));
        std::ifstream in(out, std::ios::binary);
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        // Offset 12 skips "RIFF", the four-byte size and "WAVE". Finding the fmt chunk right there
        // also shows that no other chunk was left in front of it.
        EXPECT_EQ(bytes.substr(12, c.fmt.size()), c.fmt);
        EXPECT_EQ(bytes.find("PEAK"), std::string::npos) << "the PEAK chunk holds the time of writing";
        const std::size_t data = bytes.find("data");
        ASSERT_NE(data, std::string::npos);
        // The 8 bytes are the data chunk's name and size. Ten stereo float frames then take 10 * 2
        // * 4 = 80 bytes, and equality means that nothing follows the samples.
        EXPECT_EQ(bytes.size(), data + 8 + 10 * static_cast<std::size_t>(c.channels) *
                                              (c.samples == cli::sample_format::pcm16   ? 2
                                               : c.samples == cli::sample_format::pcm24 ? 3
                                                                                        : 4));
    }
}

// Dropping a writer without commit must do two things: remove its temporary, seen in the folder
// listing, and leave the earlier file's content alone, seen in its text.
TEST(SoundFileWriter, AnUnfinishedFileLeavesNothingAndSparesTheOldOne) {
    temp_dir dir;
    const std::filesystem::path out = dir.write("take.wav", "the old take");
    {
        cli::result<cli::sound_file_writer> w = open_writer(out, cli::sample_format::pcm16, 1);
        ASSERT_TRUE(w.ok()) << w.error();
        ASSERT_TRUE(w->write(exact_ramp(100, 1)).ok());
    }  // never committed
    EXPECT_EQ(dir.names(), std::vector<std::string>{"take.wav"});
    std::ifstream in(out);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "the old take");
}

TEST(SoundFileWriter, IntegerSamplesClipAtFullScaleAndAreCounted) {
    temp_dir dir;
    const std::filesystem::path out = dir / "loud.wav";
    cli::result<cli::sound_file_writer> w = open_writer(out, cli::sample_format::pcm16, 1);
    ASSERT_TRUE(w.ok()) << w.error();
    const std::vector<float> samples{0.5f, 1.0f, 1.5f, -3.0f, -1.0f};
    ASSERT_TRUE(w->write(samples).ok());
    const cli::result<cli::write_report> r = w->commit();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->clipped, 2);  // 1.0 and -1.0 are full scale, not beyond it
    const cli_test::sound_data d = cli_test::read_sound(out);
    ASSERT_EQ(d.samples.size(), 5u);
    EXPECT_EQ(d.samples[0], 0.5f);
    // The largest 16-bit value is 32767, which reads back as 32767 / 32768, so the tolerance is
    // one step. Without clipping, 1.5 could wrap round to a negative value and land far outside
    // it.
    EXPECT_NEAR(d.samples[2], 1.0f, 1.0 / 32768);
    EXPECT_NEAR(d.samples[3], -1.0f, 1.0 / 32768);
}

TEST(SoundFileWriter, NotFiniteSamplesAreWrittenAsZeroAndCounted) {
    temp_dir dir;
    const std::filesystem::path out = dir / "odd.wav";
    cli::result<cli::sound_file_writer> w = open_writer(out, cli::sample_format::float32, 1);
    ASSERT_TRUE(w.ok()) << w.error();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // -inf counts as not finite rather than as clipped, and becomes 0 rather than -1; the 2.0
    // between the two shows that neighbours are left alone.
    const std::vector<float> samples{nan, 2.0f, -inf};
    ASSERT_TRUE(w->write(samples).ok());
    const cli::result<cli::write_report> r = w->commit();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->not_finite, 2);
    EXPECT_EQ(r->clipped, 0);  // float keeps what is above full scale
    EXPECT_EQ(cli_test::read_sound(out).samples, (std::vector<float>{0.0f, 2.0f, 0.0f}));
}

TEST(SoundFileWriter, AFolderThatIsNotThereIsNamed) {
    temp_dir dir;
    const cli::result<cli::sound_file_writer> w = open_writer(dir / "no" / "take.wav", cli::sample_format::float32, 1);
    ASSERT_FALSE(w.ok());
    EXPECT_NE(w.error().find("take.wav: cannot create a file in"), std::string::npos) << w.error();
    // The operating system's own reason has to reach the user, next to the file name checked
    // above.
    EXPECT_NE(w.error().find("No such file or directory"), std::string::npos) << w.error();
}

}  // namespace
