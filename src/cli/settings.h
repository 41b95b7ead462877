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
    std::filesystem::path plot;                     // --plot: a picture of the fogs (SVG)
    std::filesystem::path midi;                     // --midi: a MIDI file played through the score's midi lines
};

// How to play through JACK (edor play): what render_settings does not say.
// The rate is the server's, the vector size render_settings' own whatever
// the server's period; render_settings::out, when not empty, is the recording.
struct play_settings {
    std::string client_name = "edor";  // --name: the JACK client's name
    bool connect = true;               // false with --no-connect
    std::string connect_pattern;       // --connect: ports to connect to; empty: the physical playback ports
    bool freewheel = false;            // --freewheel: the server runs as fast as it can
    bool midi = false;                 // --midi: a MIDI input port, played through the score's midi lines
    std::string midi_connect;          // --midi-connect: MIDI ports to connect to it
    std::filesystem::path record_score;  // play's --record-score: the statements MIDI made, with the score
    bool timing = false;               // --timing: play prints how long its cycles took
    std::string timing_log;            // --timing-log: play writes each cycle's times there
};

// What edor serve takes beside play's options; render_settings::out, when
// not empty, records what was played.
struct serve_options {
    int port = 57130;                    // --port: 0 lets the system pick one
    std::string bind_address = "127.0.0.1";  // --bind
    std::filesystem::path setup;         // --score: the setup score; empty: one instance "edor"
    std::filesystem::path record_score;  // --record-score: the session record
    std::filesystem::path sounds = ".";  // --sounds: /edor/buffer reads files only below it
    int outputs = 0;                     // --outputs: 1, 2, 4, 6 or 10; 0: the widest setup instance (2 if none)
};

// Exit statuses of the command.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;       // rendering or writing went wrong
inline constexpr int exit_bad_input = 2;    // bad score, sound file or command line: nothing rendered
inline constexpr int exit_interrupted = 130;

}  // namespace cli
