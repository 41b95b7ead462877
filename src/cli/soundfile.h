// Sound files through libsndfile: whole files in, rendered files out.
//
// A file is written under a temporary name beside its final one and renamed
// only when it is complete, so a failed or interrupted render never leaves a
// half file and never replaces an existing one.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/session_names.h"
#include "session/result.h"
#include "session/sounds.h"

namespace cli {

enum class sample_format { float32, pcm24, pcm16 };

// "float", "pcm24", "pcm16".
std::string_view format_name(sample_format f);

// Any file libsndfile reads, every channel, at the file's own sample rate.
// On failure: "FILE: cannot read sound file: CAUSE".
result<sound> read_sound_file(const std::filesystem::path& file);

// The samples an `out` file gets: `f` when given, else float, or 24 bits
// where float cannot go (FLAC).
sample_format samples_for(const std::filesystem::path& out, std::optional<sample_format> f);

// The libsndfile format code for `out` (major format from its extension, as
// libsndfile names them: wav, aiff, flac, ...; ogg and oga are Ogg Vorbis,
// mp3 MPEG layer III where libsndfile writes it,
// opus Ogg Opus) holding samples_for(out, f), checked for the channel count
// and rate. On failure: "OUT: why not".
result<int> output_format(const std::filesystem::path& out, std::optional<sample_format> f, int channels,
                          int sample_rate);

// The format a file of `format` is opened with: a WAV file opens as RF64,
// which libsndfile steps down to a RIFF file when it stays below 4 GiB, so
// that a render and a recording of unknown length get the same bytes.
int format_to_open(int format);

// "-": the sound goes to standard output (a WAV unless --format says more).
bool is_standard_output(const std::filesystem::path& out);
// The file's name in messages: "standard output" for "-".
std::string display_name(const std::filesystem::path& out);

// What writing had to change.
struct write_report {
    std::int64_t clipped = 0;     // samples beyond [-1, 1] in a 16- or 24-bit file, written at full scale
    std::int64_t not_finite = 0;  // NaN or infinite samples, written as 0
};

// A file being written: a temporary file until commit() renames it.
class sound_file_writer {
public:
    // Creates the temporary file beside `out` (for "-", an unnamed one in the
    // temporary folder). `format` is from output_format. Every sound file
    // edor writes is opened here, so a render, a play recording and a serve
    // take of the same samples are the same bytes.
    static result<sound_file_writer> create(const std::filesystem::path& out, int format, int channels,
                                            int sample_rate);

    sound_file_writer(sound_file_writer&& other) noexcept;
    sound_file_writer& operator=(sound_file_writer&&) = delete;
    sound_file_writer(const sound_file_writer&) = delete;
    sound_file_writer& operator=(const sound_file_writer&) = delete;
    // Closes and removes the temporary file unless commit() succeeded.
    ~sound_file_writer();

    // Appends whole frames (channels interleaved), written out a batch at a
    // time and at commit. On failure: "OUT: CAUSE".
    result<bool> write(std::span<const float> interleaved);

    // Closes, syncs and renames the file to its final name (for "-": copies
    // it to standard output). to_disk false: without waiting for the disk
    // (many files in a row; the rename still shows a whole file or none to a
    // reader, short of a crash of the system).
    result<write_report> commit(bool to_disk = true);

    const std::filesystem::path& temporary_path() const { return temp_; }

private:
    sound_file_writer(std::filesystem::path out, std::filesystem::path temp, int fd, SNDFILE* file, int channels,
                      bool integer);
    void discard();
    result<bool> flush();

    static constexpr std::size_t write_batch_samples = 1 << 15;

    std::filesystem::path out_;
    std::filesystem::path temp_;
    int fd_ = -1;
    SNDFILE* file_ = nullptr;
    int channels_ = 1;
    bool integer_ = false;  // 16 or 24 bits: clip to full scale
    write_report report_;
    std::vector<float> batch_;
};

}  // namespace cli
