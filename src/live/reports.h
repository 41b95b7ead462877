// What leaves the audio thread besides sound: console lines and outlet
// values, as fixed records through a lock-free queue to a printing thread.
#pragma once

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

namespace live {

struct report {
    enum class kind : std::uint8_t { post, error, value };
    kind what = kind::post;
    std::int32_t source = 0;   // value: which outlet, as the producer numbers them
    std::int32_t value = 0;    // value: what the outlet sent
    double time_ms = 0.0;      // value: score time it was sent at
    std::uint16_t length = 0;  // post, error: bytes of text
    char text[1024];           // post, error: the line, cut at 1024 bytes

    std::string_view line() const { return {text, length}; }
};

// A line as a record (cut to fit); with a context, "CONTEXT: TEXT".
report line_report(report::kind what, std::string_view text);
report line_report(report::kind what, std::string_view context, std::string_view text);

// A thread that hands each report to `print`, in order, a few milliseconds
// after the audio thread pushed it.
class printer {
public:
    explicit printer(std::function<void(const report&)> print, std::size_t capacity = 512);
    ~printer();  // as stop()
    printer(const printer&) = delete;
    printer& operator=(const printer&) = delete;

    // Audio thread, the one producer: never waits; false (and counted) when full.
    bool push(const report& r) noexcept;
    // Prints what is left and ends the thread.
    void stop();
    // Reports lost to a full queue.
    std::int64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    void run();
    void drain();

    std::function<void(const report&)> print_;
    boost::lockfree::spsc_queue<report> queue_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> dropped_{0};
    std::thread thread_;
};

}  // namespace live
