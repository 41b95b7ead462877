// The threads that share a tick: workers that wait for one, spinning a short
// while after each and then sleeping until woken; the caller, once its share
// is done, waits for the others' the same way.
#include <chrono>

#include "host/internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace host {

namespace {

thread_local std::int32_t this_thread_index = 0;

std::atomic<std::uint64_t> wakeups{0};


inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits until `changed(value)` (value: word's latest), spinning for `window`
// and then sleeping on the word; `sleepers` counts those asleep on it, so
// that whoever changes it knows whether to wake them.
template <class Changed>
std::uint64_t await(std::atomic<std::uint64_t>& word, std::atomic<int>& sleepers, std::chrono::nanoseconds window,
                    Changed changed) {
    std::uint64_t v = word.load(std::memory_order_acquire);
    const auto since = std::chrono::steady_clock::now();
    for (int spins = 0; !changed(v); ++spins) {
        if ((spins & 15) == 15 && std::chrono::steady_clock::now() - since > window) {
            // Counted before the last look, so that the writer either sees a
            // sleeper or this thread sees the new value.
            sleepers.fetch_add(1);
            v = word.load();
            while (!changed(v)) {
                word.wait(v);
                v = word.load();
            }
            sleepers.fetch_sub(1);
            return v;
        }
        relax();
        v = word.load(std::memory_order_acquire);
    }
    return v;
}

// A share in one word, so that a thread late from the tick before cannot take
// from this one: the generation, then the end and the next index of 16 bits.
constexpr std::uint64_t share_word(std::uint64_t gen, int end, int next) {
    return gen << 32 | static_cast<std::uint64_t>(end) << 16 | static_cast<std::uint64_t>(next);
}
constexpr int share_end(std::uint64_t s) { return static_cast<int>(s >> 16 & 0xffff); }
constexpr int share_next(std::uint64_t s) { return static_cast<int>(s & 0xffff); }

}  // namespace

std::int32_t dsp_thread_index() { return this_thread_index; }

std::uint64_t dsp_worker_wakeups() { return wakeups.load(); }

tick_pool::tick_pool(int threads, world_state* world) : shares_(static_cast<std::size_t>(threads)), world_(world) {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { work(i); });
}

tick_pool::~tick_pool() {
    stopping_.store(true);
    generation_.fetch_add(1);
    generation_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

// Runs tasks of generation `gen` while there are any: first the thread's own
// share, which it ran the tick before too (its caches hold those objects),
// then what is left of the others'.
void tick_pool::take_tasks(int index, std::uint64_t gen) {
    const auto task = task_.load(std::memory_order_relaxed);
    void* context = context_.load(std::memory_order_relaxed);
    const int n = threads();
    for (int k = 0; k < n; ++k) {
        std::atomic<std::uint64_t>& sh = shares_[static_cast<std::size_t>((index + k) % n)].word;
        std::uint64_t s = sh.load(std::memory_order_acquire);
        while ((s >> 32) == (gen & 0xffffffffu) && share_next(s) < share_end(s)) {
            if (!sh.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel)) continue;
            task(context, share_next(s));
            // The last task wakes the caller if it sleeps.
            if (done_.fetch_add(1) + 1 == count_.load(std::memory_order_relaxed) && caller_asleep_.load() > 0)
                done_.notify_one();
            s = sh.load(std::memory_order_acquire);
        }
    }
}

void tick_pool::run(int count, void (*task)(void*, int), void* context) {
    task_.store(task, std::memory_order_relaxed);
    context_.store(context, std::memory_order_relaxed);
    count_.store(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    const std::uint64_t gen = generation_.load(std::memory_order_relaxed) + 1;
    const int n = threads();
    for (int t = 0; t < n; ++t)
        shares_[static_cast<std::size_t>(t)].word.store(share_word(gen, count * (t + 1) / n, count * t / n),
                                                        std::memory_order_relaxed);
    generation_.store(gen);  // publishes the shares
    if (asleep_.load() > 0) generation_.notify_all();
    take_tasks(0, gen);
    const std::uint64_t all = static_cast<std::uint64_t>(count);
    await(done_, caller_asleep_, spin_window, [all](std::uint64_t d) { return d >= all; });
}

void tick_pool::work(int index) {
    this_thread_index = index;
    current_world = world_;
    std::uint64_t seen = 0;
    for (;;) {
        seen = await(generation_, asleep_, spin_window, [seen](std::uint64_t g) { return g != seen; });
        if (stopping_.load()) return;
        wakeups.fetch_add(1, std::memory_order_relaxed);
        take_tasks(index, seen);
    }
}

}  // namespace host
