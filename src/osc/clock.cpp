/*
 * Relates a driver's clock to OSC time by reading it between two system readings and keeping the
 * tightest of up to eight tries. The offset is stored before the flag, so a thread that sees
 * measured() true also sees an offset.
 */
#include "osc/clock.h"

#include <chrono>
#include <limits>

namespace osc {

std::uint64_t system_timetag() {
    constexpr std::uint64_t unix_from_1900 = 2208988800u;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const auto seconds = static_cast<std::uint64_t>(ns / 1000000000);
    const auto rest = static_cast<std::uint64_t>(ns % 1000000000);
    // Half a second, 500000000 ns, becomes 2^31 in the low half.
    return ((seconds + unix_from_1900) << 32) + ((rest << 32) / 1000000000u);
}

void clock_offset::measure(const clock& driver_us, const clock& system) {
    std::uint64_t best_span = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t best = 0;
    for (int k = 0; k < 8; ++k) {
        const std::uint64_t before = system();
        const std::uint64_t us = driver_us();
        const std::uint64_t after = system();
        if (after < before) continue;  // the system clock was set back meanwhile
        const std::uint64_t span = after - before;
        if (span < best_span) {
            best_span = span;
            // The driver is taken to have been read midway, so the error is at most half the span.
            best = before + span / 2 - to_fixed(us);
        }
    }
    // No usable try: an earlier offset stays.
    if (best_span == std::numeric_limits<std::uint64_t>::max()) return;
    offset_.store(best, std::memory_order_release);
    measured_.store(true, std::memory_order_release);
}

}  // namespace osc
