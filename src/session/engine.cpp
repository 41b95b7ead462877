#include "session/engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <utility>

#include "object/class.h"
#include "object/query.h"
#include "session/notes.h"
#include "session/ramp.h"
#include "zuv/zuv.h"

namespace session {

namespace {

bool an_engine_lives = false;

std::int32_t samples_in(double ms, double sr) { return zuv_trunc_int32(std::floor(ms * sr / 1000.0)); }

}  // namespace

struct engine::instance {
    std::string name;
    host::t_object* object = nullptr;
    int outputs = 0;  // signal outlets
    std::array<signal_track, 2> tracks;
    std::array<bool, 2> driven{};  // inlet has a `sig` statement
    std::int64_t started_seen = 0;            // fogs started when last looked
    std::set<std::string, std::less<>> silent_buffers_noted;
    bool click_noted = false;
    int last_line = 0;  // of the last statement delivered to it, for notes
    std::vector<vector_figures> batch;  // after each vector of a batch
    std::array<std::span<float>, 2> batch_in;  // the driven inlets' vectors of a batch
    int fed = 0;                               // vectors of the batch fed so far

    instance(std::string n, host::t_object* obj) : name(std::move(n)), object(obj) {}
};

engine_start start_engine(const score& s, const engine_settings& settings, sound_loader& loader,
                          engine_callbacks callbacks) {
    planning p = make_plan(s, settings, loader);
    if (!p.errors.empty()) return {nullptr, std::move(p.errors), true};
    return engine::start(s.file, std::move(p.plan), settings, loader, std::move(callbacks));
}

engine_start engine::start(const std::filesystem::path& score_file, render_plan plan,
                           const engine_settings& settings, sound_loader& loader, engine_callbacks callbacks) {
    if (settings.sample_rate < 1000 || settings.sample_rate > 384000)
        return {nullptr, {"edor: sample rate " + std::to_string(settings.sample_rate) + ": must be 1000 to 384000 Hz"},
                true};
    if (settings.vector_size < 1 || settings.vector_size > 2048)
        return {nullptr, {"edor: vector size " + std::to_string(settings.vector_size) + ": must be 1 to 2048"}, true};
    if (settings.jobs < 1 || settings.jobs > host::max_dsp_threads)
        return {nullptr, {"edor: " + std::to_string(settings.jobs) + " threads: must be 1 to " +
                          std::to_string(host::max_dsp_threads)},
                true};
    if (settings.batch < 1 || settings.batch > host::max_dsp_batch)
        return {nullptr, {"edor: batches of " + std::to_string(settings.batch) + " vectors: must be 1 to " +
                          std::to_string(host::max_dsp_batch)},
                true};
    if (an_engine_lives) return {nullptr, {"edor: an engine is already running (the host world holds one at a time)"}};
    auto e = std::make_unique<engine>(key{}, score_file, std::move(plan), settings, loader, std::move(callbacks));
    if (!e->error_.empty()) return {nullptr, {e->error_}};
    return {std::move(e), {}};
}

engine::engine(key, const std::filesystem::path& score_file, render_plan plan, const engine_settings& settings,
               sound_loader& loader, engine_callbacks callbacks)
    : score_file_(score_file),
      settings_(settings),
      loader_(loader),
      callbacks_(std::move(callbacks)),
      sr_(settings.sample_rate),
      vs_(settings.vector_size),
      stop_(plan.stop),
      last_(plan.last),
      bound_(plan.bound) {
    an_engine_lives = true;
    for (planned_event& p : plan.events) {
        timed t;
        t.event = std::move(p);
        events_.push_back(std::move(t));
    }
    host::reset_world();
    edor::register_module();
    host::set_audio(vs_, static_cast<float>(sr_));
    host::set_time(0);
    host::set_console_sink([this](host::line_kind kind, std::string_view text) {
        if (kind == host::line_kind::error && callbacks_.object_error) callbacks_.object_error();
        if (callbacks_.console) callbacks_.console(context(), text);
    });
    if (settings_.load_on_thread) worker_.emplace(loads_, loader_);
    host::load(s_vuri_name);  // its banner before, and apart from, any statement's lines
    if (!make_instances(plan.instances)) return;
    drive_signals();
    for (const auto& i : instances_) channels_ = std::max(channels_, i->outputs);
    // Instances share nothing while they render, and are mixed in their order
    // whichever thread rendered them: any count gives the same samples.
    // A real-time caller's thread runs the chain alone, vector by vector:
    // waking workers is a system call.
    const int threads = settings_.real_time ? 1 : std::min(settings_.jobs, static_cast<int>(instances_.size()));
    batch_ = threads > 1 ? settings_.batch : 1;
    for (auto& i : instances_) {
        i->batch.resize(static_cast<std::size_t>(batch_));
        by_object_.emplace_back(i->object, i.get());
    }
    std::sort(by_object_.begin(), by_object_.end(), [](const auto& a, const auto& b) {
        return std::less<host::t_object*>{}(a.first, b.first);
    });
    block_.resize(static_cast<std::size_t>(vs_) * static_cast<std::size_t>(channels_) * static_cast<std::size_t>(batch_));
    if (settings_.real_time) feed_sounds();
    ask_ahead();
    for (std::size_t i = 0; i < events_.size() && events_[i].event.sample == 0; ++i) {
        const statement_kind k = events_[i].event.what.kind;
        if (k != statement_kind::load && k != statement_kind::unload) continue;
        if (!apply(events_[i])) return;
        events_[i].done = true;
    }
    host::set_dsp_threads(threads);
    host::set_dsp_batch(batch_);
    host::dsp_start();
    ended_ = stop_ && *stop_ <= 0;
}

engine::~engine() {
    worker_.reset();
    feeder_.reset();
    host::reset_world();
    host::set_console_sink(nullptr);
    an_engine_lives = false;
}

void engine::fail(std::string what) {
    if (error_.empty()) error_ = std::move(what);
    ended_ = true;
}

bool engine::make_instances(const std::vector<statement>& made) {
    for (const statement& n : made) {
        applying_ = &n;
        host::t_object* obj = host::newinstance(s_vuri_name, n.atoms);
        applying_ = nullptr;
        if (!obj) {
            fail(score_file_.string() + ":" + std::to_string(n.line) + ": cannot make " + s_vuri_name + " " + n.name);
            return false;
        }
        auto inst = std::make_unique<instance>(n.name, obj);
        for (int i = 0; i < host::outlet_count(obj); ++i) {
            host::t_outlet* out = host::outlet_at(obj, i);
            if (host::outlet_is_signal(out)) {
                ++inst->outputs;
            } else {
                host::listen(out, [this, who = inst.get()](std::int32_t v) {
                    if (callbacks_.outlet) callbacks_.outlet(now_ms_, who->name, v);
                });
            }
        }
        by_name_[n.name] = inst.get();
        instances_.push_back(std::move(inst));
    }
    return true;
}

void engine::drive_signals() {
    for (const timed& t : events_) {
        if (t.event.what.kind != statement_kind::signal) continue;
        instance& inst = *by_name_.at(t.event.what.name);
        inst.driven[static_cast<std::size_t>(t.event.what.inlet)] = true;
        host::connect_signal(inst.object, t.event.what.inlet, true);
    }
}

// Real time: the sounds after time 0 go to the feeder, and every buffer
// name gets its record now, so that changing a buffer later allocates nothing.
void engine::feed_sounds() {
    std::vector<feed_request> requests;
    for (timed& t : events_) {
        const statement_kind k = t.event.what.kind;
        if (k != statement_kind::load && k != statement_kind::unload) continue;
        host::buffer_reserve(t.event.what.name);
        if (k != statement_kind::load) continue;
        if (t.event.sample == 0) {
            ask_load(t);
            continue;
        }
        t.load = next_load_++;
        requests.push_back({{t.load, t.event.what.sound, t.event.default_sample, static_cast<float>(sr_)},
                            t.event.sample});
    }
    asked_ = events_.size();
    feeder_.emplace(std::move(requests), settings_.look_ahead_s * sr_, loader_);
}

bool engine::fed_ready(const timed& t) {
    return t.done || t.event.what.kind != statement_kind::load || t.load == 0 || feeder_->ready(t.load);
}

bool engine::load_fed(timed& t) {
    prepared_sound& p = *feeder_->ready(t.load);
    if (!p.error.empty()) {
        fail("edor: " + p.error);
        feeder_->taken();
        return false;
    }
    host::sample_memory samples = std::move(p.samples);
    const std::int32_t channels = p.channels, frames = p.frames;
    const float rate = p.sample_rate;
    feeder_->taken();
    if (!host::buffer_adopt(t.event.what.name, channels, frames, rate, samples)) {
        fail("edor: cannot make buffer~ " + t.event.what.name + " of " + std::to_string(frames) + " frames");
        return false;
    }
    if (samples) feeder_->discard(std::move(samples));
    return true;
}

void engine::unload(const std::string& name) {
    if (!feeder_) {
        host::buffer_delete(name);
        return;
    }
    if (host::sample_memory samples = host::buffer_release(name)) feeder_->discard(std::move(samples));
}

void engine::ask_load(timed& t) {
    t.load = next_load_++;
    loads_.ask({t.load, t.event.what.sound, t.event.default_sample, static_cast<float>(sr_)});
    if (!worker_)
        while (loads_.serve_one(loader_)) {
        }
}

// Asks for the sounds of the statements within the look-ahead, and takes in
// what has been loaded.
void engine::ask_ahead() {
    const double ahead = static_cast<double>(frame_) + vs_ + settings_.look_ahead_s * sr_;
    for (; asked_ < events_.size() && events_[asked_].event.sample < ahead; ++asked_)
        if (events_[asked_].event.what.kind == statement_kind::load) ask_load(events_[asked_]);
    for (loaded_sound& s : loads_.take_loaded()) ready_.emplace(s.id, std::move(s));
}

bool engine::load_now(timed& t) {
    auto it = ready_.find(t.load);
    if (it == ready_.end()) it = ready_.emplace(t.load, loads_.wait_for(t.load)).first;
    const loaded_sound s = std::move(it->second);
    ready_.erase(it);  // the buffer~ keeps its own copy: the sound goes now
    if (!s.samples) {
        fail("edor: " + s.error);
        return false;
    }
    const std::string& name = t.event.what.name;
    host::t_buffer* b = host::buffer_new(name, s.samples->channels, s.samples->frames(), s.samples->sample_rate);
    if (!b) {
        fail("edor: cannot make buffer~ " + name + " of " + std::to_string(s.samples->frames()) +
             " frames: out of memory");
        return false;
    }
    host::buffer_fill(b, s.samples->samples);
    return true;
}

bool engine::apply(timed& t) {
    const statement& what = t.event.what;
    switch (what.kind) {
        case statement_kind::message: {
            instance& inst = *by_name_.at(what.name);
            now_ms_ = what.time_ms;
            applying_ = &what;
            host::send_atoms(inst.object, what.inlet, what.atoms);
            inst.last_line = what.line;
            note_fog_starts(inst);
            applying_ = nullptr;
            return true;
        }
        case statement_kind::signal: {
            signal_track& track = by_name_.at(what.name)->tracks[static_cast<std::size_t>(what.inlet)];
            if (t.values)
                track.follow(t.event.sample, std::move(t.values));
            else
                track.schedule(t.event.sample, what.value, t.event.ramp_samples);
            return true;
        }
        case statement_kind::load: return feeder_ && t.load != 0 && feeder_->ready(t.load) ? load_fed(t) : load_now(t);
        case statement_kind::unload: unload(what.name); return true;
        case statement_kind::make:
        case statement_kind::end: return true;
    }
    return true;
}

// The notes of notes.h, once for each instance and buffer, when fogs have
// started since the last look.
void engine::note_fog_starts(instance& inst) { note_fog_starts(inst, figures_now(inst)); }

void engine::note_fog_starts(instance& inst, const vector_figures& now) {
    const std::int64_t started = now.started;
    // The notes are made of strings: not on an audio thread.
    if (started == std::exchange(inst.started_seen, started) || !callbacks_.note || settings_.real_time) return;
    const edor::reading r = edor::next_reading(inst.object);
    const host::t_buffer* b = host::buffer_find(r.buffer_name);
    fog_start f;
    f.instance = inst.name;
    f.outputs = r.outputs;
    f.buffer = r.buffer_name;
    f.buffer_channels = b && b->b_samples ? b->b_nchans : 0;
    f.buffer_rate = b ? b->b_sr : 0.0;
    f.offset_ms = inst.driven[1] ? static_cast<double>(now.last[1]) : r.offset_ms;
    f.transposition = r.transposition;
    f.vector_size = vs_;
    f.sample_rate = sr_;
    // Made only for a note: fogs start far more often than notes come.
    const auto prefix = [&] {
        const int line = applying_ ? applying_->line : inst.last_line;
        const std::string where = line > 0 ? score_file_.string() + ":" + std::to_string(line) + " " : std::string();
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.1f", applying_ ? applying_->time_ms : now_ms_);
        return where + "(" + (applying_ ? shortest(applying_->time_ms) : std::string(ms)) + " ms, " + inst.name + "): ";
    };
    if (!inst.silent_buffers_noted.contains(f.buffer))
        if (const std::optional<std::string> n = channel_note(f)) {
            inst.silent_buffers_noted.emplace(f.buffer);
            callbacks_.note(prefix() + *n);
        }
    if (!inst.click_noted)
        if (const std::optional<std::string> n = click_note(f)) {
            inst.click_noted = true;
            callbacks_.note(prefix() + *n);
        }
}

std::string engine::context() const {
    // A statement's time as written; a vector's start to a tenth of a millisecond.
    char vector_ms[32];
    std::snprintf(vector_ms, sizeof vector_ms, "%.1f", now_ms_);
    const std::string ms = (applying_ ? shortest(applying_->time_ms) : std::string(vector_ms)) + " ms, ";
    if (applying_) {
        const std::string line = applying_->line > 0 ? ":" + std::to_string(applying_->line) : std::string();
        return score_file_.string() + line + " (" + ms + applying_->name + ")";
    }
    if (const host::t_object* obj = host::performing_object())
        for (const auto& i : instances_)
            if (i->object == obj) return "(" + ms + i->name + ")";
    return {};
}

void engine::tick() {
    if (settings_.messages_only) return;
    for (auto& inst : instances_) {
        for (std::size_t k = 0; k < inst->tracks.size(); ++k)
            if (inst->driven[k]) inst->tracks[k].fill(host::signal_in(inst->object, static_cast<int>(k)), frame_);
    }
    host::dsp_tick();
    for (auto& inst : instances_) note_fog_starts(*inst);
}

// Adds every instance's outlets into the output's channels: those of the
// vector just run, or of a batch's vector.
void engine::mix(std::size_t vector, bool batched) {
    const std::size_t channels = static_cast<std::size_t>(channels_);
    const std::size_t vs = static_cast<std::size_t>(vs_);
    const std::span<float> block = std::span<float>(block_).subspan(vector * vs * channels, vs * channels);
    std::fill(block.begin(), block.end(), 0.0f);
    for (auto& inst : instances_) {
        for (int c = 0; c < inst->outputs; ++c) {
            std::span<const float> out;
            if (batched) {
                out = host::batch_signal_out(inst->object, c);
                out = out.size() >= (vector + 1) * vs ? out.subspan(vector * vs, vs) : std::span<const float>();
            } else {
                out = host::signal_out(inst->object, c);
            }
            for (std::size_t i = 0; i < vs && i < out.size(); ++i)
                block[i * channels + static_cast<std::size_t>(c)] += out[i];
        }
    }
}

// The one place that knows how fogs are counted.
fog_figures engine::count(const instance& i) const {
    const edor::fog_counts n = edor::fogs(i.object);
    return {n.in_use, n.started};
}

engine::vector_figures engine::figures_now(const instance& inst) const {
    const fog_figures n = count(inst);
    return {n.in_use, n.started, {inst.tracks[0].last(), inst.tracks[1].last()}};
}

// No fog is in use, and no F0 signal is at a value at which the phasor
// starts fogs (0 and |F0| >= sr start none): now, or after a batch's vector.
bool engine::no_fog_sounds_or_comes(int vector) const {
    return std::all_of(instances_.begin(), instances_.end(), [this, vector](const auto& i) {
        const vector_figures f = vector < 0 ? figures_now(*i) : i->batch[static_cast<std::size_t>(vector)];
        const double f0 = std::abs(static_cast<double>(f.last[0]));
        const bool phasor_starts = i->driven[0] && f0 > 0.0 && f0 < sr_;
        return f.in_use == 0 && !phasor_starts;
    });
}

bool engine::score_done() const { return next_ == events_.size() && sent_.empty(); }

// One vector, preceded by its statements: the score's first, then those sent
// for the same sample; on several threads, as many as a batch can take of
// those until the next statement, within `frames`.
bool engine::run_vector(std::size_t frames) {
    blocked_ = false;
    if (feeder_) {
        feeder_->at(frame_);
    } else {
        ask_ahead();
    }
    host::set_time(zuv_trunc_int32(frame_ * 1000.0 / sr_));
    const std::int32_t end = frame_ + vs_;
    for (;;) {
        const bool from_score = next_ < events_.size() && events_[next_].event.sample < end;
        const bool from_sent = !sent_.empty() && sent_.front().event.sample < end;
        if (from_score && (!from_sent || events_[next_].event.sample <= sent_.front().event.sample)) {
            // Real time: the statements so far are in; the rest wait with
            // the vector for the sound.
            if (feeder_ && !fed_ready(events_[next_])) {
                blocked_ = true;
                return true;
            }
            timed& t = events_[next_++];
            if (!t.done && !apply(t)) return false;
        } else if (from_sent) {
            timed t = std::move(sent_.front());
            sent_.pop_front();
            if (!apply(t)) return false;
        } else {
            break;
        }
    }
    now_ms_ = frame_ * 1000.0 / sr_;
    have_ = 0;
    pos_ = 0;
    if (const int vectors = batch_length(frames); vectors > 1) {
        run_batch(vectors);
        return true;
    }
    tick();
    mix(0, false);
    vector_done(-1);
    return true;
}

// Vectors from frame_ on that no statement comes between, nor the end.
int engine::batch_length(std::size_t frames) const {
    if (batch_ < 2 || settings_.messages_only) return 1;
    const std::int64_t vs = vs_;
    std::int64_t k = static_cast<std::int64_t>(std::min(frames, frames_per_batch()));
    k = (k + vs - 1) / vs;
    // A statement comes before the vector its sample is in.
    const auto before = [&](std::int64_t sample) { k = std::min(k, (sample - frame_) / vs); };
    if (next_ < events_.size()) before(events_[next_].event.sample);
    if (!sent_.empty()) before(sent_.front().event.sample);
    const auto reaching = [&](std::int64_t sample) { k = std::min(k, (sample - frame_ + vs - 1) / vs); };
    if (stop_)
        reaching(*stop_);
    else if (!settings_.until_end)
        reaching(bound_);
    return static_cast<int>(std::max<std::int64_t>(k, 1));
}

// The vectors of a batch: the threads render them, each instance's inlets
// written vector by vector on its thread, then vector by vector what a
// vector run alone does after its tick. An end found within leaves the
// vectors after it unused: with no fog sounding or coming, they changed
// nothing.
void engine::run_batch(int vectors) {
    const std::size_t n = static_cast<std::size_t>(vectors) * static_cast<std::size_t>(vs_);
    for (auto& inst : instances_) {
        std::fill_n(inst->batch.begin(), vectors, figures_now(*inst));
        for (std::size_t k = 0; k < inst->tracks.size(); ++k) {
            const std::span<float> in = host::batch_signal_in(inst->object, static_cast<int>(k));
            inst->batch_in[k] = inst->driven[k] && in.size() >= n ? in : std::span<float>();
        }
        inst->fed = 0;
    }
    host::dsp_run_batch(vectors, {before_vector, after_vector, this});
    // An instance without routines still follows its ramps.
    for (auto& inst : instances_)
        while (inst->fed < vectors) feed(*inst, inst->fed);
    for (int j = 0; j < vectors && !ended_; ++j) {
        if (j > 0) {
            host::set_time(zuv_trunc_int32(frame_ * 1000.0 / sr_));
            now_ms_ = frame_ * 1000.0 / sr_;
        }
        host::dsp_deliver(j);
        for (auto& inst : instances_) note_fog_starts(*inst, inst->batch[static_cast<std::size_t>(j)]);
        mix(static_cast<std::size_t>(j), true);
        vector_done(j);
    }
}

engine::instance* engine::of_object(host::t_object* obj) const {
    const auto it = std::lower_bound(by_object_.begin(), by_object_.end(), obj, [](const auto& p, host::t_object* o) {
        return std::less<host::t_object*>{}(p.first, o);
    });
    return it != by_object_.end() && it->first == obj ? it->second : nullptr;
}

// A batch's vector of the instance's driven inlets, from its ramps.
void engine::feed(instance& inst, int vector) {
    const std::size_t vs = static_cast<std::size_t>(vs_);
    const std::size_t j = static_cast<std::size_t>(vector);
    for (std::size_t k = 0; k < inst.tracks.size(); ++k) {
        if (inst.batch_in[k].empty()) continue;
        const std::span<float> in = inst.batch_in[k].subspan(j * vs, vs);
        inst.tracks[k].fill(in, frame_ + vector * vs_);
        inst.batch[j].last[k] = in.back();
    }
    inst.fed = vector + 1;
}

// On the thread that renders the instance: its inlets before each vector,
// its fogs after.
void engine::before_vector(void* self, host::t_object* obj, int vector) {
    engine& e = *static_cast<engine*>(self);
    if (instance* inst = e.of_object(obj)) e.feed(*inst, vector);
}

void engine::after_vector(void* self, host::t_object* obj, int vector) {
    instance* inst = static_cast<engine*>(self)->of_object(obj);
    if (!inst) return;
    const edor::fog_counts n = edor::fogs(obj);
    vector_figures& f = inst->batch[static_cast<std::size_t>(vector)];
    f.in_use = n.in_use;
    f.started = n.started;
}

// The vector at frame_ is in the block (`vector` of a batch, or -1 alone):
// on to the next, unless the render ends here.
void engine::vector_done(int vector) {
    have_ += static_cast<std::size_t>(stop_ ? std::min(vs_, *stop_ - frame_) : vs_);
    frame_ += vs_;
    if (stop_) {
        ended_ = frame_ >= *stop_;
    } else if (settings_.until_end) {
        // Silence between statements is part of a session: only `end` ends it.
    } else if (score_done() && frame_ > last_ && no_fog_sounds_or_comes(vector)) {
        ended_ = true;
    } else if (frame_ >= bound_) {
        ended_ = true;
        cut_at_bound_ = true;
    }
}

bool engine::finished() const { return !error_.empty() || (ended_ && pos_ == have_); }

std::size_t engine::process(std::span<float> out, std::size_t frames) {
    const std::size_t ch = static_cast<std::size_t>(channels_);
    if (ch > 0) frames = std::min(frames, out.size() / ch);
    std::size_t done = 0;
    while (done < frames) {
        if (pos_ == have_ && (ended_ || !run_vector(frames - done) || blocked_)) break;
        const std::size_t n = std::min(frames - done, have_ - pos_);
        std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(pos_ * ch), n * ch,
                    out.begin() + static_cast<std::ptrdiff_t>(done * ch));
        pos_ += n;
        done += n;
    }
    handed_out_ += static_cast<std::int64_t>(done);
    return done;
}

std::size_t engine::process(std::span<float* const> channels, std::size_t frames) {
    const std::size_t ch = static_cast<std::size_t>(channels_);
    std::size_t done = 0;
    while (done < frames) {
        if (pos_ == have_ && (ended_ || !run_vector(frames - done) || blocked_)) break;
        const std::size_t n = std::min(frames - done, have_ - pos_);
        for (std::size_t c = 0; c < ch && c < channels.size(); ++c)
            for (std::size_t i = 0; i < n; ++i) channels[c][done + i] = block_[(pos_ + i) * ch + c];
        pos_ += n;
        done += n;
    }
    handed_out_ += static_cast<std::int64_t>(done);
    return done;
}

// One line through the score's own parser, after a `new` for every instance
// so that it knows their names.
result<statement> engine::parse_one(std::string_view line) const {
    if (line.find_first_of("\n\r") != std::string_view::npos) return failure{"one statement at a time"};
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') return failure{"no statement"};
    line.remove_prefix(start);
    std::string text;
    for (const auto& i : instances_) text += "new " + i->name + "\n";
    const int at = static_cast<int>(instances_.size()) + 1;
    const std::string_view first = line.substr(0, line.find_first_of(" \t"));
    const bool timed_word = first != "buffer" && first != "new";
    text += timed_word ? "0 " + std::string(line) : std::string(line);
    const parsed_score p = parse_score(text, score_file_, &sent_random_);
    if (!p.errors.empty()) return failure{p.errors.front().line == at ? p.errors.front().what : "bad statement"};
    if (p.value.instances.size() != instances_.size())
        return failure{"\"new\" cannot be sent: instances are made when the engine starts"};
    if (p.value.events.size() != 1) return failure{"no statement"};  // a line of only ";"
    return p.value.events.front();
}

result<bool> engine::send(std::string_view line) { return send_at(frame_, line); }

result<bool> engine::send_at(std::int64_t sample, std::string_view line) {
    const result<std::int32_t> at = place(sample, line);
    if (!at) return failure{at.error()};
    return true;
}

result<std::int32_t> engine::place(std::int64_t sample, std::string_view line) {
    if (ended_) return failure{"the engine has finished"};
    result<statement> s = check(line);
    if (!s) return failure{s.error()};
    return place(sample, std::move(*s));
}

result<statement> engine::check(std::string_view line) const {
    result<statement> s = parse_one(line);
    if (!s) return s;
    const statement& what = *s;
    if (what.kind == statement_kind::signal && !by_name_.at(what.name)->driven[static_cast<std::size_t>(what.inlet)])
        return failure{"inlet " + std::to_string(what.inlet) + " of " + what.name +
                       " takes no signal: the score has no \"sig\" statement for it"};
    if (what.kind == statement_kind::load && what.sound.kind == sound_kind::file) {
        const result<sound_info> info = loader_.probe(what.sound.file);
        if (!info) return failure{info.error()};
        if (what.sound.pick > info->channels)
            return failure{what.sound.file.string() + " has no channel " + std::to_string(what.sound.pick)};
    }
    return s;
}

result<std::int32_t> engine::place(std::int64_t sample, statement what) {
    if (ended_) return failure{"the engine has finished"};
    const std::int64_t room = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) -
                              static_cast<std::int64_t>((fog_tail_bound_s + 1.0) * sr_) - vs_;
    const std::int32_t at = static_cast<std::int32_t>(std::clamp<std::int64_t>(sample, frame_, room));
    timed t;
    t.event.sample = at;
    what.time_ms = at * 1000.0 / sr_;
    if (what.kind == statement_kind::signal)
        t.event.ramp_samples = std::min(samples_in(what.ramp_ms, sr_), static_cast<std::int32_t>(room - at));
    t.event.what = std::move(what);
    if (t.event.what.kind == statement_kind::end) {
        stop_ = std::min(stop_.value_or(at), at);
        ended_ = frame_ >= *stop_;
        return at;
    }
    last_ = std::max(last_, at + t.event.ramp_samples);
    bound_ = last_ + zuv_trunc_int32(fog_tail_bound_s * sr_);
    if (t.event.what.kind == statement_kind::load) ask_load(t);
    queue(std::move(t));
    return at;
}

// After everything already sent for the same sample.
void engine::queue(timed t) {
    const auto later = std::upper_bound(sent_.begin(), sent_.end(), t.event.sample,
                                        [](std::int32_t a, const timed& b) { return a < b.event.sample; });
    sent_.insert(later, std::move(t));
}

result<std::int64_t> engine::send_curve(std::string_view name, int inlet, std::vector<float> values) {
    if (ended_) return failure{"the engine has finished"};
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) return failure{"no instance is called \"" + std::string(name) + "\""};
    if (inlet < 0 || inlet > 1) return failure{"inlet " + std::to_string(inlet) + ": only inlets 0 and 1 take a signal"};
    if (!it->second->driven[static_cast<std::size_t>(inlet)])
        return failure{"inlet " + std::to_string(inlet) + " of " + std::string(name) +
                       " takes no signal: the score has no \"sig\" statement for it"};
    const std::int64_t room = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) -
                              static_cast<std::int64_t>((fog_tail_bound_s + 1.0) * sr_) - vs_;
    if (static_cast<std::int64_t>(frame_) + static_cast<std::int64_t>(values.size()) > room)
        return failure{"a curve of " + std::to_string(values.size()) + " values runs past the longest render"};
    timed t;
    t.event.sample = frame_;
    t.event.what.kind = statement_kind::signal;
    t.event.what.name = std::string(name);
    t.event.what.inlet = inlet;
    t.event.what.time_ms = frame_ * 1000.0 / sr_;
    const std::int32_t length = static_cast<std::int32_t>(values.size());
    t.values = std::make_shared<const std::vector<float>>(std::move(values));
    last_ = std::max(last_, frame_ + length);
    bound_ = last_ + zuv_trunc_int32(fog_tail_bound_s * sr_);
    queue(std::move(t));
    return static_cast<std::int64_t>(frame_);
}

result<bool> engine::send_sound(std::string_view name, sound s) {
    if (ended_) return failure{"the engine has finished"};
    if (s.channels < 1 || s.samples.size() % static_cast<std::size_t>(s.channels) != 0 || !(s.sample_rate > 0.0f))
        return failure{"a sound needs one channel or more, whole frames and a sample rate above 0"};
    timed t;
    t.event.sample = frame_;
    t.event.what.kind = statement_kind::load;
    t.event.what.name = std::string(name);
    t.event.what.time_ms = frame_ * 1000.0 / sr_;
    t.load = next_load_++;
    ready_.emplace(t.load, loaded_sound{t.load, std::make_shared<const sound>(std::move(s)), {}});
    last_ = std::max(last_, frame_);
    bound_ = last_ + zuv_trunc_int32(fog_tail_bound_s * sr_);
    queue(std::move(t));
    return true;
}

bool engine::restart_dsp(int vector_size) {
    if (vector_size < 1 || vector_size > 2048 || pos_ != have_) return false;
    host::dsp_stop();
    vs_ = vector_size;
    host::set_audio(vs_, static_cast<float>(sr_));
    block_.assign(static_cast<std::size_t>(vs_) * static_cast<std::size_t>(channels_) * static_cast<std::size_t>(batch_),
                  0.0f);
    host::dsp_start();
    return true;
}

std::optional<fog_figures> engine::fogs(std::string_view name) const {
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return count(*it->second);
}

fog_figures engine::fogs() const {
    fog_figures total;
    for (const auto& i : instances_) {
        const fog_figures f = count(*i);
        total.in_use += f.in_use;
        total.started += f.started;
    }
    return total;
}

double engine::known_length_s() const { return std::max(stop_ ? *stop_ / sr_ : 0.0, last_ / sr_); }

}  // namespace session
