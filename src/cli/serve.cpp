#include "cli/serve.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/check.h"
#include "cli/file_loader.h"
#include "cli/session_names.h"
#include "cli/soundfile.h"
#include "live/driver.h"
#include "live/recorder.h"
#include "osc/clock.h"
#include "osc/net/udp.h"
#include "osc/session.h"

namespace cli {

namespace {

using namespace std::chrono_literals;

volatile std::sig_atomic_t stop_signal = 0;
void on_stop_signal(int) { stop_signal = 1; }

constexpr double record_queue_seconds = 4.0;  // as play
constexpr auto poll_every = 20ms;
// The two clocks drift apart: the offset between them is measured again.
constexpr auto measure_every = 1s;

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The audio side: the session stepped in the server's process callback, its
// timetags on the driver's clock.
class server_player final : public live::audio_callback {
public:
    server_player(osc::served_session& s, live::audio_driver& driver, const osc::clock_offset& clock,
                  live::recorder* rec)
        : session_(s), driver_(driver), clock_(clock), recorder_(rec),
          channels_(static_cast<std::size_t>(s.channels())) {
        size_for(driver.period());
    }

    void process(std::span<float* const> outputs, std::uint32_t frames) noexcept override {
        std::size_t done = 0;
        // After /edor/quit the session stands still, so that the record's end
        // is the recording's.
        if (!over_.load(std::memory_order_relaxed) && frames <= capacity_) {
            if (recorder_ && recorder_->room() < frames) {
                held_back_.fetch_add(1, std::memory_order_relaxed);
            } else {
                const osc::driver_figures figures{driver_.xruns(), driver_.dsp_load(), frames};
                const std::uint64_t timetag = clock_.timetag_of(driver_.period_start_us());
                done = session_.process(std::span<float>(interleaved_).first(frames * channels_), frames, timetag,
                                        figures);
                if (recorder_ && done > 0) recorder_->push(std::span<const float>(interleaved_).first(done * channels_));
                played_.fetch_add(static_cast<std::int64_t>(done), std::memory_order_relaxed);
                if (session_.server().quit_asked()) over_.store(true, std::memory_order_release);
            }
        }
        for (std::size_t c = 0; c < outputs.size(); ++c) {
            float* out = outputs[c];
            for (std::size_t i = 0; i < done; ++i) out[i] = interleaved_[i * channels_ + c];
            std::fill(out + done, out + frames, 0.0f);
        }
    }

    void period_changed(std::uint32_t frames) override {
        if (frames == period_) return;
        size_for(frames);
        session_.engine().restart_dsp(static_cast<int>(frames));
    }
    void rate_changed(std::uint32_t rate) override {
        if (rate != rate_ && rate_ != 0) new_rate_.store(rate);
        rate_ = rate;
    }
    void server_gone() noexcept override { gone_.store(true); }

    std::atomic<bool> over_{false};
    std::atomic<bool> gone_{false};
    std::atomic<std::int64_t> played_{0};
    std::atomic<std::int64_t> held_back_{0};
    std::atomic<std::uint32_t> new_rate_{0};

private:
    void size_for(std::uint32_t period) {
        period_ = period;
        capacity_ = std::max<std::size_t>(capacity_, period);
        interleaved_.resize(capacity_ * std::max<std::size_t>(channels_, 1));
    }

    osc::served_session& session_;
    live::audio_driver& driver_;
    const osc::clock_offset& clock_;
    live::recorder* recorder_;
    std::size_t channels_;
    std::uint32_t period_ = 0;
    std::uint32_t rate_ = 0;
    std::size_t capacity_ = 0;
    std::vector<float> interleaved_;
};

result<parsed_score> read_setup(const std::filesystem::path& file) {
    if (file.empty()) return parse_score("", "serve");
    const result<std::string> text = read_score_text(file);
    if (!text) return failure{text.error()};
    return parse_score(*text, file);
}

}  // namespace

int serve_on(live::audio_driver& driver, const serve_options& serving, const render_settings& settings) {
    const result<parsed_score> setup = read_setup(serving.setup);
    if (!setup) return say(setup.error()), exit_bad_input;
    if (!setup->errors.empty()) {
        for (const std::string& e : score_errors(*setup, settings)) say(e);
        return exit_bad_input;
    }
    const int rate = static_cast<int>(driver.sample_rate());
    osc::serve_settings ss;
    ss.sample_rate = rate;
    ss.vector_size = static_cast<int>(driver.period());
    ss.sounds = serving.sounds;
    ss.outputs = serving.outputs;
    ss.record = serving.record_score;
    ss.real_time = true;
    file_loader loader;
    osc::served_session::started st = osc::served_session::start(setup->value, ss, loader);
    if (!st.value) {
        for (const std::string& e : st.errors) say(e);
        return exit_bad_input;
    }
    osc::served_session& session = *st.value;
    const int channels = session.channels();

    std::optional<sound_file_writer> writer;
    std::optional<live::recorder> recorder;
    if (!settings.out.empty()) {
        const result<int> format = output_format(settings.out, settings.format, channels, rate);
        if (!format) return say(format.error()), exit_bad_input;
        result<sound_file_writer> w = sound_file_writer::create(settings.out, *format, channels, rate);
        if (!w) return say(w.error()), exit_failed;
        writer.emplace(std::move(*w));
        recorder.emplace(channels, static_cast<std::size_t>(record_queue_seconds * rate),
                         [&writer](std::span<const float> frames) {
                             const result<bool> ok = writer->write(frames);
                             return ok ? std::string() : ok.error();
                         });
    }

    osc::clock_offset clock;
    const auto driver_us = [&driver] { return driver.now_us(); };
    clock.measure(driver_us);
    if (driver.now_us() == 0) say("edor: the audio driver has no clock: timetags are read against the system clock");

    auto endpoint = osc::udp_endpoint::open(serving.bind_address, serving.port, session.server());
    if (!endpoint) return say(endpoint.error()), exit_failed;

    server_player audio(session, driver, clock, recorder ? &*recorder : nullptr);
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    std::signal(SIGPIPE, SIG_IGN);
    if (std::string error = driver.start(audio, channels); !error.empty()) {
        driver.stop();
        return say(error), exit_failed;
    }
    if (!settings.quiet)
        say("edor: serving OSC on " + serving.bind_address + ":" + std::to_string((*endpoint)->port()) + " at " +
            std::to_string(rate) + " Hz, " + std::to_string(driver.period()) + " frames a period, as JACK client " +
            driver.name());

    enum class ending { quit, interrupted, server_gone, rate_changed };
    ending why = ending::quit;
    auto measured = std::chrono::steady_clock::now();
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
        std::this_thread::sleep_for(poll_every);
        if (const auto now = std::chrono::steady_clock::now(); now - measured >= measure_every) {
            measured = now;
            clock.measure(driver_us);
        }
    }
    driver.stop();
    endpoint->reset();
    session.finish();
    const double seconds = static_cast<double>(audio.played_.load()) / rate;

    std::string recorded;
    int status = exit_ok;
    if (recorder) {
        if (std::string error = recorder->finish(); !error.empty()) {
            say(error);
            status = exit_failed;
        } else if (const result<write_report> w = writer->commit(); !w) {
            say(w.error());
            status = exit_failed;
        } else {
            recorded = ", recorded in " + settings.out.string();
        }
    }
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.2f", seconds);
    switch (why) {
        case ending::quit:
            if (!settings.quiet) say("edor: served " + std::string(secs) + " s until /edor/quit" + recorded);
            break;
        case ending::interrupted:
            say("edor: interrupted after " + std::string(secs) + " s" + recorded);
            status = exit_interrupted;
            break;
        case ending::server_gone:
            say("edor: the JACK server went away after " + std::string(secs) + " s" + recorded);
            status = exit_failed;
            break;
        case ending::rate_changed:
            say("edor: the server's sample rate changed to " + std::to_string(audio.new_rate_.load()) +
                " Hz; the session's samples are placed at one rate, so serve stops" + recorded);
            status = exit_failed;
            break;
    }
    if (const std::int64_t held = audio.held_back_.load(); held > 0)
        say("edor: the recording fell behind: " + std::to_string(held) +
            " periods were played as silence while it caught up");
    return status;
}

int serve(const serve_options& serving, const render_settings& settings, const play_settings& how) {
    if (std::error_code ec; !std::filesystem::is_directory(serving.sounds, ec))
        return say("edor: --sounds " + serving.sounds.string() + ": no such folder"), exit_bad_input;
    live::driver_options o;
    o.client_name = how.client_name;
    o.connect = !how.connect ? live::connect_mode::none
                : how.connect_pattern.empty() ? live::connect_mode::physical
                                              : live::connect_mode::pattern;
    o.connect_pattern = how.connect_pattern;
    o.freewheel = how.freewheel;
    live::opened d = live::open_jack(o);
    if (!d.driver) return say(d.error), exit_failed;
    return serve_on(*d.driver, serving, settings);
}

}  // namespace cli
