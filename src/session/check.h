// Every error of a score, as `edor check` lists them and the web page marks
// them: its own lines, planning's (its sounds probed), then the object's
// error lines of its messages dispatched in time order with no DSP run.
#pragma once

#include <string>
#include <vector>

#include "session/loader.h"
#include "session/score.h"
#include "session/settings.h"

namespace session {

// "FILE:LINE: what" or "FILE: what", sorted by line (those of no line last).
std::vector<std::string> score_errors(const parsed_score& parsed, const engine_settings& settings,
                                      sound_loader& loader);

// score_errors(), then each object error line in its context ("FILE:LINE
// (T ms, NAME): line"), with "did you mean" after an unknown selector, and
// what stopped the dry run. `refusing`, when given, gets how many of the
// first lines are score_errors()'s: those a render refuses the score for.
std::vector<std::string> check_errors(const parsed_score& parsed, const engine_settings& settings,
                                      sound_loader& loader, std::size_t* refusing = nullptr);

// `doesn't understand "X"` gains the selector the object knows nearest to X.
std::string with_suggestion(std::string line);

}  // namespace session
