/*
 * Carries a live run from the audio callback to the closing message. The callback plays each
 * period through step(), copies it to the recorder and reports through atomic flags, while another
 * thread polls those flags in wait_for_end() and writes to the console. Afterwards finish_take()
 * must come before say_how_it_ended(), which prints the text it returns.
 */
#include "cli/live_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <thread>

namespace cli {

live::driver_options jack_options(const play_settings& how) {
    live::driver_options o;
    o.client_name = how.client_name;
    // connect = false wins over a pattern: the pattern is still copied, but the mode is none.
    o.connect = !how.connect ? live::connect_mode::none
                : how.connect_pattern.empty() ? live::connect_mode::physical
                                              : live::connect_mode::pattern;
    o.connect_pattern = how.connect_pattern;
    o.freewheel = how.freewheel;
    o.midi = how.midi;
    o.midi_connect = how.midi_connect;
    return o;
}

namespace {

using namespace std::chrono_literals;

// A signal handler may portably write little more than this type. It is not set back, so after a
// signal every later wait_for_end() returns at once.
volatile std::sig_atomic_t stop_signal = 0;
void on_stop_signal(int) { stop_signal = 1; }

// Seconds of sound the recorder's queue holds: a slow disk may lag this far.
constexpr double record_queue_seconds = 4.0;
constexpr auto poll_every = 20ms;

}  // namespace

interleaved_player::interleaved_player(int channels, std::uint32_t period, std::uint32_t rate, live::recorder* rec)
    : recorder_(rec), channels_(static_cast<std::size_t>(channels)), period_(period), rate_(rate) {
    size_for(period);
}

// The room only grows: periods of 256, 1024 and 256 again leave it at 1024 frames. At least one
// channel is counted, so the buffer isn't empty for a score without outputs.
void interleaved_player::size_for(std::uint32_t period) {
    capacity_ = std::max<std::size_t>(capacity_, period);
    interleaved_.resize(capacity_ * std::max<std::size_t>(channels_, 1));
}

// JACK runs no cycle around this call: the room may grow here.
void interleaved_player::period_changed(std::uint32_t frames) {
    if (frames == period_) return;
    period_ = frames;
    size_for(frames);
    flags.new_period.store(frames);
}

// Runs in the audio callback, so it must not wait or allocate. A period larger than the room, or
// one after the end, leaves done at 0 and is played as silence.
void interleaved_player::process(std::span<float* const> outputs, std::uint32_t frames) noexcept {
    std::size_t done = 0;
    if (!flags.over.load(std::memory_order_relaxed) && frames <= capacity_) {
        // Checked before step(), so a full queue pauses the piece for a period instead of leaving
        // a hole in the recording.
        if (recorder_ && recorder_->room() < frames) {
            flags.held_back.fetch_add(1, std::memory_order_relaxed);
        } else {
            done = step(std::span<float>(interleaved_).first(frames * channels_), frames);
            float peak = 0.0f;
            // An infinite sample would otherwise stick as the peak.
            for (std::size_t i = 0; i < done * channels_; ++i)
                if (std::isfinite(interleaved_[i])) peak = std::max(peak, std::abs(interleaved_[i]));
            float now = flags.peak.load(std::memory_order_relaxed);
            // Raises the shared peak without undoing a change by another thread: a failed exchange
            // reloads now, and the loop ends once the stored value is as high.
            while (peak > now && !flags.peak.compare_exchange_weak(now, peak, std::memory_order_relaxed)) {
            }
            if (recorder_ && done > 0) recorder_->push(std::span<const float>(interleaved_).first(done * channels_));
            flags.played.fetch_add(static_cast<std::int64_t>(done), std::memory_order_relaxed);
            // The release pairs with the acquire in wait_for_end(): whoever sees over set also
            // sees the final played count.
            if (ended()) flags.over.store(true, std::memory_order_release);
        }
    }
    // Frame i of channel c lies at i * channels_ + c, so outputs must not outnumber channels_. If
    // step() gave 100 of 256 frames, the other 156 are filled with zeros.
    for (std::size_t c = 0; c < outputs.size(); ++c) {
        float* out = outputs[c];
        for (std::size_t i = 0; i < done; ++i) out[i] = interleaved_[i * channels_ + c];
        std::fill(out + done, out + frames, 0.0f);
    }
}

void interleaved_player::rate_changed(std::uint32_t rate) {
    // A player built with rate 0 takes the first reported rate as its own. Only a later, different
    // one sets new_rate, which ends the wait.
    if (rate != rate_ && rate_ != 0) flags.new_rate.store(rate);
    rate_ = rate;
}

void live_console::line(std::string_view text) {
    const std::lock_guard lock(mutex_);
    clear();
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    redraw();
}

void live_console::out(std::string_view text) {
    const std::lock_guard lock(mutex_);
    clear();
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed before the status line is drawn again, since stdout and stderr are buffered apart
    // and could appear in the wrong order.
    std::fflush(stdout);
    redraw();
}

void live_console::status(std::string text) {
    if (!status_) return;
    const std::lock_guard lock(mutex_);
    shown_ = std::move(text);
    clear();
    redraw();
}

void live_console::finish() {
    const std::lock_guard lock(mutex_);
    clear();
    shown_.clear();
}

// Call with mutex_ held, like redraw(). The sequence returns to the first column and erases to the
// end of the line, and is sent only if a status line is showing.
void live_console::clear() {
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
}

void live_console::redraw() {
    if (shown_.empty()) return;
    std::fputs(shown_.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

void catch_stop_signals() {
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    // Writing to a closed pipe then fails with an error instead of killing the process before the
    // recording is finished.
    std::signal(SIGPIPE, SIG_IGN);
}

// The order of the tests decides when several hold: an interrupt wins over a lost server, and both
// over a normal end. An ending is noticed about 20 ms late at most, plus the time each_poll takes.
ending wait_for_end(const live_flags& flags, const std::function<void()>& each_poll) {
    for (;;) {
        if (stop_signal) return ending::interrupted;
        if (flags.gone.load()) return ending::server_gone;
        if (flags.new_rate.load() != 0) return ending::rate_changed;
        if (flags.over.load(std::memory_order_acquire)) return ending::over;
        if (each_poll) each_poll();
        std::this_thread::sleep_for(poll_every);
    }
}

take::opened take::open(const std::filesystem::path& out, std::optional<sample_format> format, int channels, int rate) {
    if (out.empty()) return {};
    const result<int> f = output_format(out, format, channels, rate);
    if (!f) return {nullptr, f.error(), exit_bad_input};
    result<sound_file_writer> w = sound_file_writer::create(out, *f, channels, rate);
    if (!w) return {nullptr, w.error(), exit_failed};
    return {std::make_unique<take>(std::move(*w), channels, rate), {}, exit_ok};
}

take::take(sound_file_writer writer, int channels, int rate) : writer_(std::move(writer)) {
    // The callback holds this, so a take must stay where it was built, hence the unique_ptr in
    // open(). At 48000 Hz the queue holds 192000 frames. An empty string tells the recorder that
    // the write went well.
    recorder_.emplace(channels, static_cast<std::size_t>(record_queue_seconds * rate),
                      [this](std::span<const float> frames) {
                          const result<bool> ok = writer_.write(frames);
                          return ok ? std::string() : ok.error();
                      });
}

result<std::string> take::finish(const std::filesystem::path& out) {
    // The recorder goes first, as it may still have frames to write; committing earlier would lose
    // them. After an error nothing is committed.
    if (std::string error = recorder_->finish(); !error.empty()) return failure{error};
    if (const result<write_report> w = writer_.commit(); !w) return failure{w.error()};
    return ", recorded in " + out.string();
}

void say_new_period(live_console& console, live_flags& flags) {
    // The exchange takes the value away, so a change is told once; of two changes between calls
    // only the last is told.
    if (const std::uint32_t period = flags.new_period.exchange(0); period != 0)
        console.line("edor: the server's period is now " + std::to_string(period) + " frames");
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

std::string finish_take(live_console& console, take* t, const std::filesystem::path& out, int& status) {
    if (!t) return {};
    const result<std::string> r = t->finish(out);
    if (r) return *r;
    console.line(r.error());
    // Status is touched only on failure, and the empty text keeps the closing message from
    // claiming a recording.
    status = exit_failed;
    return {};
}

void say_how_it_ended(live_console& console, ending why, double seconds, const live_flags& flags,
                      std::string_view rate_note, const std::string& recorded, int& status) {
    switch (why) {
        // A normal end leaves status alone, so a failure set by finish_take() survives.
        case ending::over: break;
        case ending::interrupted:
            console.line("edor: interrupted after " + seconds_text(seconds) + " s" + recorded);
            status = exit_interrupted;
            break;
        case ending::server_gone:
            console.line("edor: the JACK server went away after " + seconds_text(seconds) + " s" + recorded);
            status = exit_failed;
            break;
        case ending::rate_changed:
            console.line("edor: the server's sample rate changed to " + std::to_string(flags.new_rate.load()) +
                         " Hz; " + std::string(rate_note) + recorded);
            status = exit_failed;
            break;
    }
    if (const std::int64_t held = flags.held_back.load(); held > 0)
        console.line("edor: the recording fell behind: " + std::to_string(held) +
                     " periods were played as silence while it caught up");
}

}  // namespace cli
