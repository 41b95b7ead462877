// A driver that counts the allocations of the callback it is started with,
// and the page faults of the audio thread inside it.
#pragma once

#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "live/driver.h"
#include "realtime/counting.h"

namespace edor_test {

// Counts allocations inside the callback a driver is started with.
class counting_driver final : public live::audio_driver {
public:
    // Runs on the audio thread before each period, counted with it: what a
    // test feeds the callback (MIDI, say) takes nothing from the allocator either.
    using before_period = std::function<void(live::audio_callback& inner, std::uint32_t frames)>;

    explicit counting_driver(std::unique_ptr<live::audio_driver> inner, before_period before = {})
        : inner_(std::move(inner)) {
        wrap_.before_each = std::move(before);
    }

    const std::string& name() const override { return inner_->name(); }
    std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
    std::uint32_t period() const override { return inner_->period(); }
    std::string start(live::audio_callback& cb, int outputs) override {
        // Set before the inner driver starts, because process() follows this pointer without a
        // null check. Only the address is kept, so cb must outlive the last callback.
        wrap_.inner = &cb;
        return inner_->start(wrap_, outputs);
    }
    void stop() override { inner_->stop(); }
    std::int64_t xruns() const override { return inner_->xruns(); }
    float dsp_load() const override { return inner_->dsp_load(); }
    std::uint64_t now_us() const override { return inner_->now_us(); }
    std::uint64_t period_start_us() const noexcept override { return inner_->period_start_us(); }

    long cycles() const { return wrap_.cycles.load(); }
    long frames() const { return wrap_.frames.load(); }
    // Minor and major page faults inside the callback, in the first cycle and after it.
    long first_cycle_faults() const { return wrap_.first_faults.load(); }
    long later_faults() const { return wrap_.later_faults.load(); }

private:
    struct counting_callback final : live::audio_callback {
        void process(std::span<float* const> outputs, std::uint32_t n) noexcept override {
            const long before = faults();
            edor_test::counting = true;
            if (before_each) before_each(*inner, n);
            inner->process(outputs, n);
            edor_test::counting = false;
            (cycles.load() == 0 ? first_faults : later_faults).fetch_add(faults() - before);
            cycles.fetch_add(1);
            frames.fetch_add(n);
        }
        void period_changed(std::uint32_t n) override { inner->period_changed(n); }
        void rate_changed(std::uint32_t r) override { inner->rate_changed(r); }
        void server_gone() noexcept override { inner->server_gone(); }

        // The audio thread's own count (a system call: the test's, not the callback's).
        static long faults() {
            rusage u{};
            getrusage(RUSAGE_THREAD, &u);
            return u.ru_minflt + u.ru_majflt;
        }

        live::audio_callback* inner = nullptr;
        before_period before_each;
        std::atomic<long> first_faults{0};
        std::atomic<long> later_faults{0};
        std::atomic<long> cycles{0};
        std::atomic<long> frames{0};
    };

    std::unique_ptr<live::audio_driver> inner_;
    counting_callback wrap_;
};

// A counting driver on the test's JACK server, its ports connected to
// nothing; null, with the error, where the client did not open.
struct counting_jack {
    std::unique_ptr<counting_driver> driver;
    std::string error;
};

inline counting_jack open_counting_jack(bool freewheel, counting_driver::before_period before = {}) {
    live::driver_options o;
    o.connect = live::connect_mode::none;
    o.freewheel = freewheel;
    live::opened opened = live::open_jack(o);
    if (!opened.driver) return {nullptr, std::move(opened.error)};
    return {std::make_unique<counting_driver>(std::move(opened.driver), std::move(before)), {}};
}

}  // namespace edor_test
