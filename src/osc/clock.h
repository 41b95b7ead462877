// OSC time for a sound card's clock. A driver knows when its period starts
// in its own microseconds (JACK's cycle times); a timetag is in the system
// clock's time. The offset between them is measured on a thread that may
// wait, again and again as the clocks drift apart, and read by the audio
// thread without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace osc {

// The system clock as OSC time: seconds since 1900 in the high 32 bits.
std::uint64_t system_timetag();

class clock_offset {
public:
    using clock = std::function<std::uint64_t()>;

    // Reads the system clock, the driver's (µs), the system clock again, a
    // few times, and keeps the offset of the tightest reading.
    void measure(const clock& driver_us, const clock& system = system_timetag);
    bool measured() const { return measured_.load(std::memory_order_acquire); }

    // Audio thread: the OSC time of the driver's time `us`.
    std::uint64_t timetag_of(std::uint64_t us) const {
        return offset_.load(std::memory_order_acquire) + to_fixed(us);
    }

    // Microseconds as OSC's 2^-32 s.
    static std::uint64_t to_fixed(std::uint64_t us) {
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(us) << 32) / 1000000u);
    }

private:
    std::atomic<std::uint64_t> offset_{0};
    std::atomic<bool> measured_{false};
};

}  // namespace osc
