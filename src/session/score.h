// The score: a text of timed messages, signal ramps and buffer loads.
//
// One statement per line; `#` starts a comment; blank lines and a trailing
// `;` are ignored. docs/score.md is the user's reference.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/expand.h"
#include "session/result.h"
#include "host/host.h"

namespace session {

// Instance names the statements themselves use.
inline constexpr std::string_view default_instance = "edor";
inline constexpr std::string_view default_buffer = "sample1";

enum class statement_kind {
    make,         // new NAME [ARGS...], or T new NAME [ARGS...]
    remove,       // T delete NAME
    load,         // [T] buffer NAME FILE [channel K | mix] | sine HZ MS [CH] | noise MS [CH]
    unload,       // T free NAME
    message,      // T NAME [K:] MESSAGE...
    signal,       // T NAME sig K VALUE [MS]
    end,          // T end
};

enum class sound_kind { file, sine, noise };

// What a `buffer` statement loads.
struct sound_source {
    sound_kind kind = sound_kind::file;
    std::filesystem::path file;  // file: as written, or resolved against the score's folder
    double hz = 0.0;             // sine: frequency, Hz, > 0
    double ms = 0.0;             // sine, noise: length, ms, > 0
    std::int32_t channels = 1;   // sine, noise: 1 to 16
    std::int32_t pick = 0;       // file: 0 every channel; K (1-based) only channel K
    bool mix = false;            // file: the mean of its channels, one channel
};

struct statement {
    statement_kind kind = statement_kind::message;
    int line = 0;                   // 1-based line in the score; 0 for one made by the command
    double time_ms = 0.0;           // when it happens; 0 for `new` and an untimed `buffer`
    std::string name;               // the instance (make, message, signal) or buffer (load, unload)
    int inlet = 0;                  // message: 0 to 8; signal: 0 or 1
    std::vector<std::string> text;  // make: creation arguments; message: the message box's tokens
    std::vector<host::t_atom> atoms;  // the same tokens typed as the host types them
    double value = 0.0;             // signal: the value to go to
    double ramp_ms = 0.0;           // signal: how long the straight line takes, ms, >= 0
    sound_source sound;             // load
};

// A `midi ...` line, kept as its words: the MIDI layer reads what it means.
struct midi_line {
    int line = 0;
    std::vector<std::string> words;  // from "midi" on
};

struct score {
    std::filesystem::path file;          // for messages; its folder anchors relative sound files
    std::vector<statement> instances;    // the untimed `new` statements in line order, or the default one
    std::vector<statement> events;       // everything else (timed `new` too), stably sorted by time
    int outputs = 0;                     // `outputs N`: the output's channels; 0: the widest instance
    int outputs_line = 0;
    std::vector<midi_line> midi;         // how MIDI plays the score, in line order
};

struct parse_error {
    int line;          // 1-based
    std::string what;  // what is wrong, without the file and line
};

struct parsed_score {
    score value;
    std::vector<parse_error> errors;  // empty when the score is good
};

// Parses a score's text. `file` names it in messages and anchors relative
// sound-file paths (its parent folder; the current folder when it has none).
// Random numbers (A~B) come from `random` when given, so that lines parsed
// one at a time go on drawing; otherwise from a generator of seed 1.
parsed_score parse_score(std::string_view text, const std::filesystem::path& file, score_random* random = nullptr);

// One statement of a line's words, as the score reads it (`T NAME MESSAGE...`,
// `T NAME sig K VALUE [MS]`, ...), or nullopt with the problem in `errors`.
// Names are not checked against the instances.
std::optional<statement> read_statement(const std::vector<std::string_view>& words, int line,
                                        const std::filesystem::path& folder, std::vector<parse_error>& errors);

// Events sorted by time, statements at one time in the order they came.
void sort_events(score& s);

// How a score read from standard input is named in messages.
inline constexpr std::string_view stdin_name = "<stdin>";

// The text of a score file (standard input for "-"), or "FILE: cannot read score: CAUSE".
result<std::string> read_score_text(const std::filesystem::path& file);

// The shortest text that reads back as `v` ("100", "12.5", "1e-05").
std::string shortest(double v);

// "FILE:LINE: WHAT"
std::string describe(const std::filesystem::path& file, const parse_error& e);

}  // namespace session
