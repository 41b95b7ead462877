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

// How to play through JACK (edor play): what render_settings does not say.
// The rate and the vector size are the server's; render_settings::out, when
// not empty, is the recording.
struct play_settings {
    std::string client_name = "edor";  // --name: the JACK client's name
    bool connect = true;               // false with --no-connect
    std::string connect_pattern;       // --connect: ports to connect to; empty: the physical playback ports
    bool freewheel = false;            // --freewheel: the server runs as fast as it can
};

// Exit statuses of the command.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;       // rendering or writing went wrong
inline constexpr int exit_bad_input = 2;    // bad score, sound file or command line: nothing rendered
inline constexpr int exit_interrupted = 130;

}  // namespace cli
