#include "session/notes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "object/query.h"
#include "session/score.h"

namespace session {

namespace {

std::string counted(int n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

std::string tenth(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// A float parameter as it was typed: the shortest digits of the float, not of the double it widens to.
std::string as_typed(double v) {
    char text[32];
    text[shortest_float(static_cast<float>(v), text)] = '\0';
    return shortest(std::strtod(text, nullptr));  // "50", not "5e+01"
}

}  // namespace

bool silent_for_channels(const fog_start& f) { return f.buffer_channels != 0 && !edor::plays(f.outputs, f.buffer_channels); }

std::optional<std::string> channel_note(const fog_start& f) {
    if (!silent_for_channels(f)) return std::nullopt;
    std::string sounding = "1";
    for (const int c : {2, 4})
        if (edor::plays(f.outputs, c)) sounding += " or " + std::to_string(c);
    const std::string buffer(f.buffer);
    return std::string(f.instance) + " has " + counted(f.outputs, "output") + " and buffer~ " + buffer + " has " +
           counted(f.buffer_channels, "channel") + ": its fogs are silent. An instance of " +
           counted(f.outputs, "output") + " plays buffers of " + sounding + " channel" +
           (sounding == "1" ? "" : "s") + "; \"buffer " + buffer + " FILE channel K\" or \"buffer " + buffer +
           " FILE mix\" loads one channel";
}

std::optional<std::string> empty_note(const fog_start& f) {
    if (!f.buffer_empty) return std::nullopt;
    const std::string buffer(f.buffer);
    return "buffer~ " + buffer + " is empty (freed): the fogs of " + std::string(f.instance) +
           " are silent until it is loaded again (\"T buffer " + buffer + " FILE\") or they read another (\"set NAME\")";
}

namespace {

// Frames of the buffer one vector of a fog spans, reckoned as the object
// does (its frames per ms are a float's): at the limits a rounding decides.
double span_frames(double transposition, int vector_size, double sample_rate, double buffer_rate) {
    const double ms_per_vector = (vector_size * (1.0 / sample_rate)) * 1000.0;
    const double frames_per_ms = static_cast<double>(static_cast<float>(buffer_rate) / 1000.0f);
    return std::abs(transposition * ms_per_vector) * frames_per_ms;
}

// Where the reader's positions add up, a span within this of its limit may
// be read or not: no note for it.
constexpr double rounding = 1e-9;

// Two decimals, rounded down into what sounds.
std::string sounding(const transposition_limit& limit) {
    return shortest(std::floor(limit.highest * (1.0 + rounding) * 100.0) / 100.0);
}

// Where the reader's two limits (8 x vs frames; the window, below 512) meet.
constexpr double window_span = 512.0;

}  // namespace

transposition_limit highest_transposition(int vector_size, double sample_rate, double buffer_rate) {
    const double per_unit = span_frames(1.0, vector_size, sample_rate, buffer_rate);
    const double by_advance = vector_size * 8.0;
    if (by_advance < window_span) return {by_advance / per_unit, true};
    return {window_span / per_unit, false};
}

bool silent_for_transposition(const fog_start& f) {
    if (f.buffer_channels == 0 || f.buffer_rate <= 0.0) return false;
    const double span = span_frames(f.transposition, f.vector_size, f.sample_rate, f.buffer_rate);
    return !edor::reads_span(span / (1.0 + rounding), f.vector_size);
}

std::optional<std::string> transposition_note(const fog_start& f) {
    if (!silent_for_transposition(f)) return std::nullopt;
    const double span = span_frames(f.transposition, f.vector_size, f.sample_rate, f.buffer_rate);
    const transposition_limit limit = highest_transposition(f.vector_size, f.sample_rate, f.buffer_rate);
    std::string text = "a fog at transposition " + as_typed(f.transposition) + " spans " + tenth(span) +
                       " frames of buffer~ " + std::string(f.buffer) + " a vector, and at vector size " +
                       std::to_string(f.vector_size) + " the reader reads " +
                       (limit.included ? "at most " + std::to_string(f.vector_size * 8) : std::string("less than 512")) +
                       ": its fogs are silent. Transpositions up to " + sounding(limit) + " sound";
    if (f.vector_size > 64)
        text += ", and up to " + sounding(highest_transposition(64, f.sample_rate, f.buffer_rate)) + " at --vs 64";
    return text + " (noted once for this instance)";
}

std::optional<std::string> unit_note(std::string_view line, std::span<const host::t_atom> typed) {
    constexpr std::string_view mark = "' (";
    const std::size_t at = line.find(mark);
    if (at == std::string_view::npos || line.find("out of range [", at) == std::string_view::npos) return std::nullopt;
    double shown = 0.0, lo = 0.0, hi = 0.0;
    const std::string rest(line.substr(at + mark.size()));
    if (std::sscanf(rest.c_str(), "%lf) out of range [%lf .. %lf]", &shown, &lo, &hi) != 3) return std::nullopt;
    // Printed to three digits: a typed value a thousand times it is one in ms.
    const auto near = [](double a, double b) { return std::abs(a - b) <= 0.006 * std::abs(b); };
    for (const host::t_atom& a : typed) {
        const double v = a.a_type == host::A_FLOAT  ? static_cast<double>(a.a_w.w_float)
                         : a.a_type == host::A_LONG ? static_cast<double>(a.a_w.w_long)
                                                    : 0.0;
        if (v == 0.0 || near(shown, v) || !near(shown * 1000.0, v)) continue;
        return "the object's line is in seconds: " + shortest(v) + " ms is " + shortest(v / 1000.0) +
               " s, and the range is " + shortest(lo * 1000.0) + " to " + shortest(hi * 1000.0) + " ms";
    }
    return std::nullopt;
}

std::string refused_note(std::int64_t refused) {
    return std::to_string(refused) + (refused == 1 ? " fog start was" : " fog starts were") +
           " refused: no fog of the pool was free, or \"limit\" was reached (\"maxfogs N\" allows up "
           "to 100; shorter fogs free theirs sooner)";
}

double least_offset_ms(double transposition, int vector_size, double sample_rate, double buffer_rate) {
    // The first vector's span reaches back transposition x vs frames of the
    // buffer; the offset carries a margin of 2 vs + 12 frames.
    const double vs = vector_size;
    const double span = transposition * vs * buffer_rate / sample_rate;
    // With transposition 4, vector size 64 and both rates 44100, the span is 256 frames; less 128
    // and 12 that leaves 116, or about 2.63 ms. At transposition 2 the result would be negative,
    // so it becomes 0.
    return std::max(0.0, 1000.0 * (span - 2.0 * vs - 12.0) / buffer_rate);
}

bool clicks(const fog_start& f) {
    if (f.buffer_channels == 0 || f.buffer_rate <= 0.0 || silent_for_transposition(f)) return false;  // no offset helps
    return least_offset_ms(f.transposition, f.vector_size, f.sample_rate, f.buffer_rate) > f.offset_ms;
}

std::optional<std::string> click_note(const fog_start& f) {
    if (!clicks(f)) return std::nullopt;
    const double least = least_offset_ms(f.transposition, f.vector_size, f.sample_rate, f.buffer_rate);
    return "a fog at transposition " + tenth(f.transposition) + " read from offset " +
           tenth(f.offset_ms) + " ms starts with a silent vector and then a step (a click); at vector size " +
           std::to_string(f.vector_size) + " it needs an offset of at least " + tenth(std::ceil(least * 10.0) / 10.0) +
           " ms (noted once for this instance)";
}

}  // namespace session
