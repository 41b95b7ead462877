// The threads that share a tick: workers that wait for one, spinning a short
// while after each and then sleeping until woken.
#include <chrono>

#include "host/internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace host {

namespace {

thread_local std::int32_t this_thread_index = 0;

// Ticks come back to back while a driver renders: a worker that has just
// finished one waits this long for the next before it sleeps.
constexpr auto spin_window = std::chrono::microseconds(100);

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

constexpr std::uint64_t index_bits = 0xffffffffu;

}  // namespace

std::int32_t dsp_thread_index() { return this_thread_index; }

tick_pool::tick_pool(int threads) {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { work(i); });
}

tick_pool::~tick_pool() {
    stopping_.store(true);
    state_.fetch_add(std::uint64_t{1} << 32);
    state_.notify_all();
    workers_.clear();  // joins
}

// Takes the next task of generation `gen` and runs it, while there is one.
void tick_pool::take_tasks(std::uint64_t gen) {
    const int count = count_.load(std::memory_order_relaxed);
    const auto task = task_.load(std::memory_order_relaxed);
    void* context = context_.load(std::memory_order_relaxed);
    std::uint64_t s = state_.load(std::memory_order_acquire);
    while ((s >> 32) == gen && static_cast<int>(s & index_bits) < count) {
        if (!state_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel)) continue;
        task(context, static_cast<int>(s & index_bits));
        done_.fetch_add(1, std::memory_order_release);
        s = state_.load(std::memory_order_acquire);
    }
}

void tick_pool::run(int count, void (*task)(void*, int), void* context) {
    count_.store(count, std::memory_order_relaxed);
    task_.store(task, std::memory_order_relaxed);
    context_.store(context, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    const std::uint64_t gen = (state_.load(std::memory_order_relaxed) >> 32) + 1;
    state_.store(gen << 32);  // publishes the task with the new generation
    if (sleeping_.load() > 0) state_.notify_all();
    take_tasks(gen);
    while (done_.load(std::memory_order_acquire) < count) relax();
}

void tick_pool::work(int index) {
    this_thread_index = index;
    std::uint64_t seen = 0;
    for (;;) {
        std::uint64_t s = state_.load(std::memory_order_acquire);
        auto idle_since = std::chrono::steady_clock::now();
        for (int spins = 0; (s >> 32) == seen; ++spins) {
            if ((spins & 63) == 63 && std::chrono::steady_clock::now() - idle_since > spin_window) {
                // Counted before the last look, so that run() either sees a
                // sleeper or this thread sees the new generation.
                sleeping_.fetch_add(1);
                state_.wait(s);
                sleeping_.fetch_sub(1);
                idle_since = std::chrono::steady_clock::now();
            } else {
                relax();
            }
            s = state_.load(std::memory_order_acquire);
        }
        if (stopping_.load()) return;
        seen = s >> 32;
        take_tasks(seen);
    }
}

}  // namespace host
