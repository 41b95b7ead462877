// Every error of a score in one list: its own lines, its sound files, the
// command line's buffers, in the order of the score's lines.
#pragma once

#include <string>
#include <vector>

#include "cli/session_names.h"
#include "cli/settings.h"
#include "session/score.h"

namespace cli {

// "FILE:LINE: what" or "FILE: what", sorted by line (command-line errors last).
// Sound files are probed, so a missing one is listed with the rest.
std::vector<std::string> score_errors(const parsed_score& parsed, const render_settings& settings);

// edor check: every error of the score and its sound files, then its
// messages dispatched to the object in time order with no DSP run, each
// object error line in its context, with "did you mean" for an unknown
// selector. Prints a last line with the count; returns exit_ok when there is
// nothing to report, else exit_bad_input.
int check_score(const parsed_score& parsed, const render_settings& settings);

}  // namespace cli
