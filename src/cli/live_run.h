// What edor play and edor serve share around their audio callback: the
// flags it raises for the main thread, the wait for the end, the take
// recorded while playing, and the lines that say how it ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <span>
#include <vector>

#include "cli/settings.h"
#include "cli/soundfile.h"
#include "live/driver.h"
#include "live/recorder.h"

namespace cli {

// The JACK client the play options ask for (play and serve alike).
live::driver_options jack_options(const play_settings& how);

// Raised by the audio side, read by the main thread.
struct live_flags {
    std::atomic<bool> over{false};  // nothing more to play: the end, or /edor/quit
    std::atomic<bool> gone{false};  // the server went away
    std::atomic<std::int64_t> played{0};     // frames
    std::atomic<std::int64_t> held_back{0};  // periods of silence while the recorder caught up
    std::atomic<std::uint32_t> new_rate{0};    // the server's new sample rate
    std::atomic<std::uint32_t> new_period{0};  // the server's new period, until the main thread says it
    std::atomic<float> peak{0.0f};             // largest absolute sample since the main thread last took it
};

// Standard error and output, shared by a printing thread and the main
// thread, with a status line kept at the bottom when asked for.
class live_console {
public:
    explicit live_console(bool status) : status_(status) {}
    void line(std::string_view text);
    void out(std::string_view text);
    void status(std::string text);
    // Takes the status line away for good.
    void finish();

private:
    void clear();
    void redraw();

    std::mutex mutex_;
    bool status_;
    bool drawn_ = false;
    std::string shown_;
};

enum class ending { over, interrupted, server_gone, rate_changed };

// The audio callback around an engine that computes interleaved frames: it
// hands them to the server's buffers and the recorder, and raises the
// flags. A full recorder holds the engine back rather than lose sound. The
// engine's vectors are its own: a new period only resizes the room here.
class interleaved_player : public live::audio_callback {
public:
    interleaved_player(int channels, std::uint32_t period, std::uint32_t rate, live::recorder* rec);

    void process(std::span<float* const> outputs, std::uint32_t frames) noexcept final;
    void period_changed(std::uint32_t frames) final;
    void rate_changed(std::uint32_t rate) final;
    void server_gone() noexcept final { flags.gone.store(true); }

    live_flags flags;

protected:
    // The engine's next `frames` frames into `interleaved`; the frames made.
    virtual std::size_t step(std::span<float> interleaved, std::uint32_t frames) noexcept = 0;
    // Nothing more comes (asked once the frames of a step are handed on).
    virtual bool ended() const noexcept = 0;

private:
    void size_for(std::uint32_t period);

    live::recorder* recorder_;
    std::size_t channels_;
    std::uint32_t period_ = 0;
    std::uint32_t rate_;
    std::size_t capacity_ = 0;
    std::vector<float> interleaved_;
};

// Ctrl-C and SIGTERM end the wait; a reader gone away (SIGPIPE) ends nothing.
void catch_stop_signals();

// Waits, calling `each_poll` every few milliseconds, until the flags or a
// signal say why it ends.
ending wait_for_end(const live_flags& flags, const std::function<void()>& each_poll);

// The file -o writes, and the thread that writes it while playing.
class take {
public:
    struct opened {
        std::unique_ptr<take> value;  // null: none asked for, or an error
        std::string error;
        int status = exit_ok;
    };
    // Nothing when `out` is empty.
    static opened open(const std::filesystem::path& out, std::optional<sample_format> format, int channels, int rate);

    take(sound_file_writer writer, int channels, int rate);
    live::recorder& recorder() { return *recorder_; }
    // Ends the writing; ", recorded in FILE", or the error.
    result<std::string> finish(const std::filesystem::path& out);

private:
    sound_file_writer writer_;
    std::optional<live::recorder> recorder_;
};

// Ends the take, if any: ", recorded in FILE", or empty (and what went
// wrong said, and `status` set to failed).
std::string finish_take(live_console& console, take* t, const std::filesystem::path& out, int& status);

// Says how the run ended when it ended early ("edor: interrupted after
// 1.50 s" and the like; `rate_note` says why a new rate stops it), setting
// `status`, and how long the recording held the engine back.
void say_how_it_ended(live_console& console, ending why, double seconds, const live_flags& flags,
                      std::string_view rate_note, const std::string& recorded, int& status);

// "edor: the server's period is now N frames", once for each new period.
void say_new_period(live_console& console, live_flags& flags);

// Seconds as the summary lines give them: two decimals.
std::string seconds_text(double seconds);

}  // namespace cli
