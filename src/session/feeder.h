// Sounds for an engine whose process() runs on an audio thread: a thread of
// their own reads each sound of the score once the engine comes within the
// look-ahead of its statement, and hands it over through a lock-free ring;
// the memory the engine lets go comes back through another ring and is
// freed there. Neither side of a ring ever waits or allocates.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/driver.h"
#include "session/loading.h"

namespace session {

// One producer thread, one consumer thread, N - 1 items at most. Moving a T
// in or out must not allocate (a vector's move does not).
template <class T, std::size_t N>
class spsc_ring {
public:
    bool push(T&& v) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t next = (tail + 1) % N;
        if (next == head_.load(std::memory_order_acquire)) return false;
        slots_[tail] = std::move(v);
        tail_.store(next, std::memory_order_release);
        return true;
    }
    // The oldest item, or null; stays in until pop().
    T* front() noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        return head == tail_.load(std::memory_order_acquire) ? nullptr : &slots_[head];
    }
    void pop() noexcept { head_.store((head_.load(std::memory_order_relaxed) + 1) % N, std::memory_order_release); }

private:
    std::array<T, N> slots_{};
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

struct prepared_sound {
    std::uint64_t id = 0;
    std::int32_t channels = 1;
    std::int32_t frames = 0;
    float sample_rate = 44100.0f;
    host::sample_memory samples;  // frames, channels interleaved
    std::string error;            // reading failed (or no memory): why
};

// What `r` asks for, read or made, in memory a buffer~ can adopt.
prepared_sound prepare_sound(const load_request& r, sound_loader& loader);

struct feed_request {
    load_request what;
    std::int64_t sample = 0;  // the statement's
};

class sound_feeder {
public:
    // `requests` in time order; `ahead` in samples. `loader` must outlive it.
    sound_feeder(std::vector<feed_request> requests, double ahead, sound_loader& loader);
    ~sound_feeder();
    sound_feeder(const sound_feeder&) = delete;
    sound_feeder& operator=(const sound_feeder&) = delete;

    // Audio thread: the engine's position, in samples.
    void at(std::int64_t sample) noexcept { position_.store(sample, std::memory_order_relaxed); }
    // Audio thread: sound `id` if it is read (the oldest unread one), or null.
    prepared_sound* ready(std::uint64_t id) noexcept;
    // Audio thread: done with what ready() gave (its samples moved out).
    void taken() noexcept { ready_.pop(); }
    // Audio thread: memory to free elsewhere; false (it stays the caller's)
    // when the ring is full.
    bool discard(host::sample_memory&& samples) noexcept { return trash_.push(std::move(samples)); }

private:
    void run();

    std::vector<feed_request> requests_;
    double ahead_;
    sound_loader& loader_;
    std::atomic<std::int64_t> position_{0};
    spsc_ring<prepared_sound, 16> ready_;
    spsc_ring<host::sample_memory, 64> trash_;
    // A flag, not std::jthread: not every standard library of ours has that.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace session
