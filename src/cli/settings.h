// How to render: what the command line says, with its defaults.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/session_names.h"
#include "cli/soundfile.h"
#include "session/settings.h"

namespace cli {

// What the engine takes: --sr, --vs, --buffer NAME=FILE, --seconds; and the
// command's own.
struct render_settings : engine_settings {
    std::filesystem::path out;                      // -o: the sound file to write
    sample_format format = sample_format::float32;  // --format: float (default), pcm24, pcm16
    bool quiet = false;                             // --quiet: no progress bar and no summary
};

// Exit statuses of the command.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;       // rendering or writing went wrong
inline constexpr int exit_bad_input = 2;    // bad score, sound file or command line: nothing rendered
inline constexpr int exit_interrupted = 130;

}  // namespace cli
