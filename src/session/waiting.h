// Statements sent for a later sample, taken out in time order (ties in the
// order they came). Its slots are made at the start: within its capacity,
// adding and taking allocate and free nothing, and a slot keeps what it held
// until a later add hands it back to the caller.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace session {

template <class T>
class waiting_queue {
public:
    explicit waiting_queue(std::size_t capacity) : slots_(capacity) {
        order_.reserve(capacity);
        free_.reserve(capacity);
        for (std::size_t k = capacity; k > 0; --k) free_.push_back(static_cast<std::uint32_t>(k - 1));
    }

    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    bool full() const { return free_.empty(); }
    std::size_t capacity() const { return slots_.size(); }

    // A slot for sample `at`, in the queue from now on; the caller fills it
    // (swapping into it, to keep the storage it holds). When full, the queue
    // grows: an allocation, for callers off an audio thread.
    T& add(std::int64_t at) {
        if (free_.empty()) {
            free_.push_back(static_cast<std::uint32_t>(slots_.size()));
            slots_.emplace_back();
        }
        const std::uint32_t slot = free_.back();
        free_.pop_back();
        order_.push_back({at, arrivals_++, slot});
        std::push_heap(order_.begin(), order_.end(), later);
        return slots_[slot];
    }
    // The earliest; only when not empty.
    T& front() { return slots_[order_.front().slot]; }
    std::int64_t front_sample() const { return order_.front().at; }
    // f(sample, arrival, slot) for each one waiting, in no particular order.
    template <class F>
    void each(F f) const {
        for (const entry& e : order_) f(e.at, e.arrival, slots_[e.slot]);
    }
    template <class F>
    void each(F f) {
        for (const entry& e : order_) f(e.at, e.arrival, slots_[e.slot]);
    }
    // Takes the earliest out; its slot keeps what it holds.
    void pop() {
        std::pop_heap(order_.begin(), order_.end(), later);
        free_.push_back(order_.back().slot);
        order_.pop_back();
    }

private:
    struct entry {
        std::int64_t at;
        std::uint64_t arrival;
        std::uint32_t slot;
    };
    // The heap's top is the earliest.
    static bool later(const entry& a, const entry& b) {
        return a.at != b.at ? a.at > b.at : a.arrival > b.arrival;
    }

    std::vector<T> slots_;
    std::vector<entry> order_;        // a heap
    std::vector<std::uint32_t> free_;  // slots not in order_
    std::uint64_t arrivals_ = 0;
};

}  // namespace session
