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

// edor check: session::check_score() with the command's sound files,
// printed, then a last line with the count of errors (notes count not);
// returns exit_ok when there is none, else exit_bad_input.
int check_score(const parsed_score& parsed, const render_settings& settings);

}  // namespace cli
