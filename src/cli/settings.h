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

// The object reads at most 516 frames a vector: 512 at a transposition of 1.
inline constexpr int largest_vector_size = 512;

// What the engine takes: --sr, --vs (1 to 512 here), --buffer NAME=FILE,
// --seconds; and the command's own.
struct render_settings : engine_settings {
    std::filesystem::path out;                      // -o: the sound file to write
    std::optional<sample_format> format;            // --format: float, pcm24, pcm16; unset: see samples_for
    bool quiet = false;                             // --quiet: no progress bar, no summary, no load banner
    std::optional<double> gain_db;                  // --gain DB: every sample times 10^(DB/20)
    std::optional<double> normalize_db;             // --normalize [DB]: the peak at DB dBFS (<= 0)
    bool strict = false;                            // --strict: an error line of the object fails the render
};

// Exit statuses of the command.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;       // rendering or writing went wrong
inline constexpr int exit_bad_input = 2;    // bad score, sound file or command line: nothing rendered
inline constexpr int exit_interrupted = 130;

}  // namespace cli
