/*
 * Suggests a known word for a misspelt one by computing an edit distance to each candidate and
 * keeping the smallest within a limit set by the word's length.
 */
#include "session/spelling.h"

#include <algorithm>
#include <numeric>

namespace session {

namespace {

// Edits (insert, delete, replace, swap of neighbours) from a to b.
std::size_t distance(std::string_view a, std::string_view b) {
    // Three rows of the table suffice: row is for the first i letters of a, last for i - 1, before
    // for i - 2, which only the swap needs.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    std::iota(last.begin(), last.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t replace = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, replace});
            // A swap of neighbours costs one edit, so "ab" to "ba" is 1, not 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        before = last;
        last = row;
    }
    return last[b.size()];
}

}  // namespace

std::optional<std::string> nearest_word(std::string_view word, const std::vector<std::string>& candidates) {
    const std::size_t most = word.size() <= 2 ? 0 : word.size() <= 4 ? 1 : word.size() <= 8 ? 2 : 3;
    std::optional<std::string> best;
    // Starts one past the limit, so the strict comparison rejects anything farther and the earlier
    // candidate wins a tie.
    std::size_t best_distance = most + 1;
    for (const std::string& c : candidates) {
        if (c == word) return std::nullopt;
        const std::size_t d = distance(word, c);
        if (d < best_distance) {
            best_distance = d;
            best = c;
        }
    }
    return best;
}

}  // namespace session
