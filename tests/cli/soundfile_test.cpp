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
    // Samples come out interleaved, frame by frame with the channels side by side. The values stay
    // between -100/32768 and 99/32768: frame 0 of channel 0 gives -100/32768, and frame 1 of
    // channel 1 gives (7 + 3) - 100 = -90, so -90/32768. Since these are exact, the tests can
    // compare whole vectors with ==.
    std::vector<float> v;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) v.push_back(static_cast<float>((f * 7 + c * 3) % 200 - 100) / 32768.0f);
    return v;
}

// One file to write and read back. The format is libsndfile's container type or-ed with its sample
// encoding, and guards is the text that a failure shows.
struct read_case {
    const char* guards;
    const char* name;
    int format;
    int channels;
};

// Each case is written with the test helper and read with the code under test, so an error in the
// reader can't cancel itself out through a matching error in the writer.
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
        const std::vector<float> written = exact_ramp(37, c.channels);
        cli_test::write_sound(dir / c.name, c.format, c.channels, 22050, written);
        const cli::result<cli::sound> s = cli::read_sound_file(dir / c.name);
        // A failed ASSERT leaves the whole test, so s-> below is not reached on a failed result,
        // and the cases after it don't run.
        ASSERT_TRUE(s.ok()) << s.error();
        EXPECT_EQ(s->channels, c.channels);
        EXPECT_EQ(s->sample_rate, 22050.0f);  // the file's own rate, not the render's
        EXPECT_EQ(s->frames(), 37);
        // Comparing the whole vector checks length, channel order and values at once: six channels
        // of 37 frames must give 222 samples in the order they were written.
        EXPECT_EQ(s->samples, written);
    }
}

// The contents are a std::string, which keeps its length even when there are zero bytes in it; a
// char pointer would end at the first one.
struct bad_file_case {
    const char* guards;
    const char* name;
    std::string bytes;
};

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
        // Searching backwards from position 0 can match at position 0 alone, so this tests that
        // the message starts with the full path and the fixed text. On a mismatch the whole
        // message is printed.
        EXPECT_EQ(s.error().rfind(p.string() + ": cannot read sound file: ", 0), 0u) << s.error();
    }
    // A missing file and a folder have no bytes to write first, so they stand outside the table.
    // Here the text is looked for anywhere in the message.
    const cli::result<cli::sound> missing = cli::read_sound_file(dir / "missing.wav");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("missing.wav: cannot read sound file"), std::string::npos);
    const cli::result<cli::sound> folder = cli::read_sound_file(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_NE(folder.error().find("it is a folder"), std::string::npos);
}

// One call of output_format. An empty samples means that the caller named no sample format, and
// the extension alone must then settle the encoding.
struct format_case {
    const char* guards;
    const char* out;
    std::optional<cli::sample_format> samples;
    int channels;
    int expected;  // 0: refused
};

TEST(OutputFormat, TheExtensionChoosesTheFormat) {
    // The rows pair an accepted case with its nearest refused one: flac takes pcm24 but not
    // float32, and ten channels are fine for wav but not for flac. The same ogg name is accepted
    // without a sample format and refused with one.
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
        {"opus", "x.opus", std::nullopt, 2, SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {"Vorbis takes no sample format", "x.ogg", cli::sample_format::pcm16, 2, 0},
        {"flac holds no ten channels", "x.flac", cli::sample_format::pcm16, 10, 0},
        {"unknown extension", "x.xyz", cli::sample_format::float32, 1, 0},
        {"no extension", "x", cli::sample_format::float32, 1, 0},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.guards);
        const cli::result<int> f = cli::output_format(c.out, c.samples, c.channels, 44100);
        // Zero can stand for a refusal because none of the accepted formats in the table is 0. The
        // error must begin with the output name, as in "x.flac: ".
        if (c.expected == 0) {
            ASSERT_FALSE(f.ok());
            EXPECT_EQ(f.error().rfind(std::string(c.out) + ": ", 0), 0u) << f.error();
        } else {
            ASSERT_TRUE(f.ok()) << f.error();
            EXPECT_EQ(*f, c.expected);
        }
    }
}

// Chooses the format and creates the writer in one go, as most writer tests need. Both steps must
// get the same channel count and rate, since the format is chosen for just that combination.
cli::result<cli::sound_file_writer> open_writer(const std::filesystem::path& out, cli::sample_format f,
                                                 int channels) {
    const cli::result<int> format = cli::output_format(out, f, channels, 8000);
    // The two steps return different result types, so the error text is carried over into a new
    // failure.
    if (!format) return cli::failure{format.error()};
    return cli::sound_file_writer::create(out, *format, channels, 8000);
}

// Follows one file through its life: after write the output name must still be free and the
// samples be in a temporary file; after commit the output is there and the temporary file is gone.
TEST(SoundFileWriter, TheFileAppearsOnlyWhenComplete) {
    temp_dir dir;
    const std::filesystem::path out = dir / "take.wav";
    {
        cli::result<cli::sound_file_writer> w = open_writer(out, cli::sample_format::float32, 2);
        ASSERT_TRUE(w.ok()) << w.error();
        ASSERT_TRUE(w->write(exact_ramp(10, 2)).ok());
        EXPECT_FALSE(std::filesystem::exists(out));
        // The temporary file has to be in the output's own folder. That is also what gives the
        // listing of the folder below its meaning, since a leftover would show up there.
        EXPECT_EQ(w->temporary_path().parent_path(), dir.path());
        ASSERT_TRUE(std::filesystem::exists(w->temporary_path()));
        const cli::result<cli::write_report> r = w->commit();
        ASSERT_TRUE(r.ok()) << r.error();
    }
    // Looked at after the inner scope has ended, so the writer's destructor has run too and must
    // not have removed the committed file.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"take.wav"});
    const cli_test::sound_data d = cli_test::read_sound(out);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.samples, exact_ramp(10, 2));
}

// First checks the choice of container by arithmetic alone, with no large file written, then
// writes small files to see what really lands on disk.
TEST(SoundFileWriter, WavIsRf64OnlyWhenItCanPassFourGigabytes) {
    // 2^32 = 4294967296 bytes, one more than the largest size a 32-bit field can hold.
    constexpr std::int64_t gib4 = std::int64_t{1} << 32;
    struct row {
        const char* guards;
        int format;
        int channels;
        // An upper bound on the frames that will be written, or empty when the length isn't known
        // beforehand.
        std::optional<std::int64_t> most_frames;
        int opened;
    };
    const int float_wav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const int pcm16_wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // Ten float channels take 40 bytes a frame. gib4 / 40 + 1 is 107374183 frames, so 4294967320
    // bytes, 24 past 4 GiB. The same frames in one 16-bit channel take 214748366 bytes and fit.
    // gib4 / 2 frames of 2 bytes make exactly 2^32 bytes, which is already too many.
    const row cases[] = {
        {"a float wav that fits stays wav", float_wav, 2, 44100 * 60, float_wav},
        {"10 channels of float past 4 GiB", float_wav, 10, gib4 / 40 + 1, SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
        {"the same frames of 16 bits in 1 channel fit", pcm16_wav, 1, gib4 / 40 + 1, pcm16_wav},
        {"16 bits just past the limit", pcm16_wav, 1, gib4 / 2, SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"unknown length: RF64 that steps down", float_wav, 1, std::nullopt, SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
        {"aiff as it is", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 10, gib4, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"w64 as it is", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 10, gib4, SF_FORMAT_W64 | SF_FORMAT_FLOAT},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.guards);
        EXPECT_EQ(cli::format_to_open(c.format, c.channels, c.most_frames), c.opened);
    }
    // Small files come out as RIFF files either way, with no clock in them.
    temp_dir dir;
    // One pass with a bound of 10 frames, which stays wav, and one with no bound, which opens as
    // RF64.
    for (const std::optional<std::int64_t> most : {std::optional<std::int64_t>(10), std::optional<std::int64_t>()}) {
        for (cli::sample_format f : {cli::sample_format::float32, cli::sample_format::pcm16}) {
            // The four runs share one name, so from the second run on commit must replace a file
            // that already exists.
            const std::filesystem::path out = dir / "small.wav";
            const cli::result<int> format = cli::output_format(out, f, 2, 8000);
            ASSERT_TRUE(format.ok()) << format.error();
            cli::result<cli::sound_file_writer> w = cli::sound_file_writer::create(out, *format, 2, 8000, most);
            ASSERT_TRUE(w.ok()) << w.error();
            ASSERT_TRUE(w->write(exact_ramp(10, 2)).ok());
            ASSERT_TRUE(w->commit().ok());
            const cli_test::sound_data d = cli_test::read_sound(out);
            // A file opened as RF64 that stayed small steps down to the extensible kind of wav,
            // which libsndfile reports as WAVEX. Both kinds start with "RIFF", as checked below.
            EXPECT_EQ(d.format & SF_FORMAT_TYPEMASK, most ? SF_FORMAT_WAV : SF_FORMAT_WAVEX);
            EXPECT_EQ(d.samples, exact_ramp(10, 2));
            std::ifstream in(out, std::ios::binary);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(bytes.substr(0, 4), "RIFF");
            // The chunk may be absent, so it is looked for first. Its identifier, size and version
            // take 4 bytes each, which puts the time stamp at offset 12. A zero there makes equal
            // input give equal files.
            if (const std::size_t peak = bytes.find("PEAK"); peak != std::string::npos) {
                EXPECT_EQ(bytes.substr(peak + 12, 4), std::string(4, '\0')) << "the PEAK chunk holds the time of writing";
            }
        }
    }
}

// The writer is destroyed without commit. The folder must then hold the old file alone, with its
// text unchanged, and no temporary file.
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
    // 1.5 and -3.0 are beyond full scale and make the count of 2. 16 bits reach up to 32767/32768
    // and no further, so a clipped 1.5 reads back one step below 1.0, hence the tolerance of
    // 1/32768.
    const std::vector<float> samples{0.5f, 1.0f, 1.5f, -3.0f, -1.0f};
    ASSERT_TRUE(w->write(samples).ok());
    const cli::result<cli::write_report> r = w->commit();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->clipped, 2);  // 1.0 and -1.0 are full scale, not beyond it
    const cli_test::sound_data d = cli_test::read_sound(out);
    // Stops the test if the length is wrong, before the samples are indexed.
    ASSERT_EQ(d.samples.size(), 5u);
    EXPECT_EQ(d.samples[0], 0.5f);
    EXPECT_NEAR(d.samples[2], 1.0f, 1.0 / 32768);
    EXPECT_NEAR(d.samples[3], -1.0f, 1.0 / 32768);
}

TEST(SoundFileWriter, NotFiniteSamplesAreWrittenAsZeroAndCounted) {
    temp_dir dir;
    const std::filesystem::path out = dir / "odd.wav";
    cli::result<cli::sound_file_writer> w = open_writer(out, cli::sample_format::float32, 1);
    ASSERT_TRUE(w.ok()) << w.error();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<float> samples{nan, 2.0f, -inf};
    ASSERT_TRUE(w->write(samples).ok());
    const cli::result<cli::write_report> r = w->commit();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->not_finite, 2);
    EXPECT_EQ(r->clipped, 0);  // float keeps what is above full scale
    // The two replaced samples keep their places, so the length and timing don't change. A NaN
    // left in the file would fail here, because NaN is not equal to itself.
    EXPECT_EQ(cli_test::read_sound(out).samples, (std::vector<float>{0.0f, 2.0f, 0.0f}));
}

TEST(SoundFileWriter, AFolderThatIsNotThereIsNamed) {
    temp_dir dir;
    // The folder "no" is never made, so opening must fail here, before there is a writer to write
    // with. The message names both the output and the system's reason.
    const cli::result<cli::sound_file_writer> w = open_writer(dir / "no" / "take.wav", cli::sample_format::float32, 1);
    ASSERT_FALSE(w.ok());
    EXPECT_NE(w.error().find("take.wav: cannot create a file in"), std::string::npos) << w.error();
    EXPECT_NE(w.error().find("No such file or directory"), std::string::npos) << w.error();
}

}  // namespace
