// Reading sound files, for an engine that has no file I/O of its own: the
// command reads them with libsndfile, the web and python builds their own way.
#pragma once

#include <cstdint>
#include <filesystem>

#include "session/result.h"
#include "session/sounds.h"

namespace session {

// What a file's header says.
struct sound_info {
    std::int32_t channels = 1;
    float sample_rate = 44100.0f;  // Hz
    std::int64_t frames = 0;
};

class sound_loader {
public:
    virtual ~sound_loader() = default;
    // The header alone, checked as read() would check it: a file that
    // probes well fails later only if it changes or breaks meanwhile.
    // On failure: "FILE: cannot read sound file: CAUSE".
    virtual result<sound_info> probe(const std::filesystem::path& file) = 0;
    // The whole file. May be called on another thread than probe().
    virtual result<sound> read(const std::filesystem::path& file) = 0;
};

}  // namespace session
