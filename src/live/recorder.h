// What was played, to a sound file, written on a thread of its own: the
// audio thread pushes each period's frames into a lock-free queue, this
// thread drains it into `write`.
#pragma once

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace live {

// Memory written to page by page as it is handed out: whoever writes into it
// first (the audio thread) takes no page fault.
template <class T>
struct touched_allocator {
    using value_type = T;
    touched_allocator() = default;
    template <class U>
    touched_allocator(const touched_allocator<U>&) {}
    T* allocate(std::size_t n) {
        T* p = std::allocator<T>{}.allocate(n);
        auto* bytes = reinterpret_cast<volatile unsigned char*>(p);
        for (std::size_t i = 0; i < n * sizeof(T); i += page) bytes[i] = 0;
        return p;
    }
    void deallocate(T* p, std::size_t n) { std::allocator<T>{}.deallocate(p, n); }
    bool operator==(const touched_allocator&) const = default;
    static constexpr std::size_t page = 4096;  // or a divisor of the page
};

class recorder {
public:
    // Appends interleaved frames; returns an empty string or what went wrong
    // (after which nothing more is written).
    using writer = std::function<std::string(std::span<const float> interleaved)>;

    // Holds up to `capacity_frames` frames of `channels` channels in flight.
    recorder(int channels, std::size_t capacity_frames, writer write);
    ~recorder();  // as finish()
    recorder(const recorder&) = delete;
    recorder& operator=(const recorder&) = delete;

    // Audio thread, the one producer: whole frames or nothing, never waits.
    bool push(std::span<const float> interleaved) noexcept;
    // Frames the queue can take now (audio thread).
    std::size_t room() const noexcept { return queue_.write_available() / static_cast<std::size_t>(channels_); }

    // Writes what is queued and ends the thread; the writer's first error, or empty.
    std::string finish();
    std::int64_t frames_written() const { return written_.load(std::memory_order_relaxed); }

private:
    void run();
    bool drain();

    int channels_;
    writer write_;
    boost::lockfree::spsc_queue<float, boost::lockfree::allocator<touched_allocator<float>>> queue_;
    std::vector<float> chunk_;
    std::string error_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> written_{0};
    std::thread thread_;
};

}  // namespace live
