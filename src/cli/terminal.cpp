/*
 * Writes progress and messages to standard error and builds the texts of the closing summary. A
 * drawn bar stays on the current line without a newline, and drawn_ records that, so line() and
 * finish() erase it first. The summary functions only return strings and leave printing to the
 * caller.
 */
#include "cli/terminal.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "zuv/zuv.h"

namespace cli {

namespace {

constexpr auto draw_after = std::chrono::seconds(1);
constexpr auto redraw_every = std::chrono::milliseconds(100);
constexpr int bar_width = 30;

}  // namespace

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

terminal::terminal(bool show_progress)
    : enabled_(show_progress), start_(std::chrono::steady_clock::now()), last_draw_(start_) {}

void terminal::clear_bar() {
    // With no bar drawn, no escape codes go out, which keeps redirected output plain.
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    drawn_ = false;
}

void terminal::line(std::string_view text) {
    clear_bar();
    // The explicit length is needed because a string_view need not end in a null.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void terminal::progress(double done, double total) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // Both clocks start equal, so the first bar waits only for draw_after.
    if (now - start_ < draw_after || now - last_draw_ < redraw_every) return;
    last_draw_ = now;
    std::string bar;
    // An unknown total of 0, or done past total, takes the text without a bar.
    if (total > 0.0 && done <= total) {
        const double part = done / total;
        // Half done gives 15 of 30 marks.
        const int filled = std::clamp(zuv_trunc_int32(part * bar_width), 0, bar_width);
        bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
              std::string(static_cast<std::size_t>(bar_width - filled), '.') + "] " + fixed(part * 100.0, 0) +
              "%  " + fixed(done, 1) + " of " + fixed(total, 1) + " s";
    } else {
        bar = fixed(done, 1) + " s rendered, waiting for the last fogs to end";
    }
    std::fprintf(stderr, "\r\033[K%s", bar.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void terminal::finish() {
    clear_bar();
    std::fflush(stderr);
}

std::string summary_line(std::string_view out, const render_summary& s) {
    // A silent render has no finite level; a peak of 0.708 gives -3.0 dBFS.
    const std::string level =
        s.peak > 0.0f ? fixed(20.0 * std::log10(static_cast<double>(s.peak)), 1) + " dBFS" : "-inf dBFS";
    // Below 10 one decimal is kept: 8.53 shows as 8.5, 85.2 as 85.
    const std::string speed =
        s.wall_seconds > 0.0 ? fixed(s.seconds / s.wall_seconds, s.seconds / s.wall_seconds < 10.0 ? 1 : 0) : "inf";
    return std::string(out) + ": " + fixed(s.seconds, 2) + " s, " + std::to_string(s.channels) +
           (s.channels == 1 ? " channel" : " channels") + ", peak " + fixed(s.peak, 3) + " (" + level + "), " +
           std::to_string(s.fogs) + (s.fogs == 1 ? " fog" : " fogs") + " started" + refused_text(s.refused) + ", " +
           speed + "x real time";
}

std::string refused_text(std::int64_t refused) {
    // Empty for zero, so summary_line can append it unconditionally.
    if (refused == 0) return {};
    return ", " + std::to_string(refused) + (refused == 1 ? " fog start" : " fog starts") +
           " refused (the pool was full)";
}

}  // namespace cli
