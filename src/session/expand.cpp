/*
 * Turns the words of one score line into the plain lines or signal points they stand for, with
 * ramps, choices and random numbers worked out to literal text. An expander is made per call and
 * tells a seed, a span and an ordinary line apart; a span becomes either a repeat, which yields
 * lines, or a wave, which yields points. Ordinary and repeated lines share one substitution step.
 * The random state belongs to the caller and moves on with each draw, so the order of lines and
 * words decides the numbers. Errors come back as text in the expansion.
 */
#include "session/expand.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "session/score.h"
#include "host/host.h"

namespace session {

namespace {

// splitmix64: small, fast, and the same numbers everywhere.
std::uint64_t mix(std::uint64_t& state) {
    // The state steps on by a fixed amount and wraps as unsigned arithmetic does; the lines below
    // only scramble a copy. Changing a constant or a shift would change what each seed gives.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, wrongly) on
// "literal" + std::string.
std::string in_quotes(std::string_view s) {
    std::string quoted(1, '"');
    quoted += s;
    quoted += '"';
    return quoted;
}

// Keeps whether the number was written whole, so that a result worked out from it can be written
// the same way.
struct typed_number {
    double value;
    bool integer;
};

std::optional<typed_number> number_token(std::string_view token) {
    // The host's own reading decides what counts as a number and whether it is whole: "12" is an
    // integer, "1.5" a float, and a plain word gives nothing.
    const host::t_atom a = host::atom_from_text(token);
    if (a.a_type != host::A_LONG && a.a_type != host::A_FLOAT) return std::nullopt;
    return typed_number{host::read_decimal(token), a.a_type == host::A_LONG};
}

// The two numbers of "A>B", "A>>B" or "A~B" around `mark`, or nothing when the token is no such pair.
struct number_pair {
    typed_number from, to;
    // One float end is enough to make the results floats: 1>2.0 is not an integer pair.
    bool integer() const { return from.integer && to.integer; }
};
std::optional<number_pair> pair_token(std::string_view token, std::string_view mark) {
    const std::size_t at = token.find(mark);
    // A mark at either edge leaves one side without a number, so the token is no pair.
    if (at == std::string_view::npos || at == 0 || at + mark.size() == token.size()) return std::nullopt;
    const auto a = number_token(token.substr(0, at));
    const auto b = number_token(token.substr(at + mark.size()));
    if (!a || !b) return std::nullopt;
    return number_pair{*a, *b};
}

// A number as the score would have it written: whole numbers stay integers,
// anything else is a float even when its value is whole ("2.0").
std::string number_text(double v, bool integer) {
    // Rounds to nearest, halves away from zero: 2.5 is written "3".
    if (integer) return std::to_string(std::lround(v));
    std::string text = shortest(v);
    if (host::atom_from_text(text).a_type == host::A_LONG) text += ".0";
    return text;
}

// Works on one line, once: run() moves out_ away. It holds references to the words and the random
// state, so both must outlive it.
class expander {
public:
    expander(const std::vector<std::string_view>& ts, score_random& random) : ts_(ts), random_(random) {}

    // Needs at least one token, as the first is read unasked. "to" makes a span only after a
    // number; other lines go through with their first word untouched and the rest substituted.
    expansion run() {
        if (ts_[0] == "seed") return seed();
        if (ts_.size() >= 2 && ts_[1] == "to" && number_token(ts_[0])) return span();
        expanded_line line(ts_.begin(), ts_.end());
        if (!substitute(line, 1, std::nullopt)) return std::move(out_);
        out_.lines.push_back(std::move(line));
        return std::move(out_);
    }

private:
    expansion fail(std::string what) {
        out_.lines.clear();
        out_.points.clear();
        out_.error = std::move(what);
        return std::move(out_);
    }

    // Yields no lines: the effect is on the caller's generator, and so on the draws that come
    // after it.
    expansion seed() {
        const host::t_atom a = ts_.size() == 2 ? host::atom_from_text(ts_[1]) : host::t_atom{};
        if (ts_.size() != 2 || a.a_type != host::A_LONG || a.a_w.w_long < 0)
            return fail("\"seed\" takes one whole number, 0 or more: seed N");
        random_.reseed(static_cast<std::uint64_t>(a.a_w.w_long));
        return std::move(out_);
    }

    // Ramps and random numbers in line[from ...]; `fraction` is where a ramp
    // stands (0 at the start of the span, 1 at its end), none outside a repeat.
    bool substitute(expanded_line& line, std::size_t from, std::optional<double> fraction) {
        for (std::size_t i = from; i < line.size(); ++i) {
            // Tried before ">": split at its first ">", the token "1>>4" would leave ">4", which
            // is no number, and the ramp would go unnoticed.
            if (const auto g = pair_token(line[i], ">>")) {
                if (!fraction) {
                    out_.error = "a ramp " + in_quotes(line[i]) + " needs a span: T to T2 every MS ...";
                    return false;
                }
                const double a = g->from.value, b = g->to.value;
                // Numbers of one sign have a positive product, which also makes b / a positive, as
                // a fractional power needs. Written as a negation, the test refuses a NaN too.
                if (!(a * b > 0.0) || !std::isfinite(a * b)) {
                    out_.error = "an exponential ramp " + in_quotes(line[i]) +
                                 " goes between two finite numbers of one sign, not 0 (A>B goes in a straight line)";
                    return false;
                }
                // Equal ratios from step to step; the ends exactly as written.
                const double v = *fraction <= 0.0 ? a : *fraction >= 1.0 ? b : a * std::pow(b / a, *fraction);
                // 100>>400 halfway gives 100 * 4^0.5 = 200, written "200" because both ends are
                // whole.
                line[i] = number_text(v, g->integer());
            } else if (const auto r = pair_token(line[i], ">")) {
                if (!fraction) {
                    out_.error = "a ramp " + in_quotes(line[i]) + " needs a span: T to T2 every MS ...";
                    return false;
                }
                // 0>10 a quarter of the way is 2.5, written "3" as both ends are whole; 0.0>10.0
                // would give "2.5".
                line[i] = number_text(std::lerp(r->from.value, r->to.value, *fraction), r->integer());
            } else if (line[i].size() >= 2 && line[i].front() == '{' && line[i].back() == '}') {
                if (!choose(line[i])) return false;
            } else if (const auto d = pair_token(line[i], "~")) {
                // The ends may come in either order: 6~1 draws like 1~6.
                const double lo = std::min(d->from.value, d->to.value), hi = std::max(d->from.value, d->to.value);
                const double u = random_.uniform();
                // The + 1 gives the upper end its own share: for 1~6, u = 0.5 gives 1 + floor(3.0)
                // = 4, and since u stays below 1, the floor never passes 5.
                line[i] = d->integer() ? number_text(lo + std::floor(u * (hi - lo + 1.0)), true)
                                       : number_text(lo + (hi - lo) * u, false);
            }
        }
        return true;
    }

    // {a,b,c}: one of its words, each as likely, replaces the token.
    bool choose(std::string& token) {
        std::vector<std::string> words;
        for (std::size_t from = 1;;) {
            // The closing brace serves as the last comma: in {a,b,c} the words end at 2, 4 and 6,
            // and 6 is size - 1, which ends the loop.
            const std::size_t comma = std::min(token.find(',', from), token.size() - 1);
            words.push_back(token.substr(from, comma - from));
            if (words.back().empty() || words.back().find_first_of("{}") != std::string::npos) {
                out_.error = "a choice " + in_quotes(token) + " is words apart by commas, none empty: {a,b,c}";
                return false;
            }
            if (comma == token.size() - 1) break;
            from = comma + 1;
        }
        const double u = random_.uniform();
        // With three words, u = 0.5 picks index 1. The min holds the index in range should the
        // product round up.
        token = words[std::min(words.size() - 1, static_cast<std::size_t>(u * static_cast<double>(words.size())))];
        return true;
    }

    // Reads word i as a time, or sets out_.error and returns nothing; `what` names the value in
    // that message. A missing word is reported without a quotation.
    std::optional<double> time_at(std::size_t i, std::string_view what) {
        const auto t = i < ts_.size() ? number_token(ts_[i]) : std::nullopt;
        if (!t || !std::isfinite(t->value) || t->value < 0.0) {
            std::string error = "bad " + std::string(what);
            if (i < ts_.size()) {
                error += ' ';
                error += in_quotes(ts_[i]);
            }
            out_.error = error + ": must be a finite number of ms, 0 or more";
            return std::nullopt;
        }
        return t->value;
    }

    // T to T2 ...
    expansion span() {
        const auto from = time_at(0, "time");
        if (!from) return std::move(out_);
        const auto to = time_at(2, "end of the span");
        if (!to) return std::move(out_);
        if (*to < *from) return fail("bad span: " + in_quotes(ts_[2]) + " comes before " + in_quotes(ts_[0]));
        // "every" is looked for first, so in this place it is read as the repeat and not as an
        // instance's name.
        if (ts_.size() > 3 && ts_[3] == "every") return repeat(*from, *to);
        if (ts_.size() > 4 && ts_[4] == "sig") return periodic(*from, *to);
        return fail("after \"T to T2\" comes \"every MS\" and a statement, or \"NAME sig K sine|tri CENTRE DEPTH HZ\"");
    }

    // T to T2 every MS REST...: REST at T + k MS for every k that stays within T2.
    expansion repeat(double from, double to) {
        const auto step = ts_.size() > 4 ? number_token(ts_[4]) : std::nullopt;
        if (!step || !std::isfinite(step->value) || step->value <= 0.0)
            return fail("\"every\" needs a step in ms above 0: T to T2 every MS ...");
        // Five words make up the head, so at least two must remain for the statement itself.
        if (ts_.size() < 7) return fail("missing statement after \"every " + std::string(ts_[4]) + "\"");
        const double span = to - from;
        // A hair of slack, so that 0 to 1 every 0.1 ends at 1 as written.
        const double steps = std::floor(span / step->value * (1.0 + 1e-12));
        // Both ends count: 0 to 10 every 5 has 2 steps but 3 lines. Comparing as doubles keeps a
        // huge count from reaching the integer conversion in the loop.
        if (steps + 1.0 > static_cast<double>(most_repeats))
            return fail("a repeat stands for at most " + std::to_string(most_repeats) + " statements");
        for (std::int64_t k = 0; k <= static_cast<std::int64_t>(steps); ++k) {
            // Multiplied afresh instead of summed, so that rounding errors don't pile up over a
            // long repeat.
            const double offset = static_cast<double>(k) * step->value;
            expanded_line line{shortest(from + offset)};
            line.insert(line.end(), ts_.begin() + 5, ts_.end());
            // Measured against the span, not the last step: 0 to 10 every 4 gives 0, 0.4 and 0.8,
            // so a ramp there stops short of its end. The min takes back the slack above, and a
            // span of no length stays at the ramp's start.
            const double fraction = span > 0.0 ? std::min(1.0, offset / span) : 0.0;
            // Starts at 2 to leave the time and the statement's first word alone. Each repetition
            // starts from the original words, so random ones are drawn anew.
            if (!substitute(line, 2, fraction)) return std::move(out_);
            out_.lines.push_back(std::move(line));
        }
        return std::move(out_);
    }

    // T to T2 NAME sig K sine|tri CENTRE DEPTH HZ: straight lines through points
    // of the wave (its peaks for a triangle, 32 a period for a sine), starting
    // from where the signal is at T.
    expansion periodic(double from, double to) {
        const char* usage = "a periodic signal is: T to T2 NAME sig K sine|tri CENTRE DEPTH HZ";
        if (ts_.size() != 10) return fail(usage);
        const std::string_view shape = ts_[6];
        if (shape != "sine" && shape != "tri") return fail("bad wave " + in_quotes(shape) + ": " + usage);
        const auto centre = number_token(ts_[7]);
        const auto depth = number_token(ts_[8]);
        const auto hz = number_token(ts_[9]);
        if (!centre || !depth || !hz) return fail(usage);
        if (!std::isfinite(hz->value) || hz->value <= 0.0)
            return fail("bad rate " + in_quotes(ts_[9]) + ": must be a finite number of Hz above 0");
        const bool sine = shape == "sine";
        const int per_period = sine ? 32 : 4;
        // 0 to 1000 ms at 2 Hz needs 8 points for a triangle and 64 for a sine. The limit is
        // tested before the loop adds any.
        const double points = std::ceil((to - from) * hz->value / 1000.0 * per_period);
        if (points > static_cast<double>(most_repeats))
            return fail("a periodic signal stands for at most " + std::to_string(most_repeats) + " statements");
        const auto wave = [&](double phase) {  // phase in periods
            phase -= std::floor(phase);
            if (sine) return std::sin(2.0 * std::numbers::pi * phase);
            // Rises from 0 to 1 at a quarter, falls through 0 at a half to -1 at three quarters,
            // then climbs back to 0.
            return phase < 0.25 ? 4.0 * phase : phase < 0.75 ? 2.0 - 4.0 * phase : 4.0 * phase - 4.0;
        };
        const auto time_of = [&](std::int64_t j) { return from + static_cast<double>(j) * 1000.0 / (hz->value * per_period); };
        for (std::int64_t j = 0; time_of(j) < to; ++j) {
            const double t = time_of(j);
            const double next = std::min(time_of(j + 1), to);
            // The last piece may be cut short by T2, so its phase comes from the time elapsed. A
            // triangle at 1 Hz from 0 to 600 ms ends at phase 0.6, where the wave is 2 - 2.4 =
            // -0.4, not at the 0.75 of a full piece.
            const double phase = next == to ? (to - from) * hz->value / 1000.0
                                            : static_cast<double>(j + 1) / per_period;
            // A point holds the start of its ramp, the value reached at the ramp's end and the
            // ramp's length in ms.
            out_.points.push_back({t, centre->value + depth->value * wave(phase), next - t});
        }
        out_.signal_name = ts_[3];
        out_.signal_inlet = ts_[5];
        return std::move(out_);
    }

    const std::vector<std::string_view>& ts_;
    score_random& random_;
    expansion out_;
};

}  // namespace

// Numbers the lines first and the points after them, so i must stay below the two sizes added. A
// point is written out as a "sig" statement, its value always as a float.
expanded_line expansion::line(std::size_t i) const {
    if (i < lines.size()) return lines[i];
    const signal_point& p = points[i - lines.size()];
    return {shortest(p.time_ms), signal_name, "sig", signal_inlet, number_text(p.value, false), shortest(p.ramp_ms)};
}

// The top 53 bits, as many as a double holds exactly, scaled into 0 up to but not including 1; the
// draws above rely on 1 never coming up.
double score_random::uniform() { return static_cast<double>(mix(state_) >> 11) * 0x1p-53; }

expansion expand_line(const std::vector<std::string_view>& tokens, score_random& random) {
    return expander(tokens, random).run();
}

}  // namespace session
