// A score checked as a render would play it: its own errors, its sound
// files, then the engine run to the end without writing anything, so that
// what it reports is what `render --strict` fails on. The command's `check`
// and the web page share it.
#pragma once

#include <string>
#include <vector>

#include "session/loader.h"
#include "session/score.h"
#include "session/settings.h"

namespace session {

struct finding {
    bool error = true;  // false: a note (as render prints it), which fails nothing
    int line = 0;       // of the score, when the finding names one; 0 otherwise
    std::string text;   // the line as the command prints it
};

// "FILE:LINE: what" or "FILE: what" for the score's lines and its sound files
// (each probed through `loader`), sorted by line, those of no line last.
std::vector<std::string> score_errors(const parsed_score& parsed, const engine_settings& settings,
                                      sound_loader& loader);

// Everything `edor check` reports, in order: score_errors(), then the
// statements that can still be played delivered with the DSP running, as a
// render runs them (nothing written): each error line of the object in its
// context (with "did you mean" for a selector it does not know), the notes
// a render makes, a sound that fails to load, and the fog starts refused.
std::vector<finding> check_score(const parsed_score& parsed, const engine_settings& settings, sound_loader& loader);

}  // namespace session
