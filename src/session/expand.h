// Shorthands of the score, expanded into the lines a person would otherwise
// write by hand:
//
//   seed N                                    the random values' seed from here on
//   T to T2 every MS NAME ...                 the statement at T, T + MS, ... up to T2
//   A>B  (in a repeat)                        a number on the line from A at T to B at T2
//   A>>B (in a repeat)                        the same in equal ratios (geometric steps)
//   A~B                                       a random number from A to B
//   {a,b,c}                                   one of the words, at random
//   T to T2 NAME sig K sine|tri C DEPTH HZ    a periodic signal around C, as `sig` lines
//
// Each expanded line is text, read as if it were in the score, so a shorthand
// renders exactly as its lines written out; a periodic signal's lines are
// kept as their numbers, which are what their text would read back as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace session {

// The score's random numbers: one sequence, drawn in line order, the same
// for the same seed on every machine.
class score_random {
public:
    explicit score_random(std::uint64_t seed = 1) { reseed(seed); }
    void reseed(std::uint64_t seed) { state_ = seed; }
    double uniform();  // [0, 1), 53 bits

private:
    std::uint64_t state_ = 1;
};

// Lines of a shorthand before they are more than text.
using expanded_line = std::vector<std::string>;

// One line of a periodic signal, `T NAME sig K VALUE MS`: its numbers.
struct signal_point {
    double time_ms, value, ramp_ms;
};

struct expansion {
    std::vector<expanded_line> lines;  // what the line stands for; empty for `seed`
    // A periodic signal's lines in place of `lines`: NAME and K as written,
    // and each line's numbers.
    std::string signal_name, signal_inlet;
    std::vector<signal_point> points;
    std::optional<std::string> error;  // what is wrong, without the file and line

    std::size_t size() const { return lines.size() + points.size(); }
    // Line i as the score would have it written, whichever way it is kept.
    expanded_line line(std::size_t i) const;
};

// The statements of one line's tokens. A line with no shorthand comes back
// as it is.
expansion expand_line(const std::vector<std::string_view>& tokens, score_random& random);

// Most lines one shorthand may stand for, and all of a score's together.
inline constexpr std::int64_t most_repeats = 100000;
inline constexpr std::int64_t most_expanded = 200000;

}  // namespace session
