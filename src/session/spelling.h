// "Did you mean": the known word nearest to a misspelt one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace session {

// The candidate within a few edits of `word` (none for words of one or two
// letters, one up to four, more for longer ones), the nearest first; nothing
// when none is that near or `word` is one.
std::optional<std::string> nearest_word(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace session
