// An audio back-end behind a small interface: open a client, start it with a
// callback that fills per-channel output buffers, stop it. JACK is the one
// back-end (open_jack); another can be added behind the same interface.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace live {

class cycle_timing;

// What the audio thread and the server's other threads call. process() is
// real-time code: no allocation, no lock that can wait, no system call, no
// printing. The others run while process() does not.
class audio_callback {
public:
    virtual ~audio_callback() = default;
    // Fills `frames` samples of every output (one buffer per channel).
    virtual void process(std::span<float* const> outputs, std::uint32_t frames) noexcept = 0;
    // The period becomes `frames` before the next process(); may allocate.
    virtual void period_changed(std::uint32_t frames) = 0;
    // The sample rate becomes `rate` Hz before the next process(); may allocate.
    virtual void rate_changed(std::uint32_t rate) = 0;
    // A MIDI event at `frame` of the period being processed, before the
    // process() of that period (real-time code, like process()).
    virtual void midi_event(std::uint32_t frame, std::span<const std::uint8_t> bytes) noexcept {
        (void)frame;
        (void)bytes;
    }
    // The server is gone: no process() follows. Called on a thread of the
    // client library, maybe inside a signal handler: only set a flag.
    virtual void server_gone() noexcept = 0;
};

// Where the outputs go when the client starts.
enum class connect_mode {
    physical,  // each out_K to the server's K-th physical playback port, as many as there are
    pattern,   // each out_K to the K-th port matching `connect_pattern` (an extended regular expression)
    none,      // unconnected
};

struct driver_options {
    std::string client_name = "edor";  // the server may add a suffix if the name is taken
    connect_mode connect = connect_mode::physical;
    std::string connect_pattern;        // for connect_mode::pattern
    bool freewheel = false;             // ask the server to run as fast as it can
    bool midi = false;                  // a MIDI input port, midi_in
    std::string midi_connect;           // MIDI output ports to connect to midi_in (an extended regular expression)
};

class audio_driver {
public:
    virtual ~audio_driver() = default;

    // The client's real name, its rate (Hz) and period (frames) as opened.
    virtual const std::string& name() const = 0;
    virtual std::uint32_t sample_rate() const = 0;
    virtual std::uint32_t period() const = 0;

    // Makes the ports out_1 .. out_N (N = outputs >= 1), activates the client
    // with `cb`, which must outlive stop(), connects the outputs and sets
    // freewheel as the options say. Returns an empty string, or what went wrong.
    virtual std::string start(audio_callback& cb, int outputs) = 0;
    // Deactivates (no process() after it returns) and closes the client.
    // Safe after the server has gone, and twice.
    virtual void stop() = 0;

    // Overruns and underruns the server reported since start.
    virtual std::int64_t xruns() const = 0;
    // The server's DSP load, percent of a period, 0 to 100.
    virtual float dsp_load() const = 0;

    // The driver's clock in microseconds, for timetags: now (any thread),
    // and when the period being processed began (inside process() only).
    // 0 from a driver without a clock of its own.
    virtual std::uint64_t now_us() const { return 0; }
    virtual std::uint64_t period_start_us() const noexcept { return 0; }

    // Each cycle from the next start on is timed into `t` (null: none),
    // which must outlive stop(). A driver without a clock times nothing.
    virtual void time_cycles(cycle_timing* t) { (void)t; }
};

struct opened {
    std::unique_ptr<audio_driver> driver;  // null on failure
    std::string error;                     // on failure: what went wrong and what to do
};

// A client of a running JACK server; never starts a server.
opened open_jack(const driver_options& options);

}  // namespace live
