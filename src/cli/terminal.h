// What the command shows on standard error: the objects' console lines, a
// progress bar on a terminal, notes and the summary line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

class terminal {
public:
    // show_progress: draw a bar (a terminal, and not --quiet).
    explicit terminal(bool show_progress);

    // One line on standard error, the bar moved out of its way.
    void line(std::string_view text);

    // Before a line on standard output: the bar may share the terminal.
    void clear() { clear_bar(); }

    // After a vector: `done` seconds rendered of `total` (0: not known yet).
    // Draws only once the render has taken a second, and at most ten times a second.
    void progress(double done, double total);

    // Removes the bar for good.
    void finish();

private:
    void clear_bar();

    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};

// Whether standard error is a terminal.
bool stderr_is_terminal();

struct render_summary {
    double seconds = 0.0;      // rendered, s
    int channels = 0;
    float peak = 0.0f;         // largest absolute sample, linear
    std::int64_t fogs = 0;     // fogs started
    std::int64_t refused = 0;  // fog starts refused
    double wall_seconds = 0.0; // time the render took, s
};

// "OUT: 10.00 s, 2 channels, peak 0.708 (-3.0 dBFS), 1234 fogs started, 85x real time"
// (", 12 fog starts refused" after the fogs when some were)
std::string summary_line(std::string_view out, const render_summary& s);

// v with `decimals` digits after the point.
std::string fixed(double v, int decimals);

// ", N fog starts refused (the pool was full)", or nothing for none.
std::string refused_text(std::int64_t refused);

}  // namespace cli
