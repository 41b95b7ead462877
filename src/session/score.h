// The score: a text of timed messages, signal ramps and buffer loads.
//
// One statement per line, or several apart by `;`; `#` starts a comment;
// blank lines and a trailing `;` are ignored. docs/score.md is the user's reference.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
    int source = 0;                 // 0: the score's own line; K: of score::included[K - 1]
    int order = 0;                  // where its line stands in reading order, includes read in place
    double time_ms = 0.0;           // when it happens; 0 for `new` and an untimed `buffer`
    std::string name;               // the instance (make, message, signal) or buffer (load, unload)
    int inlet = 0;                  // message: 0 to 8; signal: 0 or 1
    std::vector<std::string> text;  // make: creation arguments; message: the message box's tokens
    std::vector<host::t_atom> atoms;  // the same tokens typed as the host types them
    double value = 0.0;             // signal: the value to go to
    double ramp_ms = 0.0;           // signal: how long the straight line takes, ms, >= 0
    sound_source sound;             // load
};

struct parse_error {
    int line;          // 1-based
    std::string what;  // what is wrong, without the file and line
    std::filesystem::path file = {};  // an included file's; empty: the score's own
    int source = 0;                   // as statement::source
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
    std::vector<std::filesystem::path> included;  // the files `include` read, in reading order
    std::vector<int> included_at;                 // of each: the line of the score that includes it (or its includer)
    std::vector<midi_line> midi;                  // how MIDI plays the score, in line order

    // The file a statement of `source` is written in.
    const std::filesystem::path& file_of(int source) const { return source > 0 ? included[source - 1] : file; }
    // The line of the score an error hangs from: its own, or that of the include.
    int anchor(const parse_error& e) const;
};

struct parsed_score {
    score value;
    std::vector<parse_error> errors;  // empty when the score is good
};

// Parses a score's text. `file` names it in messages and anchors relative
// sound-file paths (its parent folder; the current folder when it has none).
// Random numbers (A~B) come from `random` when given, so that lines parsed
// one at a time go on drawing; otherwise from a generator of seed 1.
// `include FILE` reads FILE, relative to the file it is written in, as if
// its lines stood there: in the score's folder or below it, at most
// most_include_depth deep, never a file that is being read, at most
// most_included files in all. `read` gives an included file's text
// (read_score_text when empty).
using text_reader = std::function<result<std::string>(const std::filesystem::path&)>;
parsed_score parse_score(std::string_view text, const std::filesystem::path& file, score_random* random = nullptr,
                         const text_reader& read = {});

inline constexpr int most_include_depth = 8;
inline constexpr int most_included = 256;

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

// The shortest text that reads back as `v` ("100", "12.5", "1e-05"), as
// std::to_chars writes it; through std::to_chars where the standard library
// has it for doubles, else through shortest_portable.
std::string shortest(double v);
// The same text made with the C library's printf and strtod (many times slower).
std::string shortest_portable(double v);
// The fewest digits that read back as the float f (not as the double it
// widens to), into out, as std::to_chars writes them (or printf's %g where
// the standard library has no float to_chars); their count. Allocates nothing.
std::size_t shortest_float(float f, char (&out)[32]);

// "FILE:LINE: WHAT", FILE the included file's when the error is in one.
std::string describe(const std::filesystem::path& file, const parse_error& e);

}  // namespace session
