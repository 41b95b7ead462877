/*
 * Plays a planned score through an engine and delivers the sound to a file or standard output once
 * the whole render has succeeded. The score is planned and its input errors gathered first; then,
 * if the level is to be normalized, a run without output measures the peak. The real run takes
 * each batch through gain, peak and writer, and ends by committing the file and reporting. Engine
 * callbacks print lines and set a flag that the batch loop reads after each batch. A signal
 * handler sets another flag, which both playing loops poll, so a stop unwinds normally and the
 * unfinished file is removed.
 */
#include "cli/render.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <utility>

#include "cli/file_loader.h"
#include "cli/soundfile.h"
#include "cli/terminal.h"
#include "session/engine.h"
#include "session/notes.h"
#include "object/class.h"
#include "session/grains.h"
#include "session/plan.h"

namespace cli {

namespace {

// Set by the handler and polled by the playing loops. It is not cleared again, so an interrupt
// during the measuring run still stops the real one.
volatile std::sig_atomic_t interrupted = 0;

// The largest absolute finite sample. Non-negative floats order as their bit
// patterns do, infinities and NaNs above every finite one: a maximum of
// integers, which the compiler vectorizes.
float finite_peak(std::span<const float> samples) {
    std::uint32_t most = 0;
    for (const float x : samples) {
        // Clearing the sign bit gives the absolute value: -0.5 is 0xbf000000 and becomes
        // 0x3f000000, the bits of 0.5. From 0x7f800000, infinity, upwards a pattern counts as 0,
        // so one bad sample does not hide the real peak.
        const std::uint32_t size = std::bit_cast<std::uint32_t>(x) & 0x7fffffffu;
        most = std::max(most, size < 0x7f800000u ? size : 0u);
    }
    return std::bit_cast<float>(most);
}

// A level in dB to a tenth; rounded up, for a gain that must reach at least that far.
std::string db_text(float level, bool up = false) {
    // A peak of 1.26 is 2.007 dB. To the nearest tenth that is 2.0, and a gain of -2.0 dB would
    // leave 1.0009, still above full scale; rounded up it is 2.1, which leaves 0.989.
    const double db = 20.0 * std::log10(static_cast<double>(level));
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", up ? std::ceil(db * 10.0) / 10.0 : db);
    return text;
}

// Storing to a volatile sig_atomic_t is about all a handler may do; printing and clean-up are left
// to the loop that sees the flag.
void on_interrupt(int) { interrupted = 1; }

// Would writing `out` replace the score or a sound it reads?
std::optional<std::string> replaces_input(const std::filesystem::path& out, const score& s, const render_plan& plan) {
    if (is_standard_output(out)) return std::nullopt;
    std::vector<std::filesystem::path> inputs{s.file};
    for (const planned_event& e : plan.events)
        if (e.what.kind == statement_kind::load && !e.what.sound.file.empty()) inputs.push_back(e.what.sound.file);
    // Compares the files themselves, not their spelling, so a link or another relative path to an
    // input is caught too. An output that does not exist yet gives an error code and false, which
    // means no clash.
    for (const std::filesystem::path& in : inputs) {
        std::error_code ec;
        if (std::filesystem::equivalent(out, in, ec))
            return out.string() + ": would replace " + in.string() + ", which the render reads";
    }
    return std::nullopt;
}

// One render from plan to exit status. It keeps references to the score, settings and terminal,
// which must outlive it; the flag and gain it holds are those of a single run.
class renderer {
public:
    renderer(const score& s, const render_settings& settings, terminal& term)
        : score_(s), settings_(settings), term_(term), sr_(settings.sample_rate) {}

    int run(render_plan plan);

private:
    int fail(const std::string& what, int status) {
        term_.line(what);
        return status;
    }

    // What a render produced, for the report.
    struct played {
        std::int64_t frames = 0;
        float peak = 0.0f;  // largest absolute finite sample written
    };

    std::optional<int> play(engine& e, sink& out, played& p);
    std::optional<float> peak_of(const render_plan& plan);
    void report(const engine& e, const write_report& w, const played& p, double wall_seconds);
    void print_count(double time_ms, std::string_view name, std::int32_t value);

    const score& score_;
    const render_settings& settings_;
    terminal& term_;
    double sr_;
    file_loader loader_;
    bool object_erred_ = false;  // an error line of the object was printed
    float gain_ = 1.0f;          // --gain, or what --normalize found
};

// Called by the engine's outlet callback while a batch is processed, so the progress bar is
// cleared before the line is printed.
void renderer::print_count(double time_ms, std::string_view name, std::int32_t value) {
    term_.clear();
    // Standard output may carry the sound itself.
    std::FILE* to = is_standard_output(settings_.out) ? stderr : stdout;
    std::fprintf(to, "%s %.*s %ld\n", shortest(time_ms).c_str(), static_cast<int>(name.size()), name.data(),
                 static_cast<long>(value));
}

// The vectors, a batch at a time, until the render's end.
std::optional<int> renderer::play(engine& e, sink& out, played& p) {
    const std::size_t channels = static_cast<std::size_t>(e.channels());
    std::vector<float> block(e.frames_per_batch() * channels);
    while (!e.finished()) {
        // Returning here leaves the writer uncommitted, and its destructor in run removes the
        // temporary file. The other early returns of this loop rely on the same.
        if (interrupted) {
            term_.finish();
            return fail("edor: interrupted: " + display_name(settings_.out) + " not written", exit_interrupted);
        }
        const std::size_t frames = e.process(block, e.frames_per_batch());
        if (!e.error().empty()) return fail(e.error(), exit_failed);
        // The object's error callback runs inside process, so the flag is current for the batch
        // just made. Under --strict a refused fog fails the render as well, and the test comes
        // before the batch is written.
        if (settings_.strict && (object_erred_ || e.fogs().refused > 0)) {
            term_.finish();
            const std::string why = object_erred_ ? "the object reported an error" : refused_note(e.fogs().refused);
            return fail("edor: --strict: " + why + "; " + display_name(settings_.out) + " not written", exit_bad_input);
        }
        // The last batch may be shorter than the block; what lies behind it is left from the batch
        // before and must not be written.
        const std::span<float> kept = std::span<float>(block).first(frames * channels);
        if (gain_ != 1.0f)
            for (float& x : kept) x *= gain_;
        // Measured after the gain and before the writer clips, so the report can tell how far
        // above full scale an integer file would have gone.
        p.peak = std::max(p.peak, finite_peak(kept));
        if (const result<bool> w = out.write(kept); !w) return fail(w.error(), exit_failed);
        p.frames += static_cast<std::int64_t>(frames);
        term_.progress(static_cast<double>(p.frames) / sr_, e.known_length_s());
    }
    term_.finish();
    return std::nullopt;
}

// Notes on what the file had to change, and the summary line.
void renderer::report(const engine& e, const write_report& w, const played& p, double wall_seconds) {
    const std::string out = display_name(settings_.out);
    if (w.clipped > 0)
        term_.line("edor: " + out + ": " + std::to_string(w.clipped) + " samples clipped at full scale (" +
                   std::string(format_name(samples_for(settings_.out, settings_.format))) + "; the peak is " + fixed(p.peak, 3) + ")");
    if (w.not_finite > 0)
        term_.line("edor: " + out + ": " + std::to_string(w.not_finite) +
                   " samples were not finite (NaN or infinity) and are written as 0");
    // A render of nothing but NaNs and infinities also has a peak of 0, and the writer stores
    // those samples as 0, so the line holds for it too.
    if (p.peak == 0.0f)
        term_.line("edor: " + out + ": the render is silent: every sample is 0");
    else if (p.peak > 1.0f)
        term_.line("edor: " + out + ": the peak, " + fixed(p.peak, 3) + " (" + db_text(p.peak) +
                   " dBFS), is above full scale: --gain -" + db_text(p.peak, true) + " or --normalize brings it under");
    if (e.cut_at_bound())
        term_.line("edor: " + score_.file.string() + ": fogs still sound " + shortest(fog_tail_bound_s) +
                   " s after the last statement; the render stops there (an \"end\" statement sets the length)");
    // --quiet drops the summary below, while the warnings above still print.
    if (settings_.quiet) return;
    render_summary sum;
    sum.seconds = static_cast<double>(p.frames) / sr_;
    sum.channels = e.channels();
    sum.peak = p.peak;
    sum.fogs = e.fogs().started;
    sum.refused = e.fogs().refused;
    sum.wall_seconds = wall_seconds;
    term_.line(summary_line(out, sum));
}

// The largest absolute sample of the render: the score played once with no
// file and no lines. Nothing when it cannot start (the real run says why).
std::optional<float> renderer::peak_of(const render_plan& plan) {
    file_loader loader;
    // Empty callbacks keep this run mute; otherwise each count and console line would appear
    // twice. The plan is copied, since the real run still needs it.
    engine_start st = engine::start(score_.file, plan, settings_, loader, {});
    if (!st.value) return std::nullopt;
    engine& e = *st.value;
    const std::size_t channels = static_cast<std::size_t>(e.channels());
    std::vector<float> block(e.frames_per_batch() * channels);
    float peak = 0.0f;
    // An interrupt ends the measuring early with too low a peak. That does no harm: play sees the
    // same flag and stops before it writes a sample.
    while (!e.finished() && !interrupted) {
        const std::size_t frames = e.process(block, e.frames_per_batch());
        for (float x : std::span<const float>(block).first(frames * channels))
            if (std::isfinite(x)) peak = std::max(peak, std::abs(x));
    }
    return peak;
}

int renderer::run(render_plan plan) {
    const auto started = std::chrono::steady_clock::now();
    // Decibels to a factor: --gain -6 gives 10^(-0.3), about 0.501.
    if (settings_.gain_db) gain_ = static_cast<float>(std::pow(10.0, *settings_.gain_db / 20.0));
    if (settings_.normalize_db) {
        const double target = std::pow(10.0, *settings_.normalize_db / 20.0);
        // The peak is measured without gain_, so a normalizing gain replaces --gain and does not
        // add to it. With a target of -1 dB, 0.891, and a peak of 0.5 the gain is 1.782. A silent
        // render has no such gain and keeps the one it had.
        if (const std::optional<float> peak = peak_of(plan); peak && *peak > 0.0f) {
            gain_ = static_cast<float>(target / *peak);
            // Rounded to a float, the gain may take the peak a hair past the target.
            while (*peak * gain_ > static_cast<float>(target)) gain_ = std::nextafter(gain_, 0.0f);
        }
    }
    engine_callbacks callbacks;
    callbacks.outlet = [this](double ms, std::string_view name, std::int32_t v) { print_count(ms, name, v); };
    // --quiet hides the line the object prints when it is loaded, the first
    // of a render, and never a line a statement causes.
    bool banner_due = settings_.quiet;
    // The flag is the lambda's own copy and the exchange clears it on the first line, whatever
    // that line is. A version line that comes later is therefore printed.
    callbacks.console = [this, banner_due](std::string_view context, std::string_view line) mutable {
        const bool banner = std::exchange(banner_due, false) && line.starts_with(std::string(s_vuri_name) + " version ");
        if (banner) return;
        term_.line(context.empty() ? std::string(line) : std::string(context) + ": " + std::string(line));
    };
    callbacks.object_error = [this] { object_erred_ = true; };
    callbacks.note = [this](std::string_view note) { term_.line("edor: " + std::string(note)); };
    std::vector<grain> grains;
    // The callback holds a reference to grains, which is declared before the engine and so
    // outlives it.
    if (!settings_.plot.empty()) callbacks.fog_started = [&grains](const grain& g) { grains.push_back(g); };
    engine_start st = engine::start(score_.file, std::move(plan), settings_, loader_, std::move(callbacks));
    if (!st.value) {
        for (const std::string& e : st.errors) term_.line(e);
        return st.bad_input ? exit_bad_input : exit_failed;
    }
    engine& e = *st.value;
    // render checked the format for one channel before anything was started; now the engine's real
    // channel count is known, and a format that cannot hold that many is refused before a
    // temporary file is made.
    const result<int> format = output_format(settings_.out, settings_.format, e.channels(), settings_.sample_rate);
    if (!format) return fail(format.error(), exit_bad_input);
    result<sound_file_writer> writer =
        sound_file_writer::create(settings_.out, *format, e.channels(), settings_.sample_rate);
    if (!writer) return fail(writer.error(), exit_failed);

    played p;
    file_sink out(*writer);
    if (const std::optional<int> status = play(e, out, p)) return *status;
    const result<write_report> written = writer->commit();
    if (!written) return fail(written.error(), exit_failed);
    // The sound is committed by now, so a picture that cannot be written fails the command but
    // leaves the sound file in place.
    if (!settings_.plot.empty()) {
        std::ofstream svg(settings_.plot, std::ios::binary);
        svg << grains_svg(grains, static_cast<double>(p.frames) / sr_, score_.file.filename().string());
        if (!svg.flush()) return fail("edor: " + settings_.plot.string() + ": cannot write the picture", exit_failed);
    }
    report(e, *written, p, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // Counts printed on standard output may still sit in the stdio buffer. The flush brings out a
    // late write error and ferror an earlier one, so lost lines do not end in exit status 0.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail(std::string("edor: standard output: cannot write: ") + std::strerror(errno), exit_failed);
    return exit_ok;
}

}  // namespace

// Problems found before playing are collected and printed together, so one run shows them all. The
// clash and format checks need a valid plan and are skipped when planning failed.
int render(const score& s, const render_settings& settings) {
    terminal term(!settings.quiet && stderr_is_terminal());
    file_loader probing;
    planning p = make_plan(s, settings, probing);
    if (p.errors.empty()) {
        if (std::optional<std::string> clash = replaces_input(settings.out, s, p.plan)) p.errors.push_back(*clash);
        if (const result<int> f = output_format(settings.out, settings.format, 1, settings.sample_rate); !f)
            p.errors.push_back(f.error());
    }
    if (!p.errors.empty()) {
        for (const std::string& e : p.errors) term.line(e);
        return exit_bad_input;
    }
    renderer r(s, settings, term);
    return r.run(std::move(p.plan));
}

void install_interrupt_handlers() {
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    std::signal(SIGHUP, on_interrupt);  // the terminal closed
    // The default action would end the process without running destructors, which would leave the
    // temporary file behind.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace cli
