/*
 * Runs an OSC session in real time: messages come in over UDP, the driver's callback steps the
 * session, and the calling thread loops over housekeeping until something ends it. The setup
 * score, session, recording, clock offset, endpoint and MIDI input are made in that order before
 * the audio starts, since the callback uses them from its first period. The two sides share the
 * player's atomic flags and the session's counters. At the end the driver stops first, then the
 * endpoint closes and the session finishes, so that the totals reported afterwards no longer
 * change.
 */
#include "cli/serve.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/check.h"
#include "cli/file_loader.h"
#include "cli/live_run.h"
#include "cli/session_names.h"
#include "cli/soundfile.h"
#include "cli/terminal.h"
#include "live/driver.h"
#include "object/class.h"
#include "live/recorder.h"
#include "cli/midi_input.h"
#include "cli/midi_live.h"
#include "midi/patch.h"
#include "live/status.h"
#include "osc/clock.h"
#include "osc/net/udp.h"
#include "osc/session.h"

namespace cli {

namespace {

using namespace std::chrono_literals;

// The two clocks drift apart: the offset between them is measured again.
constexpr auto measure_every = 1s;
// How often the status line is redrawn; the peak it shows covers the time since the previous one.
constexpr auto status_every = 100ms;

// For failures in serve, where no live_console exists yet.
void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The audio side: the session stepped in the server's process callback, its
// timetags on the driver's clock. After /edor/quit the session stands still,
// so that the record's end is the recording's.
class server_player final : public interleaved_player {
public:
    // Keeps references to the session, driver and clock, and plain pointers to the recorder and
    // MIDI input. Either pointer may be null, for no recording or no MIDI; whatever is passed must
    // stay alive until the driver has stopped.
    server_player(osc::served_session& s, live::audio_driver& driver, const osc::clock_offset& clock,
                  live::recorder* rec, midi_live* midi, int vs)
        : interleaved_player(s.channels(), driver.period(), driver.sample_rate(), rec),
          session_(s), driver_(driver), clock_(clock), midi_(midi), vs_(vs) {}

    // Hands the bytes over with their frame in the period; step gives them their place in the
    // session.
    void midi_event(std::uint32_t frame, std::span<const std::uint8_t> bytes) noexcept override {
        if (midi_) midi_->take(frame, bytes);
    }

private:
    std::size_t step(std::span<float> interleaved, std::uint32_t frames) noexcept override {
        // As in play: on its frame, a vector later where the period holds no whole vectors.
        if (midi_) {
            // With vectors of 64 a period of 256 leaves no remainder and events keep their frame.
            // A period of 100 leaves 36, so they are placed 64 samples later, because part of the
            // period may have been computed already.
            session::engine& e = session_.engine();
            midi_->place(e, e.samples() + (frames % static_cast<std::uint32_t>(vs_) ? vs_ : 0));
        }
        const osc::driver_figures figures{driver_.xruns(), driver_.dsp_load(), frames};
        // Converts the start of this period on the driver's clock, so messages with a timetag are
        // placed against the moment the sound belongs to and not against the time the callback
        // happened to run.
        const std::uint64_t timetag = clock_.timetag_of(driver_.period_start_us());
        return session_.process(interleaved, frames, timetag, figures);
    }
    // True after /edor/quit and also when the engine has finished by itself; serve_on tells the
    // two apart by the engine's error text.
    bool ended() const noexcept override {
        return session_.server().quit_asked() || session_.engine().finished();
    }

    osc::served_session& session_;
    live::audio_driver& driver_;
    const osc::clock_offset& clock_;
    midi_live* midi_;
    int vs_;
};

// Fails just when the text cannot be read. Mistakes in the statements come back inside the parsed
// score, and the caller must look at its errors as well. Without a file an empty text goes through
// the same parser.
result<parsed_score> read_setup(const std::filesystem::path& file) {
    if (file.empty()) return parse_score("", "serve");
    const result<std::string> text = read_score_text(file);
    if (!text) return failure{text.error()};
    return parse_score(*text, file);
}

}  // namespace

// Blocks until the session ends. Returns before the driver starts leave clean-up to destructors,
// which run in reverse order: the endpoint goes before the session whose server it feeds.
int serve_on(live::audio_driver& driver, const serve_options& serving, const render_settings& settings, bool midi) {
    live_console console(!settings.quiet && stderr_is_terminal());
    result<parsed_score> setup = read_setup(serving.setup);
    if (!setup) return console.line(setup.error()), exit_bad_input;
    add_midi(*setup, {});
    if (!setup->errors.empty()) {
        for (const std::string& e : score_errors(*setup, settings)) console.line(e);
        return exit_bad_input;
    }
    const midi::patch_reading patch = midi::read_patch(setup->value);
    // Changes the setup score, so it has to come before the session is started from it.
    if (midi) connect_driven_signals(setup->value, patch.value);
    const int rate = static_cast<int>(driver.sample_rate());
    osc::serve_settings ss;
    ss.sample_rate = rate;
    ss.vector_size = settings.vector_size;
    ss.sounds = serving.sounds;
    ss.outputs = serving.outputs;
    ss.record = serving.record_score;
    ss.real_time = true;
    file_loader loader;
    osc::served_session::started st = osc::served_session::start(setup->value, ss, loader);
    if (!st.value) {
        for (const std::string& e : st.errors) console.line(e);
        return exit_bad_input;
    }
    osc::served_session& session = *st.value;
    const int channels = session.channels();
    // What a render prints, the object's lines and why a message failed, on
    // serve's own terminal; --quiet hides the banner as it does there.
    bool banner_due = settings.quiet;
    session.server().log_to([&console, banner_due](std::string_view line) mutable {
        const bool banner = std::exchange(banner_due, false) && line.starts_with(std::string(s_vuri_name) + " version ");
        if (!banner) console.line(line);
    });

    // Opened before the port is bound, so an output that cannot be written ends the command before
    // a client can connect. Without an output there is neither an error nor a take.
    take::opened recording = take::open(settings.out, settings.format, channels, rate);
    if (!recording.error.empty()) return console.line(recording.error), recording.status;

    osc::clock_offset clock;
    const auto driver_us = [&driver] { return driver.now_us(); };
    // A first measurement before the audio starts; without it the first periods would have no
    // offset to turn into timetags.
    clock.measure(driver_us);
    if (driver.now_us() == 0) console.line("edor: the audio driver has no clock: timetags are read against the system clock");

    auto endpoint = osc::udp_endpoint::open(serving.bind_address, serving.port, session.server());
    if (!endpoint) return console.line(endpoint.error()), exit_failed;

    std::unique_ptr<midi_live> midi_in;
    if (midi) {
        midi_in = std::make_unique<midi_live>(patch.value, rate, nullptr);
        // What MIDI played joins the session record as the engine applies it.
        if (session.record()) {
            midi_in->record_on_effect();
            session.server().also_placing(midi_in.get());
        }
    }
    server_player audio(session, driver, clock, recording.value ? &recording.value->recorder() : nullptr,
                        midi_in.get(), settings.vector_size);
    // Installed before the driver starts, so a Ctrl-C during the start already leads to the
    // orderly end below.
    catch_stop_signals();
    if (std::string error = driver.start(audio, channels); !error.empty()) {
        // Called after a failed start too, while the player handed to the driver still exists.
        driver.stop();
        return console.line(error), exit_failed;
    }
    // Prints the endpoint's own port, because --port 0 lets the system choose one.
    if (!settings.quiet)
        console.line("edor: serving OSC on " + serving.bind_address + ":" + std::to_string((*endpoint)->port()) + " at " +
            std::to_string(rate) + " Hz, " + std::to_string(driver.period()) + " frames a period in vectors of " +
            std::to_string(settings.vector_size) + ", as JACK client " + driver.name());

    auto measured = std::chrono::steady_clock::now();
    const osc::record_writer* record = session.record();
    bool record_loss_said = false;
    auto last_status = std::chrono::steady_clock::now();
    const ending why = wait_for_end(audio.flags, [&] {
        say_new_period(console, audio.flags);
        if (midi_in) midi_in->service();
        // Clocks that differ by 100 parts per million move 100 microseconds apart each second, so
        // measuring every second keeps the error about that small.
        if (const auto now = std::chrono::steady_clock::now(); now - measured >= measure_every) {
            measured = now;
            clock.measure(driver_us);
        }
        if (const auto now = std::chrono::steady_clock::now(); now - last_status >= status_every) {
            last_status = now;
            // The exchange reads the peak and resets it in one step; with a separate load and
            // store, a peak set by the callback in between would be lost.
            const osc::server_counts& c = session.server().counts();
            console.status(live::status_line({static_cast<double>(audio.flags.played.load()) / rate,
                                              audio.flags.peak.exchange(0.0f), driver.xruns(), driver.dsp_load()}) +
                           "   applied " + std::to_string(c.applied.load()) + "   failed " +
                           std::to_string(c.failed.load()));
        }
        // Said once, at the first loss, since the count may grow on every pass. The total follows
        // after the end.
        if (record && !record_loss_said && record->lost() > 0) {
            record_loss_said = true;
            console.line("edor: " + serving.record_score.string() + ": cannot write the session record: " + record->error() +
                "; serving goes on, and /edor/status counts the lines lost");
        }
    });
    // The order matters: once the driver has stopped no callback steps the session or feeds the
    // recorder, and once the endpoint is gone no message arrives. The session can then finish its
    // record undisturbed.
    driver.stop();
    endpoint->reset();
    session.finish();
    console.finish();
    const double seconds = static_cast<double>(audio.flags.played.load()) / rate;

    int status = exit_ok;
    const std::string recorded = finish_take(console, recording.value.get(), settings.out, status);
    // An ending of "over" covers both a quit and an engine that stopped on an error; the error
    // text decides which line is printed and whether the command fails.
    if (const std::string& error = session.engine().error(); why == ending::over && !error.empty()) {
        console.line(error + recorded);
        status = exit_failed;
    } else if (why == ending::over && !settings.quiet) {
        console.line("edor: served " + seconds_text(seconds) + " s until /edor/quit" + recorded);
    }
    say_how_it_ended(console, why, seconds, audio.flags, "the session's samples are placed at one rate, so serve stops",
                     recorded, status);
    // Read after the session has finished, so lines lost at the very end count too. A loss makes
    // the status 1 even when the session was ended by Ctrl-C.
    if (const std::int64_t lost = record ? record->lost() : 0; lost > 0) {
        console.line("edor: " + serving.record_score.string() + ": " + std::to_string(lost) +
            (lost == 1 ? " line" : " lines") + " of the session record could not be written (" + record->error() +
            "): it does not play back the session");
        status = exit_failed;
    }
    if (midi_in)
        for (const std::string& lost : midi_in->losses()) console.line(lost);
    // Statements missing from the record matter just when a record was asked for; without one the
    // count is ignored.
    if (const std::int64_t lost = midi_in ? midi_in->unrecorded() : 0; lost > 0 && record) {
        console.line("edor: " + serving.record_score.string() + ": " + std::to_string(lost) +
                     " statements MIDI played are not in the session record (it fell behind): it does not play "
                     "back the session");
        status = exit_failed;
    }
    return status;
}

// The sounds folder is checked before JACK is contacted. With an error code is_directory returns
// false for an unreadable path instead of throwing, so that case gets the same message.
int serve(const serve_options& serving, const render_settings& settings, const play_settings& how) {
    if (std::error_code ec; !std::filesystem::is_directory(serving.sounds, ec))
        return say("edor: --sounds " + serving.sounds.string() + ": no such folder"), exit_bad_input;
    live::opened d = live::open_jack(jack_options(how));
    if (!d.driver) return say(d.error), exit_failed;
    return serve_on(*d.driver, serving, settings, how.midi);
}

}  // namespace cli
