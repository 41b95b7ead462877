#include "cli/render.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "cli/fogs.h"
#include "cli/plan.h"
#include "cli/ramp.h"
#include "cli/soundfile.h"
#include "cli/terminal.h"
#include "object/class.h"
#include "zuv/zuv.h"

namespace cli {

namespace {

volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

struct instance {
    std::string name;
    host::t_object* object = nullptr;
    int outputs = 0;  // signal outlets
    fog_counter fogs;
    std::array<signal_track, 2> tracks;
    std::array<bool, 2> driven{};  // inlet has a `sig` statement

    instance(std::string n, host::t_object* obj) : name(std::move(n)), object(obj), fogs(obj) {}
};

// A message box's atoms, as a message box sends them: a number alone is that
// number, numbers first make a list, a word first is the selector.
void deliver(host::t_object* obj, int inlet, const std::vector<host::t_atom>& atoms) {
    if (atoms.empty()) return;
    const host::t_atom& first = atoms.front();
    if (first.a_type == host::A_SYM) {
        host::send(obj, inlet, first.a_w.w_sym, std::span<const host::t_atom>(atoms).subspan(1));
        return;
    }
    const char* selector = atoms.size() > 1 ? "list" : first.a_type == host::A_LONG ? "int" : "float";
    host::send(obj, inlet, selector, atoms);
}

// Would writing `out` replace the score or a sound it reads?
std::optional<std::string> replaces_input(const std::filesystem::path& out, const score& s, const render_plan& plan) {
    std::vector<std::filesystem::path> inputs{s.file};
    for (const planned_event& e : plan.events)
        if (e.what.kind == statement_kind::load && !e.what.sound.file.empty()) inputs.push_back(e.what.sound.file);
    for (const std::filesystem::path& in : inputs) {
        std::error_code ec;
        if (std::filesystem::equivalent(out, in, ec))
            return out.string() + ": would replace " + in.string() + ", which the render reads";
    }
    return std::nullopt;
}

class renderer {
public:
    renderer(const score& s, const render_plan& plan, const render_settings& settings, terminal& term)
        : score_(s), plan_(plan), settings_(settings), term_(term), sr_(settings.sample_rate) {}

    // The host world is emptied whatever happens, before the listeners it
    // holds outlive this renderer.
    ~renderer() {
        host::reset_world();
        host::set_console_sink(nullptr);
    }
    renderer(const renderer&) = delete;
    renderer& operator=(const renderer&) = delete;

    int run();

private:
    int fail(const std::string& what, int status) {
        term_.line(what);
        return status;
    }

    // What a render produced, for the report.
    struct played {
        std::int64_t frames = 0;
        float peak = 0.0f;          // largest absolute finite sample written
        bool cut_at_bound = false;  // stopped by the bound on fogs that never end
    };

    std::optional<int> set_up(std::vector<bool>& done);
    std::optional<int> play(sound_file_writer& writer, std::vector<bool>& done, played& p);
    void report(const write_report& w, const played& p, double wall_seconds);
    bool make_instances();
    void drive_signals();
    bool apply(const planned_event& e);
    bool load(const planned_event& e);
    void print_count(const std::string& name, std::int32_t value);
    void tick(std::int32_t frame);
    void mix(std::vector<float>& block);
    bool no_fog_sounds_or_comes() const;
    std::int64_t fogs_started() const;

    const score& score_;
    const render_plan& plan_;
    const render_settings& settings_;
    terminal& term_;
    double sr_;
    std::vector<std::unique_ptr<instance>> instances_;  // stable: listeners hold them
    std::map<std::string, instance*, std::less<>> by_name_;
    double now_ms_ = 0.0;  // the time integer outlets print
    int channels_ = 0;     // of the file: the widest instance's signal outlets
};

bool renderer::make_instances() {
    for (const statement& n : plan_.instances) {
        host::t_object* obj = host::newinstance(s_vuri_name, n.atoms);
        if (!obj) {
            term_.line(score_.file.string() + ":" + std::to_string(n.line) + ": cannot make " + s_vuri_name + " " +
                       n.name);
            return false;
        }
        auto inst = std::make_unique<instance>(n.name, obj);
        for (int i = 0; i < host::outlet_count(obj); ++i) {
            host::t_outlet* out = host::outlet_at(obj, i);
            if (host::outlet_is_signal(out)) {
                ++inst->outputs;
            } else {
                host::listen(out, [this, who = inst.get()](std::int32_t v) { print_count(who->name, v); });
            }
        }
        by_name_[n.name] = inst.get();
        instances_.push_back(std::move(inst));
    }
    return true;
}

void renderer::drive_signals() {
    for (const planned_event& e : plan_.events) {
        if (e.what.kind != statement_kind::signal) continue;
        instance& inst = *by_name_.at(e.what.name);
        inst.driven[static_cast<std::size_t>(e.what.inlet)] = true;
        host::connect_signal(inst.object, e.what.inlet, true);
    }
}

void renderer::print_count(const std::string& name, std::int32_t value) {
    term_.clear();
    std::printf("%s %s %ld\n", shortest(now_ms_).c_str(), name.c_str(), static_cast<long>(value));
}

bool renderer::load(const planned_event& e) {
    const sound& s = *e.samples;
    host::t_buffer* b = host::buffer_new(e.what.name, s.channels, s.frames(), s.sample_rate);
    if (!b) {
        term_.line("edor: cannot make buffer~ " + e.what.name + " of " + std::to_string(s.frames()) +
                   " frames: out of memory");
        return false;
    }
    host::buffer_fill(b, s.samples);
    return true;
}

bool renderer::apply(const planned_event& e) {
    switch (e.what.kind) {
        case statement_kind::message: {
            instance& inst = *by_name_.at(e.what.name);
            now_ms_ = e.what.time_ms;
            inst.fogs.before_message();
            deliver(inst.object, e.what.inlet, e.what.atoms);
            inst.fogs.after_message();
            return true;
        }
        case statement_kind::signal:
            by_name_.at(e.what.name)
                ->tracks[static_cast<std::size_t>(e.what.inlet)]
                .schedule(e.sample, e.what.value, e.ramp_samples);
            return true;
        case statement_kind::load: return load(e);
        case statement_kind::unload: host::buffer_delete(e.what.name); return true;
        case statement_kind::make:
        case statement_kind::end: return true;
    }
    return true;
}

void renderer::tick(std::int32_t frame) {
    for (auto& inst : instances_) {
        for (std::size_t k = 0; k < inst->tracks.size(); ++k)
            if (inst->driven[k]) inst->tracks[k].fill(host::signal_in(inst->object, static_cast<int>(k)), frame);
        inst->fogs.before_tick();
    }
    host::dsp_tick();
    for (auto& inst : instances_) inst->fogs.after_tick();
}

// Adds every instance's outlets into the file's channels.
void renderer::mix(std::vector<float>& block) {
    const std::size_t channels = static_cast<std::size_t>(channels_);
    std::fill(block.begin(), block.end(), 0.0f);
    const std::size_t vs = static_cast<std::size_t>(settings_.vector_size);
    for (auto& inst : instances_) {
        for (int c = 0; c < inst->outputs; ++c) {
            const std::span<const float> out = host::signal_out(inst->object, c);
            for (std::size_t i = 0; i < vs && i < out.size(); ++i)
                block[i * channels + static_cast<std::size_t>(c)] += out[i];
        }
    }
}

// No fog is in use, and no F0 signal is at a value at which the phasor
// starts fogs (0 and |F0| >= sr start none).
bool renderer::no_fog_sounds_or_comes() const {
    return std::all_of(instances_.begin(), instances_.end(), [this](const auto& i) {
        const double f0 = std::abs(static_cast<double>(i->tracks[0].last()));
        const bool phasor_starts = i->driven[0] && f0 > 0.0 && f0 < sr_;
        return i->fogs.used() == 0 && !phasor_starts;
    });
}

std::int64_t renderer::fogs_started() const {
    std::int64_t n = 0;
    for (const auto& i : instances_) n += i->fogs.started();
    return n;
}

// The host world up to the DSP start: instances, signal inlets, time-0 buffers.
std::optional<int> renderer::set_up(std::vector<bool>& done) {
    host::reset_world();
    bool loading = true;
    // --quiet hides the load banner, never a line a statement causes.
    host::set_console_sink([this, &loading](host::line_kind, std::string_view text) {
        if (!(loading && settings_.quiet)) term_.line(text);
    });
    edor::register_module();
    host::load(s_vuri_name);
    loading = false;
    host::set_console_sink([this](host::line_kind, std::string_view text) { term_.line(text); });
    host::set_audio(settings_.vector_size, static_cast<float>(sr_));
    host::set_time(0);
    if (!make_instances()) return exit_failed;
    drive_signals();
    done.assign(plan_.events.size(), false);
    for (std::size_t i = 0; i < plan_.events.size() && plan_.events[i].sample == 0; ++i) {
        const statement_kind k = plan_.events[i].what.kind;
        if (k != statement_kind::load && k != statement_kind::unload) continue;
        if (!apply(plan_.events[i])) return exit_failed;
        done[i] = true;
    }
    host::dsp_start();
    return std::nullopt;
}

// The vectors, each preceded by its statements, until the render's end.
std::optional<int> renderer::play(sound_file_writer& writer, std::vector<bool>& done, played& p) {
    const std::int32_t vs = settings_.vector_size;
    std::vector<float> block(static_cast<std::size_t>(vs) * static_cast<std::size_t>(channels_));
    const double total_s = std::max(plan_.stop ? *plan_.stop / sr_ : 0.0, plan_.last / sr_);
    std::size_t next = 0;
    std::int32_t frame = 0;
    while (!plan_.stop || frame < *plan_.stop) {
        if (interrupted) {
            term_.finish();
            return fail("edor: interrupted: " + settings_.out.string() + " not written", exit_interrupted);
        }
        host::set_time(zuv_trunc_int32(frame * 1000.0 / sr_));
        for (; next < plan_.events.size() && plan_.events[next].sample < frame + vs; ++next)
            if (!done[next] && !apply(plan_.events[next])) return exit_failed;
        now_ms_ = frame * 1000.0 / sr_;
        tick(frame);
        mix(block);
        const std::int32_t frames = plan_.stop ? std::min(vs, *plan_.stop - frame) : vs;
        const std::span<const float> kept =
            std::span<const float>(block).first(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_));
        for (float x : kept)
            if (std::isfinite(x)) p.peak = std::max(p.peak, std::abs(x));
        if (const result<bool> w = writer.write(kept); !w) return fail(w.error(), exit_failed);
        p.frames += frames;
        frame += vs;
        term_.progress(static_cast<double>(p.frames) / sr_, total_s);
        if (plan_.stop) continue;
        if (next == plan_.events.size() && frame > plan_.last && no_fog_sounds_or_comes()) break;
        if (frame >= plan_.bound) {
            p.cut_at_bound = true;
            break;
        }
    }
    term_.finish();
    return std::nullopt;
}

// Notes on what the file had to change, and the summary line.
void renderer::report(const write_report& w, const played& p, double wall_seconds) {
    const std::string out = settings_.out.string();
    if (w.clipped > 0)
        term_.line("edor: " + out + ": " + std::to_string(w.clipped) + " samples clipped at full scale (" +
                   std::string(format_name(samples_for(settings_.out, settings_.format))) + "; the peak is " + shortest(p.peak) + ")");
    if (w.not_finite > 0)
        term_.line("edor: " + out + ": " + std::to_string(w.not_finite) +
                   " samples were not finite (NaN or infinity) and are written as 0");
    if (p.cut_at_bound)
        term_.line("edor: " + score_.file.string() + ": fogs still sound " + shortest(fog_tail_bound_s) +
                   " s after the last statement; the render stops there (an \"end\" statement sets the length)");
    if (settings_.quiet) return;
    render_summary sum;
    sum.seconds = static_cast<double>(p.frames) / sr_;
    sum.channels = channels_;
    sum.peak = p.peak;
    sum.fogs = fogs_started();
    sum.wall_seconds = wall_seconds;
    term_.line(summary_line(out, sum));
}

int renderer::run() {
    const auto started = std::chrono::steady_clock::now();
    std::vector<bool> done;
    if (const std::optional<int> status = set_up(done)) return *status;
    for (const auto& i : instances_) channels_ = std::max(channels_, i->outputs);
    const result<int> format = output_format(settings_.out, settings_.format, channels_, settings_.sample_rate);
    if (!format) return fail(format.error(), exit_bad_input);
    result<sound_file_writer> writer =
        sound_file_writer::create(settings_.out, *format, channels_, settings_.sample_rate);
    if (!writer) return fail(writer.error(), exit_failed);

    played p;
    if (const std::optional<int> status = play(*writer, done, p)) return *status;
    const result<write_report> written = writer->commit();
    if (!written) return fail(written.error(), exit_failed);
    report(*written, p, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail(std::string("edor: standard output: cannot write: ") + std::strerror(errno), exit_failed);
    return exit_ok;
}

}  // namespace

int render(const score& s, const render_settings& settings) {
    terminal term(!settings.quiet && stderr_is_terminal());
    planning p = make_plan(s, settings);
    if (p.errors.empty()) {
        if (std::optional<std::string> clash = replaces_input(settings.out, s, p.plan)) p.errors.push_back(*clash);
        if (const result<int> f = output_format(settings.out, settings.format, 1, settings.sample_rate); !f)
            p.errors.push_back(f.error());
    }
    if (!p.errors.empty()) {
        for (const std::string& e : p.errors) term.line(e);
        return exit_bad_input;
    }
    renderer r(s, p.plan, settings, term);
    return r.run();
}

void install_interrupt_handlers() {
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    std::signal(SIGHUP, on_interrupt);  // the terminal closed
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace cli
