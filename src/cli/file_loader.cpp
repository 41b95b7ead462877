/*
 * Reads a sound file's header through libsndfile and returns its channels, rate and length, or a
 * failure that names the file.
 */
#include "cli/file_loader.h"

#include <sndfile.h>

#include <limits>

namespace cli {

// The checks of read_sound_file that need no samples, with its words.
result<sound_info> file_loader::probe(const std::filesystem::path& file) {
    const std::string name = file.string();
    std::error_code ec;
    // The error_code overload does not throw; if the query fails, sf_open below reports the
    // trouble.
    if (std::filesystem::is_directory(file, ec)) return failure{name + ": cannot read sound file: it is a folder"};
    SF_INFO info{};
    SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
    // With no handle, sf_strerror(nullptr) describes the failed open.
    if (!in) return failure{name + ": cannot read sound file: " + sf_strerror(nullptr)};
    const int closed = sf_close(in);
    if (info.channels < 1 || info.samplerate < 1)
        return failure{name + ": cannot read sound file: no channels or no sample rate"};
    constexpr sf_count_t most = std::numeric_limits<std::int32_t>::max();
    // Dividing avoids overflow in frames * channels, and the check above rules out zero channels.
    // Stereo allows 1073741823 frames.
    if (info.frames < 0 || info.frames > most / info.channels)
        return failure{name + ": cannot read sound file: too long for a buffer~ (at most 2147483647 samples)"};
    if (closed != 0) return failure{name + ": cannot close sound file: " + sf_error_number(closed)};
    return sound_info{info.channels, static_cast<float>(info.samplerate), info.frames};
}

}  // namespace cli
