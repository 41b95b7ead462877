/*
 * Turns clock readings from each audio cycle into shares of the period and reports how they are
 * spread. One thread calls cycle_timing::record(), which feeds three histograms and, while there
 * is room, a log of raw microseconds. The histograms use relaxed atomics, so a reader during
 * playback may see a cycle half counted; log entries are published through logged_. summary()
 * reads the histograms, write_log() the log.
 */
#include "live/timing.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace live {

share_histogram::share_histogram() {
    // Stores, not a zero fill the allocator might leave to the first write:
    // every page is touched here.
    for (auto& b : buckets_) b.store(0, std::memory_order_relaxed);
}

void share_histogram::record(double share) noexcept {
    // Written as a negation so that NaN becomes 0 as well.
    if (!(share >= 0.0)) share = 0.0;
    // A share of 0.25 goes to bucket 500; 8.0 and above go to the last, 16000. The comparison is
    // made in double because casting a value too large for size_t is undefined.
    const double step = std::floor(share * steps);
    const std::size_t i = step < static_cast<double>(buckets_.size() - 1) ? static_cast<std::size_t>(step)
                                                                          : buckets_.size() - 1;
    // With a single writer a load and a store lose no count and spare an atomic read-modify-write.
    buckets_[i].store(buckets_[i].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (share > max_.load(std::memory_order_relaxed)) max_.store(share, std::memory_order_relaxed);
    count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// With 10 cycles and p 0.5 the rank is 5; if the fifth smallest share lies in bucket 500, the
// result is that bucket's upper edge, 501 / 2000 = 0.2505, or max() if lower.
double share_histogram::percentile(double p) const {
    const std::int64_t n = count();
    if (n == 0) return 0.0;
    // The nearest rank: the smallest bucket holding at least p of them.
    const auto rank = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(p * static_cast<double>(n))));
    std::int64_t seen = 0;
    for (std::size_t i = 0; i + 1 < buckets_.size(); ++i) {
        seen += buckets_[i].load(std::memory_order_relaxed);
        if (seen >= rank) return std::min(static_cast<double>(i + 1) / steps, max());
    }
    // The last bucket has no upper edge, so a rank falling there gets the largest share seen.
    return max();
}

cycle_timing::cycle_timing(std::size_t log_cycles) : log_(log_cycles, cycle_record{0, 0}) {}

void cycle_timing::record(std::uint64_t cycle_start, std::uint64_t begin, std::uint64_t end,
                          double period_us) noexcept {
    // A zero, negative or NaN period drops the whole cycle, which keeps the three counts equal.
    if (!(period_us > 0.0)) return;
    // The values are unsigned, so a start later than begin would wrap to a huge wait; it counts as
    // 0.
    const std::uint64_t wait = begin > cycle_start && cycle_start != 0 ? begin - cycle_start : 0;
    const std::uint64_t run = end > begin ? end - begin : 0;
    delay.record(static_cast<double>(wait) / period_us);
    callback.record(static_cast<double>(run) / period_us);
    both.record(static_cast<double>(wait + run) / period_us);
    if (const std::size_t k = logged_.load(std::memory_order_relaxed); k < log_.size()) {
        log_[k] = {static_cast<std::uint32_t>(std::min<std::uint64_t>(wait, UINT32_MAX)),
                   static_cast<std::uint32_t>(std::min<std::uint64_t>(run, UINT32_MAX))};
        // Stored after the entry is filled; the release pairs with the acquire in log(), so a
        // reader sees only complete entries.
        logged_.store(k + 1, std::memory_order_release);
    }
}

std::span<const cycle_record> cycle_timing::log() const {
    return std::span<const cycle_record>(log_).first(logged_.load(std::memory_order_acquire));
}

std::string cycle_timing::write_log(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return "edor: " + path + ": cannot write: " + std::strerror(errno);
    for (const cycle_record& c : log()) std::fprintf(f, "%u %u\n", c.delay_us, c.callback_us);
    // Read before fclose ends the stream. The close is checked too, since buffered lines may fail
    // to reach the disk only then.
    const bool bad = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || bad) return "edor: " + path + ": cannot write: " + std::strerror(errno);
    return {};
}

std::vector<std::string> cycle_timing::summary() const {
    const auto line = [](const char* what, const share_histogram& h) {
        char text[160];
        std::snprintf(text, sizeof text, "edor: %-14s p50 %5.1f %%, p99 %5.1f %%, p99.9 %5.1f %%, max %5.1f %% of the period",
                      what, 100.0 * h.percentile(0.5), 100.0 * h.percentile(0.99), 100.0 * h.percentile(0.999),
                      100.0 * h.max());
        return std::string(text);
    };
    return {"edor: timing of " + std::to_string(both.count()) + " cycles:", line("start delay", delay),
            line("callback", callback), line("both", both)};
}

}  // namespace live
