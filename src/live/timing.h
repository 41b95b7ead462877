// How long each cycle of the audio thread took, as a share of its period:
// the wait from the cycle's start (the server's clock) to the callback, and
// the callback itself. Recorded by the audio thread without a lock or a
// system call; read once the cycles have stopped, or while they run (a
// percentile then is of the cycles so far, give or take one).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace live {

// Shares of a period in steps of 1/steps, up to `periods` periods (longer
// ones in one bucket past them); one writer.
class share_histogram {
public:
    static constexpr int steps = 2000;
    static constexpr int periods = 8;

    share_histogram();
    void record(double share) noexcept;
    std::int64_t count() const { return count_.load(std::memory_order_relaxed); }
    double max() const { return max_.load(std::memory_order_relaxed); }
    // The share at or under which a fraction p (0 to 1) of the cycles fall,
    // to within a step above (never above max()); 0 with no cycle.
    double percentile(double p) const;

private:
    std::array<std::atomic<std::uint32_t>, steps * periods + 1> buckets_;
    std::atomic<std::int64_t> count_{0};
    std::atomic<double> max_{0.0};
};

// One cycle, in microseconds.
struct cycle_record {
    std::uint32_t delay_us;
    std::uint32_t callback_us;
};

class cycle_timing {
public:
    // Keeps each of the first `log_cycles` cycles too (the memory touched
    // here, not in the audio thread).
    explicit cycle_timing(std::size_t log_cycles = 0);

    // Audio thread: microseconds on the server's clock: the cycle's start,
    // the callback's start and its end; the period's length.
    void record(std::uint64_t cycle_start, std::uint64_t begin, std::uint64_t end, double period_us) noexcept;

    share_histogram delay, callback, both;  // both: the two of a cycle added

    std::span<const cycle_record> log() const;
    // Writes the log, a line "DELAY CALLBACK" a cycle; empty, or what went wrong.
    std::string write_log(const std::string& path) const;
    // A heading, then a line each for the start delay, the callback and both:
    // p50/p99/p99.9/max as percentages of the period.
    std::vector<std::string> summary() const;

private:
    std::vector<cycle_record> log_;
    std::atomic<std::size_t> logged_{0};
};

}  // namespace live
