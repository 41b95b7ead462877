// The JACK back-end.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <vector>

#include "live/driver.h"
#include "live/timing.h"

namespace live {

namespace {

// The library's own messages (a missing server, a refused connection) would
// reach standard error beside ours, which say what to do.
void quiet(const char*) {}

// Written once on each of the client's threads before it runs a cycle, so
// that the stack a deep cycle reaches takes no page fault then (the deepest
// so far reaches about 10 KiB below the callback; JACK's threads have 512).
constexpr std::size_t stack_touched = 64 * 1024;

// Keeping this out of line gives the array a frame of its own, given back on return, and volatile
// keeps writes that nothing reads. One byte per 1024 makes 64 writes over the 64 KiB.
[[gnu::noinline]] void touch_stack() {
    [[maybe_unused]] volatile unsigned char pages[stack_touched];
    for (std::size_t i = 0; i < stack_touched; i += 1024) pages[i] = 0;
}

// Owns the client from construction until stop(). JACK calls the static on_ functions with the
// driver as their argument, so the object must stay at its address while the client is open. What
// those functions share with the other methods while cycles run is atomic; the plain members,
// timing_ among them, have to be set before start() activates the client.
class jack_driver final : public audio_driver {
public:
    // The name is asked of JACK because the server may alter the requested one when another client
    // already has it.
    jack_driver(jack_client_t* client, driver_options options)
        : client_(client), options_(std::move(options)), name_(jack_get_client_name(client)) {}
    ~jack_driver() override { stop(); }

    const std::string& name() const override { return name_; }
    std::uint32_t sample_rate() const override { return jack_get_sample_rate(client_); }
    std::uint32_t period() const override { return jack_get_buffer_size(client_); }

    // Returns an empty string or the message of the first step that failed. A failure undoes
    // nothing here: ports and connections already made last until stop() closes the client.
    std::string start(audio_callback& cb, int outputs) override {
        if (std::string e = register_ports(outputs); !e.empty()) return e;
        // Set before activation, since on_process uses the pointer without a null check.
        callback_ = &cb;
        rate_.store(jack_get_sample_rate(client_));
        // JACK takes new callbacks only while the client is inactive, so they are all set before
        // jack_activate.
        jack_set_thread_init_callback(client_, [](void*) { touch_stack(); }, nullptr);
        jack_set_process_callback(client_, on_process, this);
        jack_set_buffer_size_callback(client_, on_period, this);
        jack_set_sample_rate_callback(client_, on_rate, this);
        jack_set_xrun_callback(client_, on_xrun, this);
        jack_on_info_shutdown(client_, on_shutdown, this);
        // Every page mapped so far stays in memory, so that a cycle reaching
        // code or data for the first time takes no page fault. Without the
        // privilege (RLIMIT_MEMLOCK) the pages are simply not locked. Not under
        // a sanitizer, whose shadow maps terabytes it never means to fill.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        mlockall(MCL_CURRENT);
#endif
        if (jack_activate(client_) != 0) return "edor: JACK would not activate the client " + name_;
        // Set before connecting, because JACK connects only the ports of an active client, and
        // stop() must deactivate it even if a connection then fails.
        active_ = true;
        if (std::string e = connect(); !e.empty()) return e;
        if (std::string e = connect_midi(); !e.empty()) return e;
        // Comes last, so that the ports are connected before cycles start running faster than real
        // time.
        if (options_.freewheel && jack_set_freewheel(client_, 1) != 0)
            return "edor: JACK would not start freewheeling";
        return {};
    }

    // A second call finds client_ null and returns, which lets the destructor follow an explicit
    // stop(). Once the server is gone only the close remains, to release the library's client.
    void stop() override {
        if (!client_) return;
        if (!gone_.load()) {
            if (options_.freewheel && active_) jack_set_freewheel(client_, 0);
            if (active_) jack_deactivate(client_);
        }
        jack_client_close(client_);
        client_ = nullptr;
    }

    std::int64_t xruns() const override { return xruns_.load(std::memory_order_relaxed); }
    float dsp_load() const override {
        if (!client_ || gone_.load()) return 0.0f;
        return std::clamp(jack_cpu_load(client_), 0.0f, 100.0f);
    }

    std::uint64_t now_us() const override { return client_ && !gone_.load() ? jack_get_time() : 0; }
    // The server's own record of the cycle: no system call.
    std::uint64_t period_start_us() const noexcept override {
        // Any failure gives 0, which cycle_timing::record() takes as an unknown start and counts
        // as no delay.
        jack_nframes_t frames = 0;
        jack_time_t start = 0, next = 0;
        float period_us = 0.0f;
        if (jack_get_cycle_times(client_, &frames, &start, &next, &period_us) != 0) return 0;
        return start;
    }
    void time_cycles(cycle_timing* t) override { timing_ = t; }

private:
    // Ports count from 1, so two outputs become out_1 and out_2. The order of ports_ is also the
    // order of the buffers passed to process().
    std::string register_ports(int outputs) {
        for (int k = 1; k <= outputs; ++k) {
            const std::string port = "out_" + std::to_string(k);
            jack_port_t* p = jack_port_register(client_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            if (!p) return "edor: JACK would not make the port " + name_ + ":" + port;
            ports_.push_back(p);
        }
        // Sized here so that on_process only overwrites the entries and allocates nothing.
        buffers_.assign(ports_.size(), nullptr);
        if (options_.midi) {
            midi_in_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
            if (!midi_in_) return "edor: JACK would not make the port " + name_ + ":midi_in";
        }
        return {};
    }

    // Connects every output port the pattern matches to the one midi_in, unlike connect(), which
    // pairs ports. The first refusal ends the loop and leaves the earlier connections in place.
    std::string connect_midi() {
        if (!midi_in_ || options_.midi_connect.empty()) return {};
        const char** sources =
            jack_get_ports(client_, options_.midi_connect.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
        if (!sources) return "edor: --midi-connect " + options_.midi_connect + ": no JACK MIDI output port matches";
        std::string error;
        for (std::size_t k = 0; sources[k]; ++k)
            if (jack_connect(client_, sources[k], jack_port_name(midi_in_)) != 0) {
                error = "edor: JACK would not connect " + std::string(sources[k]) + " to " + jack_port_name(midi_in_);
                break;
            }
        // The array belongs to the caller and goes back through jack_free. The error has copied
        // the port name by now.
        jack_free(sources);
        return error;
    }

    // Pairs the k-th output with the k-th target and stops when either list ends: two outputs
    // facing eight targets make two connections, and four facing two leave out_3 and out_4
    // unconnected without an error.
    std::string connect() {
        if (options_.connect == connect_mode::none) return {};
        const bool physical = options_.connect == connect_mode::physical;
        const char** targets =
            jack_get_ports(client_, physical ? nullptr : options_.connect_pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                           JackPortIsInput | (physical ? JackPortIsPhysical : 0));
        if (!targets) {
            if (physical) return {};  // a server without playback ports still plays
            return "edor: --connect " + options_.connect_pattern + ": no JACK input port matches";
        }
        std::string error;
        for (std::size_t k = 0; k < ports_.size() && targets[k]; ++k) {
            if (jack_connect(client_, jack_port_name(ports_[k]), targets[k]) != 0) {
                error = "edor: JACK would not connect " + std::string(jack_port_name(ports_[k])) + " to " + targets[k];
                break;
            }
        }
        jack_free(targets);
        return error;
    }

    // Runs once a cycle on JACK's thread. MIDI is handed over before process(), so the callback
    // knows the period's events when it makes the sound.
    static int on_process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<jack_driver*>(arg);
        // The server's clock, read without a system call.
        const jack_time_t begin = self->timing_ ? jack_get_time() : 0;
        // Asked for again each cycle, as JACK does not promise the same address in the next one.
        for (std::size_t k = 0; k < self->ports_.size(); ++k)
            self->buffers_[k] = static_cast<float*>(jack_port_get_buffer(self->ports_[k], frames));
        if (self->midi_in_) {
            void* events = jack_port_get_buffer(self->midi_in_, frames);
            const std::uint32_t n = jack_midi_get_event_count(events);
            for (std::uint32_t i = 0; i < n; ++i) {
                jack_midi_event_t e;
                // The time is a frame offset within this period. The bytes stay in JACK's buffer
                // and are valid for this cycle only.
                if (jack_midi_event_get(&e, events, i) == 0)
                    self->callback_->midi_event(e.time, std::span<const std::uint8_t>(e.buffer, e.size));
            }
        }
        self->callback_->process(self->buffers_, frames);
        // The period is passed in microseconds: 1024 frames at 48000 Hz give about 21333.
        if (self->timing_)
            self->timing_->record(self->period_start_us(), begin, jack_get_time(),
                                  1e6 * frames / self->rate_.load(std::memory_order_relaxed));
        // A nonzero result would make JACK drop the client from its graph.
        return 0;
    }
    static int on_period(jack_nframes_t frames, void* arg) {
        static_cast<jack_driver*>(arg)->callback_->period_changed(frames);
        return 0;
    }
    // The new rate is stored first, so that cycles timed from here on are measured against it.
    static int on_rate(jack_nframes_t rate, void* arg) {
        static_cast<jack_driver*>(arg)->rate_.store(rate);
        static_cast<jack_driver*>(arg)->callback_->rate_changed(rate);
        return 0;
    }
    static int on_xrun(void* arg) {
        static_cast<jack_driver*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    // The flag is raised before the callback hears of it; from then on now_us() and dsp_load()
    // return 0 and stop() skips the deactivation.
    static void on_shutdown(jack_status_t, const char*, void* arg) {
        auto* self = static_cast<jack_driver*>(arg);
        self->gone_.store(true);
        self->callback_->server_gone();
    }

    jack_client_t* client_;
    driver_options options_;
    std::string name_;
    std::vector<jack_port_t*> ports_;
    jack_port_t* midi_in_ = nullptr;
    std::vector<float*> buffers_;  // filled in each cycle, sized once
    audio_callback* callback_ = nullptr;
    cycle_timing* timing_ = nullptr;
    std::atomic<double> rate_{48000.0};
    bool active_ = false;
    std::atomic<bool> gone_{false};
    std::atomic<std::int64_t> xruns_{0};
};

}  // namespace

opened open_jack(const driver_options& options) {
    // Installed before the open, whose own failure messages would otherwise be printed.
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    // With JackNoStartServer a missing server is an error instead of being launched.
    jack_client_t* client = jack_client_open(options.client_name.c_str(), JackNoStartServer, &status);
    if (!client) {
        // The status is a set of bits, so each cause is tested with a mask, the missing server
        // first.
        if (status & JackServerFailed)
            return {nullptr,
                    "edor: no JACK server is running. Start one first, e.g. `jackd -d alsa` "
                    "(or `jackd -d dummy` to play into nothing), or run edor under PipeWire's JACK "
                    "with `pw-jack edor play ...`"};
        if (status & JackInvalidOption) return {nullptr, "edor: JACK refused the client name " + options.client_name};
        return {nullptr, "edor: cannot open a JACK client (status 0x" + [&] {
                    char hex[16];
                    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(status));
                    return std::string(hex);
                }() + ")"};
    }
    // The driver takes over the client and closes it in stop().
    return {std::make_unique<jack_driver>(client, options), {}};
}

}  // namespace live
