// A bounded queue from one thread to one other that never waits and never
// allocates once made: what the audio thread may touch.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

namespace osc {

template <class T>
class ring {
public:
    explicit ring(std::size_t capacity) : slots_(capacity + 1) {}

    std::size_t capacity() const { return slots_.size() - 1; }

    // Producer. False when full: `v` stays with the caller.
    bool push(T& v) {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        const std::size_t next = (w + 1) % slots_.size();
        if (next == read_.load(std::memory_order_acquire)) return false;
        slots_[w] = std::move(v);
        write_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer. False when empty.
    bool pop(T& out) {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return false;
        out = std::move(slots_[r]);
        read_.store((r + 1) % slots_.size(), std::memory_order_release);
        return true;
    }

private:
    std::vector<T> slots_;
    std::atomic<std::size_t> read_{0};
    std::atomic<std::size_t> write_{0};
};

}  // namespace osc
