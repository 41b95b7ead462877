#include "cli/play.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "cli/file_loader.h"
#include "cli/soundfile.h"
#include "cli/terminal.h"
#include "live/driver.h"
#include "live/recorder.h"
#include "live/reports.h"
#include "live/status.h"
#include "object/class.h"
#include "session/engine.h"
#include "session/plan.h"

namespace cli {

namespace {

using namespace std::chrono_literals;

volatile std::sig_atomic_t stop_signal = 0;
void on_stop_signal(int) { stop_signal = 1; }

// Seconds of sound the recorder's queue holds: a slow disk may lag this far.
constexpr double record_queue_seconds = 4.0;
constexpr auto poll_every = 20ms;
constexpr auto status_every = 100ms;

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Standard error and output, shared by the printing thread and the main
// thread, with the status line kept at the bottom.
class console {
public:
    explicit console(bool status) : status_(status) {}
    void line(std::string_view text) {
        const std::lock_guard lock(mutex_);
        clear();
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        redraw();
    }
    void out(std::string_view text) {
        const std::lock_guard lock(mutex_);
        clear();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        redraw();
    }
    void status(std::string text) {
        if (!status_) return;
        const std::lock_guard lock(mutex_);
        shown_ = std::move(text);
        clear();
        redraw();
    }
    void finish() {
        const std::lock_guard lock(mutex_);
        clear();
        shown_.clear();
    }

private:
    void clear() {
        if (drawn_) std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }
    void redraw() {
        if (shown_.empty()) return;
        std::fputs(shown_.c_str(), stderr);
        std::fflush(stderr);
        drawn_ = true;
    }

    std::mutex mutex_;
    bool status_;
    bool drawn_ = false;
    std::string shown_;
};

void atomic_max(std::atomic<float>& a, float v) {
    float now = a.load(std::memory_order_relaxed);
    while (v > now && !a.compare_exchange_weak(now, v, std::memory_order_relaxed)) {
    }
}

// The audio side: the engine stepped in the server's process callback.
class player final : public live::audio_callback {
public:
    player(engine& e, live::recorder* rec, std::uint32_t period)
        : engine_(e), recorder_(rec), channels_(static_cast<std::size_t>(e.channels())) {
        size_for(period);
    }

    void process(std::span<float* const> outputs, std::uint32_t frames) noexcept override {
        std::size_t done = 0;
        if (!over_.load(std::memory_order_relaxed) && frames <= capacity_) {
            // A full recorder holds the engine back rather than lose sound.
            if (recorder_ && recorder_->room() < frames) {
                held_back_.fetch_add(1, std::memory_order_relaxed);
            } else {
                done = engine_.process(std::span<float>(interleaved_).first(frames * channels_), frames);
                float peak = 0.0f;
                for (std::size_t i = 0; i < done * channels_; ++i)
                    if (std::isfinite(interleaved_[i])) peak = std::max(peak, std::abs(interleaved_[i]));
                atomic_max(peak_, peak);
                if (recorder_ && done > 0) recorder_->push(std::span<const float>(interleaved_).first(done * channels_));
                played_.fetch_add(static_cast<std::int64_t>(done), std::memory_order_relaxed);
                if (engine_.waiting_for_sound()) late_.fetch_add(1, std::memory_order_relaxed);
                if (engine_.finished()) over_.store(true, std::memory_order_release);
            }
        }
        for (std::size_t c = 0; c < outputs.size(); ++c) {
            float* out = outputs[c];
            for (std::size_t i = 0; i < done; ++i) out[i] = interleaved_[i * channels_ + c];
            std::fill(out + done, out + frames, 0.0f);
        }
    }

    // The server stops its cycles around this call: the engine restarts its
    // DSP at the new vector size, as a host does.
    void period_changed(std::uint32_t frames) override {
        if (frames == period_) return;
        size_for(frames);
        if (!engine_.restart_dsp(static_cast<int>(frames))) return;
        restarted_at_ = engine_.samples();
        new_period_.store(frames);
    }
    void rate_changed(std::uint32_t rate) override {
        if (rate != rate_ && rate_ != 0) new_rate_.store(rate);
        rate_ = rate;
    }
    void server_gone() noexcept override { gone_.store(true); }

    void set_rate(std::uint32_t rate) { rate_ = rate; }

    std::atomic<bool> over_{false};  // the engine finished
    std::atomic<bool> gone_{false};
    std::atomic<std::int64_t> played_{0};
    std::atomic<std::int64_t> held_back_{0};  // periods of silence while the recorder caught up
    std::atomic<std::int64_t> late_{0};       // periods of silence while a sound was read
    std::atomic<float> peak_{0.0f};           // since the main thread last took it
    std::atomic<std::uint32_t> new_period_{0};
    std::atomic<std::uint32_t> new_rate_{0};
    std::int64_t restarted_at_ = 0;

private:
    void size_for(std::uint32_t period) {
        period_ = period;
        capacity_ = std::max<std::size_t>(capacity_, period);
        interleaved_.resize(capacity_ * std::max<std::size_t>(channels_, 1));
    }

    engine& engine_;
    live::recorder* recorder_;
    std::size_t channels_;
    std::uint32_t period_ = 0;
    std::uint32_t rate_ = 0;
    std::size_t capacity_ = 0;
    std::vector<float> interleaved_;
};

class session_player {
public:
    session_player(const score& s, const render_settings& settings, const play_settings& how)
        : score_(s), settings_(settings), how_(how), console_(!settings.quiet && stderr_is_terminal()) {}

    int run(live::audio_driver& driver);

private:
    int fail(const std::string& what, int status) {
        console_.finish();
        console_.line(what);
        return status;
    }
    void print(const live::report& r);

    const score& score_;
    render_settings settings_;
    const play_settings& how_;
    console console_;
    file_loader loader_;
};

void session_player::print(const live::report& r) {
    if (r.what == live::report::kind::value)
        console_.out(shortest(r.time_ms) + " " + std::string(r.line()) + " " + std::to_string(r.value) + "\n");
    else
        console_.line(r.line());
}

int session_player::run(live::audio_driver& driver) {
    settings_.sample_rate = static_cast<int>(driver.sample_rate());
    settings_.vector_size = static_cast<int>(driver.period());
    settings_.load_on_thread = true;
    settings_.real_time = true;
    file_loader probing;
    planning p = make_plan(score_, settings_, probing);
    if (p.errors.empty() && !settings_.out.empty())
        if (const result<int> f = output_format(settings_.out, settings_.format, 1, settings_.sample_rate); !f)
            p.errors.push_back(f.error());
    if (!p.errors.empty()) {
        for (const std::string& e : p.errors) console_.line(e);
        return exit_bad_input;
    }

    live::printer printer([this](const live::report& r) { print(r); });
    engine_callbacks callbacks;
    callbacks.outlet = [&printer](double ms, std::string_view name, std::int32_t v) {
        live::report r = live::line_report(live::report::kind::value, name);
        r.time_ms = ms;
        r.value = v;
        printer.push(r);
    };
    // --quiet hides the line the object prints when it is loaded, as render does.
    bool banner_due = settings_.quiet;
    callbacks.console = [&printer, banner_due](std::string_view context, std::string_view line) mutable {
        const bool banner = std::exchange(banner_due, false) && line.starts_with(s_vuri_name) &&
                            line.substr(std::string_view(s_vuri_name).size()).starts_with(" version ");
        if (banner) return;
        printer.push(live::line_report(live::report::kind::post, context, line));
    };

    engine_start st = engine::start(score_.file, std::move(p.plan), settings_, loader_, std::move(callbacks));
    if (!st.value) {
        for (const std::string& e : st.errors) console_.line(e);
        return st.bad_input ? exit_bad_input : exit_failed;
    }
    engine& e = *st.value;
    const int channels = e.channels();

    std::optional<sound_file_writer> writer;
    std::optional<live::recorder> recorder;
    if (!settings_.out.empty()) {
        const result<int> format = output_format(settings_.out, settings_.format, channels, settings_.sample_rate);
        if (!format) return fail(format.error(), exit_bad_input);
        result<sound_file_writer> w = sound_file_writer::create(settings_.out, *format, channels, settings_.sample_rate);
        if (!w) return fail(w.error(), exit_failed);
        writer.emplace(std::move(*w));
        recorder.emplace(channels, static_cast<std::size_t>(record_queue_seconds * settings_.sample_rate),
                         [&writer](std::span<const float> frames) {
                             const result<bool> ok = writer->write(frames);
                             return ok ? std::string() : ok.error();
                         });
    }

    player audio(e, recorder ? &*recorder : nullptr, driver.period());
    audio.set_rate(driver.sample_rate());
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    std::signal(SIGPIPE, SIG_IGN);
    if (std::string error = driver.start(audio, channels); !error.empty()) {
        driver.stop();
        return fail(error, exit_failed);
    }

    enum class ending { finished, interrupted, server_gone, rate_changed };
    ending why = ending::finished;
    float peak = 0.0f;
    auto last_status = std::chrono::steady_clock::now();
    const double rate = settings_.sample_rate;
    for (;;) {
        if (stop_signal) {
            why = ending::interrupted;
            break;
        }
        if (audio.gone_.load()) {
            why = ending::server_gone;
            break;
        }
        if (audio.new_rate_.load() != 0) {
            why = ending::rate_changed;
            break;
        }
        if (audio.over_.load(std::memory_order_acquire)) break;
        if (const std::uint32_t period = audio.new_period_.exchange(0); period != 0)
            console_.line("edor: the server's period is now " + std::to_string(period) + " frames, from sample " +
                          std::to_string(audio.restarted_at_));
        std::this_thread::sleep_for(poll_every);
        e.free_deleted();  // instances the score deleted: freed here, not on the audio thread
        if (const auto now = std::chrono::steady_clock::now(); now - last_status >= status_every) {
            last_status = now;
            const float recent = audio.peak_.exchange(0.0f);
            peak = std::max(peak, recent);
            console_.status(live::status_line({static_cast<double>(audio.played_.load()) / rate, recent,
                                               driver.xruns(), driver.dsp_load()}));
        }
    }
    driver.stop();
    printer.stop();
    console_.finish();
    peak = std::max(peak, audio.peak_.load());
    const double seconds = static_cast<double>(audio.played_.load()) / rate;

    std::string recorded;
    int status = exit_ok;
    if (recorder) {
        if (std::string error = recorder->finish(); !error.empty()) {
            console_.line(error);
            status = exit_failed;
        } else if (const result<write_report> w = writer->commit(); !w) {
            console_.line(w.error());
            status = exit_failed;
        } else {
            recorded = ", recorded in " + settings_.out.string();
        }
    }
    switch (why) {
        case ending::finished:
            if (!e.error().empty()) {
                console_.line(e.error());
                status = exit_failed;
            }
            break;
        case ending::interrupted:
            console_.line("edor: interrupted after " + fixed(seconds, 2) + " s" + recorded);
            status = exit_interrupted;
            break;
        case ending::server_gone:
            console_.line("edor: the JACK server went away after " + fixed(seconds, 2) + " s" + recorded);
            status = exit_failed;
            break;
        case ending::rate_changed:
            console_.line("edor: the server's sample rate changed to " + std::to_string(audio.new_rate_.load()) +
                          " Hz; a score's samples are placed at one rate, so play stops" + recorded);
            status = exit_failed;
            break;
    }
    if (const std::int64_t held = audio.held_back_.load(); held > 0)
        console_.line("edor: the recording fell behind: " + std::to_string(held) +
                      " periods were played as silence while it caught up");
    if (const std::int64_t late = audio.late_.load(); late > 0)
        console_.line("edor: sounds were read too late: " + std::to_string(late) +
                      " periods were played as silence while they came");
    if (!settings_.quiet) {
        const std::string level =
            peak > 0.0f ? fixed(20.0 * std::log10(static_cast<double>(peak)), 1) + " dBFS" : "-inf dBFS";
        const std::int64_t fogs = e.fogs().started;
        const std::int64_t xruns = driver.xruns();
        console_.line("edor: played " + fixed(seconds, 2) + " s, " + std::to_string(channels) +
                      (channels == 1 ? " channel" : " channels") + ", peak " + fixed(peak, 3) + " (" + level + "), " +
                      std::to_string(fogs) + (fogs == 1 ? " fog" : " fogs") + " started, " + std::to_string(xruns) +
                      (xruns == 1 ? " xrun" : " xruns") + recorded);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        console_.line(std::string("edor: standard output: cannot write: ") + std::strerror(errno));
        status = exit_failed;
    }
    return status;
}

}  // namespace

int play_on(live::audio_driver& driver, const score& s, const render_settings& settings, const play_settings& how) {
    session_player p(s, settings, how);
    return p.run(driver);
}

int play(const score& s, const render_settings& settings, const play_settings& how) {
    live::driver_options o;
    o.client_name = how.client_name;
    o.connect = !how.connect ? live::connect_mode::none
                : how.connect_pattern.empty() ? live::connect_mode::physical
                                              : live::connect_mode::pattern;
    o.connect_pattern = how.connect_pattern;
    o.freewheel = how.freewheel;
    live::opened d = live::open_jack(o);
    if (!d.driver) {
        std::fprintf(stderr, "%s\n", d.error.c_str());
        return exit_failed;
    }
    return play_on(*d.driver, s, settings, how);
}

}  // namespace cli
