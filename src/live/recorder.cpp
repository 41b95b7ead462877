/*
 * Carries interleaved samples from the pushing thread to a polling thread, which hands them to the
 * writer in chunks. Only the polling thread sets the error, and finish() reads it after joining,
 * so it needs no lock. The producer has to stop pushing before finish(), since samples queued
 * after the last drain are not written.
 */
#include "live/recorder.h"

#include <algorithm>
#include <chrono>

namespace live {

namespace {
constexpr auto poll_every = std::chrono::milliseconds(10);
constexpr std::size_t chunk_frames = 4096;
}

recorder::recorder(int channels, std::size_t capacity_frames, writer write)
    : channels_(channels),
      write_(std::move(write)),
      queue_(capacity_frames * static_cast<std::size_t>(channels) + 1),
      chunk_(chunk_frames * static_cast<std::size_t>(channels)),
      thread_([this] { run(); }) {}

recorder::~recorder() { finish(); }

bool recorder::push(std::span<const float> interleaved) noexcept {
    if (queue_.write_available() < interleaved.size()) return false;
    queue_.push(interleaved.data(), interleaved.size());
    return true;
}

// Whole frames only reach the writer: the producer pushes whole frames, and
// a chunk is a multiple of the channel count.
bool recorder::drain() {
    bool any = false;
    for (;;) {
        const std::size_t available = queue_.read_available();
        // With two channels and seven samples available, six are taken.
        const std::size_t whole = available - available % static_cast<std::size_t>(channels_);
        const std::size_t n = queue_.pop(chunk_.data(), std::min(whole, chunk_.size()));
        if (n == 0) return any;
        any = true;
        // After an error the queue is still emptied, so that it does not fill up and make push()
        // fail.
        if (!error_.empty()) continue;
        error_ = write_(std::span<const float>(chunk_).first(n));
        if (error_.empty()) written_.fetch_add(static_cast<std::int64_t>(n) / channels_, std::memory_order_relaxed);
    }
}

void recorder::run() {
    while (!stopping_.load(std::memory_order_acquire))
        if (!drain()) std::this_thread::sleep_for(poll_every);
    // Picks up what was pushed between the last pass and the stop flag.
    drain();
}

std::string recorder::finish() {
    if (thread_.joinable()) {
        stopping_.store(true, std::memory_order_release);
        thread_.join();
    }
    return error_;
}

}  // namespace live
