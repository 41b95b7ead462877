/*
 * Words two warnings about a starting fog: channel_note() when the instance's outputs cannot play
 * the buffer's channel count, click_note() when the offset is too small for the transposition.
 * Both work from the fog_start alone and return nothing when buffer_channels is 0 or there is no
 * problem.
 */
#include "session/notes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "object/query.h"

namespace session {

namespace {

std::string counted(int n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

std::string tenth(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

}  // namespace

std::optional<std::string> channel_note(const fog_start& f) {
    if (f.buffer_channels == 0 || edor::plays(f.outputs, f.buffer_channels)) return std::nullopt;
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

std::optional<std::string> click_note(const fog_start& f) {
    if (f.buffer_channels == 0 || f.buffer_rate <= 0.0) return std::nullopt;
    const double least = least_offset_ms(f.transposition, f.vector_size, f.sample_rate, f.buffer_rate);
    if (least <= f.offset_ms) return std::nullopt;
    // The least offset is rounded up to a tenth, 2.63 to 2.7, because plain rounding would advise
    // 2.6, which is still too small.
    return "a fog at transposition " + tenth(f.transposition) + " read from offset " +
           tenth(f.offset_ms) + " ms starts with a silent vector and then a step (a click); at vector size " +
           std::to_string(f.vector_size) + " it needs an offset of at least " + tenth(std::ceil(least * 10.0) / 10.0) +
           " ms (noted once for this instance)";
}

}  // namespace session
