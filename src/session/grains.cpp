/*
 * Reduces a fog start to a grain, and writes a list of grains as one SVG string. grain_of turns
 * the output gains into a level and a place, and grains_svg draws from those numbers alone. Later
 * SVG elements paint over earlier ones, so the order is background, axes, the fogs' bars, then the
 * panel of places.
 */
#include "session/grains.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace session {

namespace {

struct place {
    double x, y, z;
};

// Where each output stands: a stereo pair, front and rear pairs, a circle of
// six, and a cube's top then bottom layer, each going round (-x,+y), (+x,+y),
// (+x,-y), (-x,-y) (the aux sends have no place).
std::array<place, 8> places_of(int outputs) {
    switch (outputs) {
        case 2: return {{{-1, 0, 0}, {1, 0, 0}}};
        case 4: return {{{-1, 1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, -1, 0}}};
        case 6: return {{{-0.5, 0.87, 0}, {0.5, 0.87, 0}, {1, 0, 0}, {0.5, -0.87, 0}, {-0.5, -0.87, 0}, {-1, 0, 0}}};
        case 10:
            return {{{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}}};
        default: return {};
    }
}

}  // namespace

// On a stereo pair, gains 0.6 and 0.8 have powers 0.36 and 0.64, so x = 0.64 - 0.36 = 0.28, and
// the level is the fog's own times 0.8. An output count without places, or gains all 0, leaves the
// grain at the centre.
grain grain_of(const edor::fog_start& f, int outputs, double sample_rate) {
    grain g;
    g.time_s = static_cast<double>(f.sample) / sample_rate;
    g.duration_s = f.duration_s;
    g.transposition = f.transposition;
    g.outputs = outputs;
    const int speakers = outputs == 10 ? 8 : outputs;
    const std::array<place, 8> at = places_of(outputs);
    double loudest = 0.0, power = 0.0;
    for (int k = 0; k < std::min(speakers, 8); ++k) {
        const double a = std::fabs(static_cast<double>(f.gains[static_cast<std::size_t>(k)]));
        loudest = std::max(loudest, a);
        power += a * a;
        g.x += a * a * at[static_cast<std::size_t>(k)].x;
        g.y += a * a * at[static_cast<std::size_t>(k)].y;
        g.z += a * a * at[static_cast<std::size_t>(k)].z;
    }
    if (power > 0.0) {
        g.x /= power;
        g.y /= power;
        g.z /= power;
    }
    g.level = std::fabs(f.level) * (outputs == 1 ? std::fabs(static_cast<double>(f.gains[0])) : loudest);
    return g;
}

namespace {

// snprintf returns the length the whole piece would need, which can exceed the buffer, so the
// append stops at the 511 characters that fit.
void add(std::string& out, const char* format, auto... values) {
    char text[512];
    const int n = std::snprintf(text, sizeof text, format, values...);
    if (n > 0) out.append(text, static_cast<std::size_t>(std::min<int>(n, sizeof text - 1)));
}

// Round steps for an axis of `span`: 1, 2 or 5 times a power of ten.
double step_for(double span, int ticks) {
    // A span of 3 in 8 parts gives raw = 0.375 and p = 0.1; 0.1 and 0.2 are too small, so the step
    // is 0.5. The span must be above 0 for the logarithm.
    const double raw = span / ticks;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0})
        if (raw <= m * p) return m * p;
    return 10.0 * p;
}

// Left (blue) to right (red) through green.
std::string colour_of(double x) {
    // The clamp keeps each channel to two hex digits: x = -1 gives #3c50ff, 0 gives #9dc89d and 1
    // gives #ff503c.
    const double t = std::clamp((x + 1.0) / 2.0, 0.0, 1.0);
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(60 + 195 * t),
                  static_cast<int>(200 - 120 * std::fabs(t - 0.5) * 2), static_cast<int>(255 - 195 * t));
    return text;
}

}  // namespace

std::string grains_svg(const std::vector<grain>& grains, double seconds, const std::string& title) {
    constexpr double width = 1000, height = 520, left = 70, right = 280, top = 40, bottom = 60;
    const double plot_w = width - left - right, plot_h = height - top - bottom;
    // Starting at 1 keeps transposition 1 on the axis even with no grains, and the least end of 1
    // ms keeps tx from dividing by 0.
    double lo = 1.0, hi = 1.0, end = std::max(seconds, 1e-3);
    for (const grain& g : grains) {
        if (g.transposition > 0.0) {
            lo = std::min(lo, g.transposition);
            hi = std::max(hi, g.transposition);
        }
        end = std::max(end, g.time_s);
    }
    // Octaves, with room above and below.
    const double o_lo = std::floor(std::log2(lo) - 0.25), o_hi = std::ceil(std::log2(hi) + 0.25);
    const auto tx = [&](double t) { return left + plot_w * t / end; };
    // SVG's y grows downwards, so the highest octave maps to top. With transposition 1 alone the
    // axis runs from octave -1 to 1, so the divisor is never 0.
    const auto ty = [&](double tr) { return top + plot_h * (o_hi - std::log2(tr)) / (o_hi - o_lo); };
    std::string s;
    add(s, "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %g %g\" width=\"%g\" height=\"%g\" "
           "font-family=\"sans-serif\" font-size=\"14\">\n", width, height, width, height);
    add(s, "<rect width=\"%g\" height=\"%g\" fill=\"#fff\"/>\n", width, height);
    std::string escaped;
    for (const char c : title) escaped += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    add(s, "<text x=\"%g\" y=\"24\" font-size=\"16\">%s: %zu fogs</text>\n", left, escaped.c_str(), grains.size());
    add(s, "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"#111\"/>\n", left, top, plot_w, plot_h);
    // Axes: time below, transposition (octaves) on the left.
    const double step = step_for(end, 8);
    // The margin keeps the last line when repeated additions drift just past end.
    for (double t = 0; t <= end + 1e-9; t += step) {
        add(s, "<line x1=\"%.1f\" y1=\"%g\" x2=\"%.1f\" y2=\"%g\" stroke=\"#444\"/>", tx(t), top, tx(t), top + plot_h);
        add(s, "<text x=\"%.1f\" y=\"%g\" text-anchor=\"middle\">%g</text>\n", tx(t), top + plot_h + 20, t);
    }
    add(s, "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">time (s)</text>\n", left + plot_w / 2, height - 12);
    for (double o = o_lo; o <= o_hi + 1e-9; o += 1.0) {
        const double tr = std::exp2(o);
        add(s, "<line x1=\"%g\" y1=\"%.1f\" x2=\"%g\" y2=\"%.1f\" stroke=\"#444\"/>", left, ty(tr), left + plot_w, ty(tr));
        add(s, "<text x=\"%g\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n", left - 6, ty(tr) + 5, tr);
    }
    add(s, "<text transform=\"translate(18 %g) rotate(-90)\" text-anchor=\"middle\">transposition</text>\n",
        top + plot_h / 2);
    // Each fog: a bar from its start as long as it lasts, opacity from its level (dB, 60 dB range).
    for (const grain& g : grains) {
        // A logarithmic axis has no place for zero or less. Such a fog still counts in the title
        // and shows in the panel.
        if (!(g.transposition > 0.0)) continue;
        // A level of 0 becomes -180 dB instead of minus infinity. -30 dB gives opacity 0.5, and
        // the floor of 0.08 keeps the quietest fogs visible.
        const double db = 20.0 * std::log10(std::max(g.level, 1e-9));
        const double alpha = std::clamp((db + 60.0) / 60.0, 0.08, 1.0);
        // Widened to a pixel so that a very short fog shows; the rect cuts the bar at the plot's
        // right edge, since a fog may last beyond end.
        const double w = std::max(1.0, plot_w * g.duration_s / end);
        add(s, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"3\" fill=\"%s\" fill-opacity=\"%.2f\"/>\n", tx(g.time_s),
            ty(g.transposition) - 1.5, std::min(w, left + plot_w - tx(g.time_s)), colour_of(g.x).c_str(), alpha);
    }
    // The field: each fog where it sounds, seen from above.
    const double fx = width - right + 40, fy = top, fs = right - 70;
    add(s, "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"#111\"/>\n", fx, fy, fs, fs);
    add(s, "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">front</text>", fx + fs / 2, fy - 6);
    add(s, "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">left</text>", fx - 4, fy + fs + 18);
    add(s, "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">right</text>\n", fx + fs + 4, fy + fs + 18);
    add(s, "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">place among the outputs</text>\n", fx + fs / 2,
        fy + fs + 40);
    for (const grain& g : grains) {
        const double db = 20.0 * std::log10(std::max(g.level, 1e-9));
        const double alpha = std::clamp((db + 60.0) / 60.0, 0.08, 1.0);
        // 1 - y puts the front at the top. The radius shows height, from 1.5 at the floor to 4.5
        // at the ceiling, and the halved opacity lets overlapping fogs show through.
        add(s, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"%s\" fill-opacity=\"%.2f\"/>\n",
            fx + fs * (g.x + 1.0) / 2.0, fy + fs * (1.0 - g.y) / 2.0, 3.0 + 1.5 * g.z, colour_of(g.x).c_str(), alpha * 0.5);
    }
    s += "</svg>\n";
    return s;
}

}  // namespace session
