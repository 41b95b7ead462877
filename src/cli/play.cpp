#include "cli/play.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/soundfile.h"
#include "cli/terminal.h"
#include "live/driver.h"
#include "live/recorder.h"
#include "live/reports.h"
#include "live/status.h"
#include "session/session.h"

namespace cli {

namespace {

using namespace std::chrono_literals;

volatile std::sig_atomic_t stop_signal = 0;
void on_stop_signal(int) { stop_signal = 1; }

// Seconds of sound the recorder's queue holds: a slow disk may lag this far.
constexpr double record_queue_seconds = 4.0;
constexpr auto poll_every = 20ms;
constexpr auto status_every = 100ms;

// The terminal, shared by the printing thread and the main thread.
class shared_terminal {
public:
    explicit shared_terminal(bool status) : term_(false), status_(status) {}
    void line(std::string_view text) {
        std::lock_guard lock(mutex_);
        clear();
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        redraw();
    }
    void out(std::string_view text) {
        std::lock_guard lock(mutex_);
        clear();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        redraw();
    }
    void status(std::string text) {
        if (!status_) return;
        std::lock_guard lock(mutex_);
        shown_ = std::move(text);
        clear();
        redraw();
    }
    void finish() {
        std::lock_guard lock(mutex_);
        clear();
        shown_.clear();
    }

private:
    void clear() {
        if (drawn_) std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }
    void redraw() {
        if (shown_.empty()) return;
        std::fprintf(stderr, "%s", shown_.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    std::mutex mutex_;
    terminal term_;
    bool status_;
    bool drawn_ = false;
    std::string shown_;
};

}  // namespace

}  // namespace cli
