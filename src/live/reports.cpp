/*
 * Builds reports of a fixed size and prints them on a thread of their own. The text is copied into
 * the report and cut to fit, so a queued report does not depend on the caller's string. The thread
 * polls the queue and calls the print function there, until stop() raises the flag and joins it.
 */
#include "live/reports.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace live {

namespace {
constexpr auto poll_every = std::chrono::milliseconds(5);
}

report line_report(report::kind what, std::string_view text) {
    report r;
    r.what = what;
    // No terminator is written; length alone marks the end.
    r.length = static_cast<std::uint16_t>(std::min(text.size(), sizeof r.text));
    std::memcpy(r.text, text.data(), r.length);
    return r;
}

report line_report(report::kind what, std::string_view context, std::string_view text) {
    if (context.empty()) return line_report(what, text);
    report r = line_report(what, context);
    const auto append = [&r](std::string_view more) {
        // Once the text is full, n is 0 and further appends add nothing.
        const std::size_t n = std::min(more.size(), sizeof r.text - r.length);
        std::memcpy(r.text + r.length, more.data(), n);
        r.length = static_cast<std::uint16_t>(r.length + n);
    };
    append(": ");
    append(text);
    return r;
}

printer::printer(std::function<void(const report&)> print, std::size_t capacity)
    : print_(std::move(print)), queue_(capacity), thread_([this] { run(); }) {}

printer::~printer() { stop(); }

// A full queue drops the report and counts it rather than wait.
bool printer::push(const report& r) noexcept {
    if (queue_.push(r)) return true;
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void printer::drain() {
    queue_.consume_all([this](const report& r) { print_(r); });
}

// Polls: the audio thread cannot wake a sleeper without a system call.
void printer::run() {
    while (!stopping_.load(std::memory_order_acquire)) {
        drain();
        std::this_thread::sleep_for(poll_every);
    }
    // Prints reports queued during the last sleep.
    drain();
}

void printer::stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true, std::memory_order_release);
    thread_.join();
}

}  // namespace live
