// The built-in demo: a short piece that needs no file of the user's.
#pragma once

#include <string_view>

namespace cli {

// The text of examples/demo.score, built into the command (about ten
// seconds, two channels): a tenor singing four vowels on a small tune, one
// instance per formant, then a granular texture of wind-like noise and a
// cloud of sine grains across the stereo field.
std::string_view demo_score();

}  // namespace cli
