// The command line.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "cli/session_names.h"
#include "cli/settings.h"
#include "session/result.h"

namespace cli {

enum class command { render, check, demo, play, serve, help, version };

struct options {
    command what = command::help;
    std::filesystem::path score;  // render, check, play: the score file ("-": standard input)
    render_settings settings;     // out is filled in: -o, or the score's name with .wav, or demo.wav;
                                  // for play only -o
    bool print_score = false;     // demo --score: print the demo's score instead of rendering it
    play_settings play;           // play's own options (serve's too)
    serve_options serve;          // serve's own options
};

// The arguments after the program's name. On failure: "edor: what is wrong".
result<options> parse_options(std::span<const std::string_view> args);

// What --help prints.
std::string usage_text();

}  // namespace cli
