// A score's `midi` lines, and a MIDI file played through them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/session_names.h"
#include "session/score.h"

namespace cli {

// Reads the score's midi lines (their errors join the score's, in line
// order) and, when `midi_file` is not empty and the score is good, adds the
// statements the file's messages become. The file's error, if it has one.
std::optional<std::string> add_midi(parsed_score& parsed, const std::filesystem::path& midi_file);

}  // namespace cli
