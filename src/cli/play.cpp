/*
 * Plays a score live: an audio driver's callback steps the engine while the calling thread prints,
 * services MIDI and waits for the end. The score is first turned into a plan at the driver's
 * sample rate, and the engine is started from that plan. Then the recording, the session record
 * and the MIDI side are set up, and only then does the driver start. The two sides meet in the
 * player object, whose atomic flags and counters the callback updates and the waiting loop reads.
 * Once the driver has stopped, the files are closed and the closing report and exit status are
 * made.
 */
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
#include "cli/midi_live.h"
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
#include "midi/mapping.h"
#include "midi/patch.h"
#include "midi/smf.h"

namespace cli {

namespace {

using namespace std::chrono_literals;

// Also the span each status peak covers, since showing one resets it.
constexpr auto status_every = 100ms;

// The audio side: the engine stepped in the server's process callback.
class player final : public interleaved_player {
public:
    // rec and midi may be null: no recording, no live MIDI. The engine is held by reference and
    // must outlive the player.
    player(engine& e, live::recorder* rec, std::uint32_t period, std::uint32_t rate, midi_live* midi, int vs)
        : interleaved_player(e.channels(), period, rate, rec), engine_(e), midi_(midi), vs_(vs) {}

    std::atomic<std::int64_t> late_{0};  // periods of silence while a sound was read

    void midi_event(std::uint32_t frame, std::span<const std::uint8_t> bytes) noexcept override {
        if (midi_) midi_->take(frame, bytes);
    }

private:
    // Placing comes before process(), so that events are queued for the samples about to be
    // computed. With vectors of 64, a period of 256 frames leaves no remainder and adds 0; a
    // period of 100 leaves 36, so events go 64 samples later.
    std::size_t step(std::span<float> interleaved, std::uint32_t frames) noexcept override {
        // An event lands on its frame of the period; where the period does
        // not hold whole vectors, part of a vector is computed ahead, and
        // events land one vector later.
        if (midi_) midi_->place(engine_, engine_.samples() + (frames % static_cast<std::uint32_t>(vs_) ? vs_ : 0));
        const std::size_t done = engine_.process(interleaved, frames);
        // Relaxed is enough: this is a bare count that publishes no other data, and run() reads it
        // after stopping the driver.
        if (engine_.waiting_for_sound()) late_.fetch_add(1, std::memory_order_relaxed);
        return done;
    }
    bool ended() const noexcept override { return engine_.finished(); }

    engine& engine_;
    midi_live* midi_;
    int vs_;
};

// Holds the score and play settings by reference, so both must outlive it. The render settings are
// a copy because run() changes them.
class session_player {
public:
    session_player(const score& s, const render_settings& settings, const play_settings& how)
        : score_(s), settings_(settings), how_(how), console_(!settings.quiet && stderr_is_terminal()) {}

    int run(live::audio_driver& driver);

private:
    // Finishes the console's status display before writing the message, and hands the status back
    // so that a caller can return in one statement.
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

// Outlet values go out through out() with their time, as in "250 name 3"; every other kind of
// report is written as a plain console line.
void session_player::print(const live::report& r) {
    if (r.what == live::report::kind::value)
        console_.out(shortest(r.time_ms) + " " + std::string(r.line()) + " " + std::to_string(r.value) + "\n");
    else
        console_.line(r.line());
}

int session_player::run(live::audio_driver& driver) {
    // Must come before make_plan(): the plan holds positions in samples, so half a second is 24000
    // at 48 kHz but 22050 at 44.1 kHz.
    settings_.sample_rate = static_cast<int>(driver.sample_rate());
    settings_.load_on_thread = true;
    settings_.real_time = true;
    settings_.until_end = settings_.until_end || how_.midi;  // notes may come at any time
    const midi::patch_reading patch = midi::read_patch(score_);
    // MIDI connections are made on a copy, leaving the caller's score as it was. The lines
    // returned in driven are written to the session record further down.
    score played = score_;
    std::vector<std::string> driven;
    if (how_.midi) driven = connect_driven_signals(played, patch.value);
    file_loader probing;
    planning p = make_plan(played, settings_, probing);
    // Checked with one channel, because the real channel count is known only after the engine has
    // started. A bad output format thus stops the run along with the other input errors.
    if (p.errors.empty() && !settings_.out.empty())
        if (const result<int> f = output_format(settings_.out, settings_.format, 1, settings_.sample_rate); !f)
            p.errors.push_back(f.error());
    if (!p.errors.empty()) {
        for (const std::string& e : p.errors) console_.line(e);
        return exit_bad_input;
    }

    // Declared before the engine, and so destroyed after it: the engine's callbacks hold a
    // reference to this printer.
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
        // The exchange clears the flag on the first line posted, whatever it says, so at most that
        // one line is dropped. The name is tested before substr(), which keeps its offset within
        // the line.
        const bool banner = std::exchange(banner_due, false) && line.starts_with(s_vuri_name) &&
                            line.substr(std::string_view(s_vuri_name).size()).starts_with(" version ");
        if (banner) return;
        printer.push(live::line_report(live::report::kind::post, context, line));
    };
    // Worded on this thread, by drain_notes().
    callbacks.note = [this](std::string_view note) { console_.line("edor: " + std::string(note)); };

    engine_start st = engine::start(score_.file, std::move(p.plan), settings_, loader_, std::move(callbacks));
    if (!st.value) {
        for (const std::string& e : st.errors) console_.line(e);
        return st.bad_input ? exit_bad_input : exit_failed;
    }
    engine& e = *st.value;
    const int channels = e.channels();

    // Opened after the engine has started, since the channel count comes from it.
    take::opened recording = take::open(settings_.out, settings_.format, channels, settings_.sample_rate);
    if (!recording.error.empty()) return fail(recording.error, recording.status);

    // MIDI: the patch, and the record of what it made.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> record(nullptr, std::fclose);
    if (!how_.record_score.empty()) {
        // Read before the record is opened, because mode "w" empties an existing file: an
        // unreadable score leaves an old record untouched.
        const result<std::string> text = read_score_text(score_.file);
        if (!text) return fail(text.error(), exit_bad_input);
        record.reset(std::fopen(how_.record_score.c_str(), "w"));
        if (!record)
            return fail(how_.record_score.string() + ": cannot write the session record: " + std::strerror(errno),
                        exit_failed);
        std::fputs(text->c_str(), record.get());
        // Without this newline, the first line added would run into a score's unterminated last
        // line.
        if (!text->empty() && text->back() != '\n') std::fputc('\n', record.get());
        if (!settings_.midi.empty()) {
            // The file's statements are the score's too: the record holds them.
            const result<midi::midi_file> file = midi::read_midi_file(settings_.midi);
            if (!file) return fail(file.error(), exit_bad_input);
            std::fputs("# what the MIDI file played\n", record.get());
            for (const statement& m : midi::map_file(patch.value, *file))
                std::fprintf(record.get(), "%s\n", midi::score_line(m).c_str());
        }
        for (const std::string& line : driven) std::fprintf(record.get(), "%s\n", line.c_str());
        std::fputs("# what MIDI played\n", record.get());
    }
    std::unique_ptr<midi_live> midi;
    // midi_live gets the bare file pointer, so the record has to stay open until finish() has been
    // called.
    if (how_.midi) midi = std::make_unique<midi_live>(patch.value, settings_.sample_rate, record.get());

    player audio(e, recording.value ? &recording.value->recorder() : nullptr, driver.period(), driver.sample_rate(),
                 midi.get(), settings_.vector_size);
    catch_stop_signals();
    std::unique_ptr<live::cycle_timing> timing;
    if (how_.timing || !how_.timing_log.empty()) {
        // The size is 1048576 when a log is asked for, and 0 when only the summary is.
        timing = std::make_unique<live::cycle_timing>(how_.timing_log.empty() ? 0 : std::size_t{1} << 20);
        driver.time_cycles(timing.get());
    }
    // From here the callback may run at any moment, so everything it uses is already built. A
    // failed start is still followed by stop() before the locals go away.
    if (std::string error = driver.start(audio, channels); !error.empty()) {
        driver.stop();
        return fail(error, exit_failed);
    }

    float peak = 0.0f;
    auto last_status = std::chrono::steady_clock::now();
    const double rate = settings_.sample_rate;
    // The lambda does the work kept off the audio callback: printing, freeing deleted instances
    // and draining notes.
    const ending why = wait_for_end(audio.flags, [&] {
        say_new_period(console_, audio.flags);
        e.free_deleted();  // instances the score deleted: freed here, not on the audio thread
        e.drain_notes();
        if (midi) midi->service();
        if (const auto now = std::chrono::steady_clock::now(); now - last_status >= status_every) {
            last_status = now;
            // Reading and zeroing in one step loses no peak set in between. After readings of 0.4
            // and 0.2, the status shows 0.2 while peak stays at 0.4.
            const float recent = audio.flags.peak.exchange(0.0f);
            peak = std::max(peak, recent);
            console_.status(live::status_line({static_cast<double>(audio.flags.played.load()) / rate, recent,
                                               driver.xruns(), driver.dsp_load()}));
        }
    });
    // The driver stops first, so that no further period adds notes or reports while the rest are
    // collected.
    driver.stop();
    e.drain_notes();
    printer.stop();
    console_.finish();
    if (timing && how_.timing)
        for (const std::string& l : timing->summary()) console_.line(l);
    if (timing && !how_.timing_log.empty())
        if (const std::string error = timing->write_log(how_.timing_log); !error.empty()) console_.line(error);
    // Picks up what was played after the last status update, which the loop never read.
    peak = std::max(peak, audio.flags.peak.load());
    const double seconds = static_cast<double>(audio.flags.played.load()) / rate;
    if (midi) {
        midi->finish(audio.flags.played.load());
        for (const std::string& lost : midi->losses()) console_.line(lost);
    }
    // Released and closed by hand because the smart pointer would discard fclose()'s result, and
    // buffered text may fail to be written only at this point.
    if (record && std::fclose(record.release()) != 0)
        console_.line(how_.record_score.string() + ": cannot write the session record: " + std::strerror(errno));

    int status = exit_ok;
    const std::string recorded = finish_take(console_, recording.value.get(), settings_.out, status);
    // An engine error counts only when playing ended by itself, not when something else ended it.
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
        // A peak of 0.5 gives 20 * log10(0.5), or -6.0 dBFS. Silence is spelled out because zero
        // has no finite logarithm.
        const std::string level =
            peak > 0.0f ? fixed(20.0 * std::log10(static_cast<double>(peak)), 1) + " dBFS" : "-inf dBFS";
        const std::int64_t fogs = e.fogs().started;
        const std::int64_t xruns = driver.xruns();
        console_.line("edor: played " + fixed(seconds, 2) + " s, " + std::to_string(channels) +
                      (channels == 1 ? " channel" : " channels") + ", peak " + fixed(peak, 3) + " (" + level + "), " +
                      std::to_string(fogs) + (fogs == 1 ? " fog" : " fogs") + " started" +
                      refused_text(e.fogs().refused) + ", " + std::to_string(xruns) +
                      (xruns == 1 ? " xrun" : " xruns") + recorded);
    }
    // Output to stdout may sit in a buffer until now, so a full disk or closed pipe can first show
    // here; it turns the exit status into a failure, even under --quiet.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        console_.line(std::string("edor: standard output: cannot write: ") + std::strerror(errno));
        status = exit_failed;
    }
    return status;
}

}  // namespace

// Works with whichever driver it is given, and returns only when the session is over, so the
// references held by the local player stay valid.
int play_on(live::audio_driver& driver, const score& s, const render_settings& settings, const play_settings& how) {
    session_player p(s, settings, how);
    return p.run(driver);
}

// Opens JACK and plays on it. Without a driver there is no session console yet, so the error goes
// straight to stderr.
int play(const score& s, const render_settings& settings, const play_settings& how) {
    live::opened d = live::open_jack(jack_options(how));
    if (!d.driver) {
        std::fprintf(stderr, "%s\n", d.error.c_str());
        return exit_failed;
    }
    return play_on(*d.driver, s, settings, how);
}

}  // namespace cli
