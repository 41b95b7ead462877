// How to render: what the command line says, with its defaults.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/soundfile.h"

namespace cli {

// --buffer NAME=FILE: a sound file loaded into buffer~ NAME at time 0, after
// the score's own time-0 buffers (so it wins over a score's `buffer NAME`).
struct buffer_option {
    std::string name;
    std::filesystem::path file;  // relative to the current folder
};

// The object reads at most 516 frames a vector: 512 at a transposition of 1.
inline constexpr int largest_vector_size = 512;

struct render_settings {
    std::filesystem::path out;                      // -o: the sound file to write
    int sample_rate = 44100;                        // --sr: Hz, 1000 to 384000, default 44100
    int vector_size = 64;                           // --vs: samples per vector, 1 to 512, default 64
    std::optional<sample_format> format;            // --format: float, pcm24, pcm16; unset: see samples_for
    std::vector<buffer_option> buffers;             // --buffer NAME=FILE, any number
    std::optional<double> seconds;                  // --seconds: length in s, > 0; default: from the score
    bool quiet = false;                             // --quiet: no progress bar and no summary
};

// Exit statuses of the command.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;       // rendering or writing went wrong
inline constexpr int exit_bad_input = 2;    // bad score, sound file or command line: nothing rendered
inline constexpr int exit_interrupted = 130;

}  // namespace cli
