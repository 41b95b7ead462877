#include "cli/play.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "cli/file_loader.h"
#include "cli/live_run.h"
#include "cli/soundfile.h"
#include "cli/terminal.h"
#include "live/driver.h"
#include "live/recorder.h"
#include "live/reports.h"
#include "live/status.h"
#include "live/timing.h"
#include "object/class.h"
#include "session/engine.h"
#include "session/plan.h"

namespace cli {

namespace {

using namespace std::chrono_literals;

constexpr auto status_every = 100ms;

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// The audio side: the engine stepped in the server's process callback.
class player final : public interleaved_player {
public:
    player(engine& e, live::recorder* rec, std::uint32_t period, std::uint32_t rate)
        : interleaved_player(e.channels(), period, rate, rec), engine_(e) {}

    // The server stops its cycles around this call: the engine restarts its
    // DSP at the new vector size, as a host does.
    void period_changed(std::uint32_t frames) override {
        if (!size_for(frames)) return;
        if (!engine_.restart_dsp(static_cast<int>(frames))) return;
        restarted_at_ = engine_.samples();
        new_period_.store(frames);
    }

    std::atomic<std::int64_t> late_{0};       // periods of silence while a sound was read
    std::atomic<std::uint32_t> new_period_{0};
    std::int64_t restarted_at_ = 0;

private:
    std::size_t step(std::span<float> interleaved, std::uint32_t frames) noexcept override {
        const std::size_t done = engine_.process(interleaved, frames);
        if (engine_.waiting_for_sound()) late_.fetch_add(1, std::memory_order_relaxed);
        return done;
    }
    bool ended() const noexcept override { return engine_.finished(); }

    engine& engine_;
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
    live_console console_;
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

    take::opened recording = take::open(settings_.out, settings_.format, channels, settings_.sample_rate);
    if (!recording.error.empty()) return fail(recording.error, recording.status);

    player audio(e, recording.value ? &recording.value->recorder() : nullptr, driver.period(), driver.sample_rate());
    catch_stop_signals();
    std::unique_ptr<live::cycle_timing> timing;
    if (how_.timing || !how_.timing_log.empty()) {
        timing = std::make_unique<live::cycle_timing>(how_.timing_log.empty() ? 0 : std::size_t{1} << 20);
        driver.time_cycles(timing.get());
    }
    if (std::string error = driver.start(audio, channels); !error.empty()) {
        driver.stop();
        return fail(error, exit_failed);
    }

    float peak = 0.0f;
    auto last_status = std::chrono::steady_clock::now();
    const double rate = settings_.sample_rate;
    const ending why = wait_for_end(audio.flags, [&] {
        if (const std::uint32_t period = audio.new_period_.exchange(0); period != 0)
            console_.line("edor: the server's period is now " + std::to_string(period) + " frames, from sample " +
                          std::to_string(audio.restarted_at_));
        e.free_deleted();  // instances the score deleted: freed here, not on the audio thread
        if (const auto now = std::chrono::steady_clock::now(); now - last_status >= status_every) {
            last_status = now;
            const float recent = audio.flags.peak.exchange(0.0f);
            peak = std::max(peak, recent);
            console_.status(live::status_line({static_cast<double>(audio.flags.played.load()) / rate, recent,
                                               driver.xruns(), driver.dsp_load()}));
        }
    });
    driver.stop();
    printer.stop();
    console_.finish();
    if (timing && how_.timing)
        for (const std::string& l : timing->summary()) console_.line(l);
    if (timing && !how_.timing_log.empty())
        if (const std::string error = timing->write_log(how_.timing_log); !error.empty()) console_.line(error);
    peak = std::max(peak, audio.flags.peak.load());
    const double seconds = static_cast<double>(audio.flags.played.load()) / rate;

    int status = exit_ok;
    const std::string recorded = finish_take(console_, recording.value.get(), settings_.out, status);
    if (why == ending::over && !e.error().empty()) {
        console_.line(e.error());
        status = exit_failed;
    }
    say_how_it_ended(console_, why, seconds, audio.flags, "a score's samples are placed at one rate, so play stops",
                     recorded, status);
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
    live::opened d = live::open_jack(jack_options(how));
    if (!d.driver) {
        std::fprintf(stderr, "%s\n", d.error.c_str());
        return exit_failed;
    }
    return play_on(*d.driver, s, settings, how);
}

}  // namespace cli
