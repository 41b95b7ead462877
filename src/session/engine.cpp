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

// Where the console lines of an instance made off the audio thread go.
thread_local std::vector<std::string>* lines_of_made = nullptr;

// Routines a real-time engine keeps room for in the chain, per instance it
// may make while it plays.
constexpr std::size_t routines_per_instance = 4;
constexpr std::size_t instances_made_live = 64;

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
    host::dsp_prepared dsp;  // real time: its routines until linked in
    std::map<std::string, instance*, std::less<>>::node_type name_node;  // real time: its by_name_ entry, out
    std::vector<vector_figures> batch;  // after each vector of a batch
    std::array<std::span<float>, 2> batch_in;  // the driven inlets' vectors of a batch
    int fed = 0;                               // vectors of the batch fed so far

    instance(std::string n, host::t_object* obj) : name(std::move(n)), object(obj) {}
};

void engine::instance_free::operator()(instance* i) const {
    const std::unique_ptr<instance> record(i);
    // After the host world is emptied the object is gone already: freeobject
    // knows it no more.
    if (i && i->object) host::freeobject(i->object);
}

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
      sent_(settings.real_time ? settings.waiting : 0),  // else grown as needed
      stop_(plan.stop),
      last_(plan.last),
      bound_(plan.bound) {
    an_engine_lives = true;
    for (planned_event& p : plan.events) {
        timed t;
        t.event = std::move(p);
        if (settings_.real_time && t.event.what.kind == statement_kind::message)
            t.context = statement_context(t.event.what);
        events_.push_back(std::move(t));
    }
    host::reset_world();
    edor::register_module();
    host::set_audio(vs_, static_cast<float>(sr_));
    host::set_time(0);
    host::set_console_sink([this](host::line_kind kind, std::string_view text) {
        if (lines_of_made) {
            lines_of_made->emplace_back(text);
            return;
        }
        if (kind == host::line_kind::error && callbacks_.object_error) callbacks_.object_error();
        if (callbacks_.console) callbacks_.console(callbacks_.console_context ? context() : std::string_view(), text);
    });
    if (settings_.load_on_thread) worker_.emplace(loads_, loader_);
    host::load(s_vuri_name);  // its banner before, and apart from, any statement's lines
    drive_signals();
    if (!make_instances(plan.instances)) return;
    int made_later = 0;
    for (const auto& i : instances_) channels_ = std::max(channels_, i->outputs);
    for (const timed& t : events_)
        if (t.event.what.kind == statement_kind::make) {
            channels_ = std::max(channels_, edor::outputs_made(t.event.what.atoms));
            ++made_later;
        }
    if (plan.outputs > 0) channels_ = plan.outputs;
    if (settings_.outputs > 0) channels_ = settings_.outputs;
    // Real time: the score's later instances are made now, off the audio
    // thread, and only linked in at their time.
    if (settings_.real_time) {
        for (timed& t : events_) {
            if (t.event.what.kind != statement_kind::make) continue;
            applying_ = &t.event.what;
            t.made = made_for(t.event.what);
            applying_ = nullptr;
            if (!t.made) return;
            t.made->dsp = host::dsp_prepare(t.made->object);
        }
        instances_.reserve(instances_.size() + static_cast<std::size_t>(made_later) + instances_made_live);
        graveyard_.reserve(instances_made_live);
        routines_reserved_ = routines_per_instance * (static_cast<std::size_t>(made_later) + instances_made_live);
    }
    // Instances share nothing while they render, and are mixed in their order
    // whichever thread rendered them: any count gives the same samples.
    // A real-time caller's thread runs the chain alone, vector by vector:
    // waking workers is a system call.
    const int threads =
        settings_.real_time ? 1 : std::min(settings_.jobs, static_cast<int>(instances_.size()) + made_later);
    batch_ = threads > 1 ? settings_.batch : 1;
    for (auto& i : instances_) index_object(*i);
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
    if (routines_reserved_ > 0) host::dsp_reserve(routines_reserved_);
    keep_room_for_unlinking();
    ended_ = stop_ && *stop_ <= 0;
    if (settings_.until_end)
        too_long_ = "edor: the session reached " + std::to_string(static_cast<std::int64_t>(last_sample() / sr_)) +
                    " s, the longest a score can name at " + std::to_string(static_cast<std::int64_t>(sr_)) +
                    " Hz: it ends there";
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
    return std::all_of(made.begin(), made.end(), [this](const statement& n) { return make_instance(n); });
}

// At the start, or before a vector while the DSP runs: then it joins the end
// of the chain and of the mix.
bool engine::make_instance(const statement& n) {
    applying_ = &n;
    made_instance inst = made_for(n);
    applying_ = nullptr;
    if (!inst) return false;
    if (host::dsp_running()) host::dsp_add_object(inst->object);
    index_object(*inst);
    by_name_.insert(std::move(inst->name_node));  // its node in hand: a delete then frees nothing
    instances_.push_back(std::move(inst));
    return true;
}

// The object and its record, not yet in the chain nor in the mix.
engine::made_instance engine::made_for(const statement& n) {
    host::t_object* obj = host::newinstance(s_vuri_name, n.atoms);
    if (!obj) {
        fail(score_file_.string() + ":" + std::to_string(n.line) + ": cannot make " + s_vuri_name + " " + n.name);
        return nullptr;
    }
    made_instance inst(std::make_unique<instance>(n.name, obj).release());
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
    if (const auto d = driven_.find(n.name); d != driven_.end()) {
        inst->driven = d->second;
        for (std::size_t k = 0; k < inst->driven.size(); ++k) {
            if (!inst->driven[k]) continue;
            host::connect_signal(obj, static_cast<int>(k), true);
            // Every change waiting at once: what is sent, and the score's.
            if (settings_.real_time) inst->tracks[k].reserve(settings_.waiting + events_.size());
        }
    }
    std::map<std::string, instance*, std::less<>> entry;
    entry.emplace(n.name, inst.get());
    inst->name_node = entry.extract(entry.begin());
    return inst;
}

engine::made_instance engine::prepare_instance(const statement& what, std::vector<std::string>& lines) {
    const std::lock_guard lock(world_);
    lines_of_made = &lines;
    made_instance inst = made_for(what);
    lines_of_made = nullptr;
    if (inst) inst->dsp = host::dsp_prepare(inst->object);
    return inst;
}

// Real time: where each linked instance's routines go when it is deleted.
void engine::keep_room_for_unlinking() {
    if (!settings_.real_time) return;
    for (made_instance& inst : instances_) inst->dsp = host::dsp_room(inst->object);
}

// Audio thread: what was made elsewhere joins the chain and the mix, in
// memory reserved for it.
bool engine::link(timed& t) {
    if (!host::dsp_commit(t.made->dsp)) {
        fail("edor: instance " + t.made->name + " cannot join the DSP chain: no room was kept for it");
        return false;
    }
    by_name_.insert(std::move(t.made->name_node));
    instances_.push_back(std::move(t.made));
    return true;
}

// Audio thread: the instance leaves the chain and the mix, and goes to be
// freed elsewhere.
void engine::unlink(const std::string& name) {
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) return;
    instance* gone = it->second;
    started_by_deleted_ += count(*gone).started;
    host::dsp_unlink(gone->object, gone->dsp);
    const auto at =
        std::find_if(instances_.begin(), instances_.end(), [gone](const made_instance& i) { return i.get() == gone; });
    made_instance record = std::move(*at);
    instances_.erase(at);
    record->name_node = by_name_.extract(it);
    while (!graveyard_.empty() && deleted_.push(std::move(graveyard_.back()))) graveyard_.pop_back();
    if (deleted_.push(std::move(record))) return;
    // Only past every reserve is it freed here.
    if (graveyard_.size() < graveyard_.capacity()) graveyard_.push_back(std::move(record));
}

void engine::free_deleted() {
    const std::lock_guard lock(world_);
    while (made_instance* gone = deleted_.front()) {
        gone->reset();
        deleted_.pop();
    }
}

// For the threads of a batch, which find an instance by its object (an
// instance linked in by a real-time engine, which renders no batches, is
// not indexed).
void engine::index_object(instance& inst) {
    inst.batch.resize(static_cast<std::size_t>(batch_));
    const auto at = std::lower_bound(by_object_.begin(), by_object_.end(), inst.object,
                                     [](const auto& p, host::t_object* o) { return std::less<host::t_object*>{}(p.first, o); });
    by_object_.insert(at, {inst.object, &inst});
}

// Its fogs go with it; the instances after it move up in the mix.
void engine::delete_instance(const std::string& name) {
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) return;
    instance* gone = it->second;
    by_name_.erase(it);
    std::erase_if(by_object_, [gone](const auto& p) { return p.second == gone; });
    started_by_deleted_ += count(*gone).started;
    std::erase_if(instances_, [gone](const made_instance& i) { return i.get() == gone; });
}

void engine::drive_signals() {
    for (const timed& t : events_)
        if (t.event.what.kind == statement_kind::signal)
            driven_[t.event.what.name][static_cast<std::size_t>(t.event.what.inlet)] = true;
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

// The memory the sound replaces goes to the feeder to be freed, or stays in
// the slot until the sender's thread takes it back with the next statement.
bool engine::load_sent(timed& t) {
    prepared_sound& p = t.sound;
    if (!host::buffer_adopt(t.event.what.name, p.channels, p.frames, p.sample_rate, p.samples)) {
        fail("edor: cannot make buffer~ " + t.event.what.name + " of " + std::to_string(p.frames) + " frames");
        return false;
    }
    if (p.samples && feeder_) feeder_->discard(std::move(p.samples));
    return true;
}

result<prepared_sound> engine::prepare_sound(const statement& load) const {
    prepared_sound p = session::prepare_sound({0, load.sound, false, static_cast<float>(sr_)}, loader_);
    if (!p.error.empty()) return failure{std::move(p.error)};
    host::buffer_reserve(load.name);
    return p;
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
            applying_context_ = t.context.empty() ? nullptr : &t.context;
            host::send_atoms(inst.object, what.inlet, what.atoms);
            inst.last_line = what.line;
            note_fog_starts(inst);
            applying_ = nullptr;
            applying_context_ = nullptr;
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
        case statement_kind::load:
            if (t.sound.samples) return load_sent(t);
            return feeder_ && t.load != 0 && feeder_->ready(t.load) ? load_fed(t) : load_now(t);
        case statement_kind::unload: unload(what.name); return true;
        case statement_kind::make: now_ms_ = what.time_ms; return t.made ? link(t) : make_instance(what);
        case statement_kind::remove:
            if (settings_.real_time)
                unlink(what.name);
            else
                delete_instance(what.name);
            return true;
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

// A statement's time as written.
std::string engine::statement_context(const statement& s) const {
    const std::string line = s.line > 0 ? ":" + std::to_string(s.line) : std::string();
    return score_file_.string() + line + " (" + shortest(s.time_ms) + " ms, " + s.name + ")";
}

// Made at the start for the score's statements, and into a fixed array for a
// vector's: a real-time engine's console lines make no string.
std::string_view engine::context() {
    if (applying_context_) return *applying_context_;
    if (applying_) return applying_text_ = statement_context(*applying_);
    if (const host::t_object* obj = host::performing_object())
        for (const auto& i : instances_)
            if (i->object == obj) {
                // A vector's start to a tenth of a millisecond.
                const int n = std::snprintf(vector_context_.data(), vector_context_.size(), "(%.1f ms, %s)", now_ms_,
                                            i->name.c_str());
                return {vector_context_.data(), std::min(static_cast<std::size_t>(std::max(n, 0)),
                                                         vector_context_.size() - 1)};
            }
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
        const bool from_sent = !sent_.empty() && sent_.front_sample() < end;
        if (from_score && (!from_sent || events_[next_].event.sample <= sent_.front_sample())) {
            // Real time: the statements so far are in; the rest wait with
            // the vector for the sound.
            if (feeder_ && !fed_ready(events_[next_])) {
                blocked_ = true;
                return true;
            }
            timed& t = events_[next_++];
            if (!t.done && !apply(t)) return false;
        } else if (from_sent) {
            // Applied in its slot, which keeps its storage: nothing is freed here.
            if (!apply(sent_.front())) return false;
            sent_.pop();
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
    if (!sent_.empty()) before(sent_.front_sample());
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
        // Silence between statements is part of a session: only `end` ends
        // it, or the last sample a statement can name.
        if (frame_ >= last_sample() && error_.empty()) {
            error_.swap(too_long_);  // made at the start: an audio thread allocates nothing here
            ended_ = true;
        }
    } else if (score_done() && frame_ > last_ && no_fog_sounds_or_comes(vector)) {
        ended_ = true;
    } else if (frame_ >= bound_) {
        ended_ = true;
        cut_at_bound_ = true;
    }
}

// The last sample a statement may land on: sample counts are 32-bit, and a
// fog sent there still has its bound and a vector to end in.
std::int64_t engine::last_sample() const {
    return static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) -
           static_cast<std::int64_t>((fog_tail_bound_s + 1.0) * sr_) - vs_;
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

// One line through the score's own parser, after a `new` for every name it
// may use so that it knows them; whether the instance lives when the line
// lands is for place().
result<statement> engine::parse_one(std::string_view line, const std::set<std::string, std::less<>>& names) const {
    if (line.find_first_of("\n\r") != std::string_view::npos) return failure{"one statement at a time"};
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') return failure{"no statement"};
    line.remove_prefix(start);
    const std::string_view first = line.substr(0, line.find_first_of(" \t"));
    std::string text;
    int at = 1;
    // A `new` needs no names: with its own among them it would be made twice.
    if (first != "new")
        for (const std::string& n : names) {
            text += "new " + n + "\n";
            ++at;
        }
    text += first != "buffer" ? "0 " + std::string(line) : std::string(line);
    const parsed_score p = parse_score(text, score_file_, &sent_random_);
    if (!p.errors.empty()) return failure{p.errors.front().line == at ? p.errors.front().what : "bad statement"};
    if (p.value.events.size() != 1) return failure{"no statement"};  // a line of only ";"
    return p.value.events.front();
}

std::set<std::string, std::less<>> engine::names_now() const {
    std::set<std::string, std::less<>> names;
    for (const auto& [name, inst] : by_name_) names.insert(name);
    sent_.each([&names](std::int64_t, std::uint64_t, const timed& t) {
        if (t.event.what.kind == statement_kind::make) names.insert(t.event.what.name);
    });
    return names;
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

result<statement> engine::check(std::string_view line) const { return check(line, names_now()); }

result<statement> engine::check(std::string_view line, const std::set<std::string, std::less<>>& names) const {
    result<statement> s = parse_one(line, names);
    if (!s) return s;
    const statement& what = *s;
    if (what.kind == statement_kind::message) edor::prepare_message(what.inlet, what.atoms);
    const auto driven = driven_.find(what.name);
    if (what.kind == statement_kind::make && edor::outputs_made(what.atoms) > channels_)
        return failure{"an instance of " + std::to_string(edor::outputs_made(what.atoms)) +
                       " outputs does not fit the output's " + std::to_string(channels_) + " channel" +
                       (channels_ == 1 ? "" : "s")};
    if (what.kind == statement_kind::signal &&
        (driven == driven_.end() || !driven->second[static_cast<std::size_t>(what.inlet)]))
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
    if (ended_) return failure{std::string(reason(refusal::finished))};
    if (const char* why = life_refusal(what, sample)) {
        char text[256];
        std::snprintf(text, sizeof text, why, what.name.c_str());
        return failure{text};
    }
    prepared_sound no_sound;
    made_instance not_made;
    const placing p = place_exchanging(sample, what, no_sound, not_made);
    if (p.refused == refusal::full)
        return failure{std::string(reason(p.refused)) + ": at most " + std::to_string(settings_.waiting)};
    if (p.refused != refusal::none) return failure{std::string(reason(p.refused))};
    return p.sample;
}

std::string_view engine::reason(refusal r) {
    switch (r) {
        case refusal::none: break;
        case refusal::finished: return "the engine has finished";
        case refusal::full: return "too many statements waiting for their time";
        case refusal::made_elsewhere: return "an instance is made off the audio thread first (engine::prepare_instance)";
    }
    return {};
}

engine::placing engine::place_exchanging(std::int64_t sample, statement& what, prepared_sound& sound,
                                         made_instance& made) {
    if (ended_) return {0, refusal::finished};
    if (what.kind == statement_kind::make && settings_.real_time && !made) return {0, refusal::made_elsewhere};
    const std::int64_t room = last_sample();
    const std::int32_t at = landing(sample);
    what.time_ms = at * 1000.0 / sr_;
    if (what.kind == statement_kind::end) {
        stop_ = std::min(stop_.value_or(at), at);
        ended_ = frame_ >= *stop_;
        return {at};
    }
    if (settings_.real_time && sent_.full()) return {0, refusal::full};
    const std::int32_t ramp = what.kind == statement_kind::signal
                                  ? std::min(samples_in(what.ramp_ms, sr_), static_cast<std::int32_t>(room - at))
                                  : 0;
    last_ = std::max(last_, at + ramp);
    bound_ = last_ + zuv_trunc_int32(fog_tail_bound_s * sr_);
    timed& t = queue(at);
    t.event.sample = at;
    t.event.ramp_samples = ramp;
    t.event.default_sample = false;
    t.load = 0;
    t.values.reset();
    t.done = false;
    std::swap(t.event.what, what);
    std::swap(t.sound, sound);
    std::swap(t.made, made);
    if (t.event.what.kind == statement_kind::load && !t.sound.samples) ask_load(t);
    return {at};
}

// Whether an instance of `name` lives at `sample`, once what is sent for it
// up to there (and for that very sample, before this) is applied.
bool engine::alive_at(std::string_view name, std::int32_t sample) const {
    // The latest `new` or `delete` of it up to there decides.
    bool alive = by_name_.contains(name);
    std::optional<std::pair<std::int64_t, std::uint64_t>> latest;
    sent_.each([&](std::int64_t at, std::uint64_t arrival, const timed& t) {
        const statement_kind k = t.event.what.kind;
        if (at > sample || (k != statement_kind::make && k != statement_kind::remove) || t.event.what.name != name)
            return;
        if (latest && std::pair{at, arrival} < *latest) return;
        latest = {at, arrival};
        alive = k == statement_kind::make;
    });
    return alive;
}

// Why a statement sent for `at` cannot land there: an instance must live for
// what is sent to it, and its life can only be extended at its end. Walks
// what is waiting; allocates nothing.
const char* engine::life_refusal(const statement& what, std::int64_t sample) const {
    const statement_kind k = what.kind;
    if (k != statement_kind::make && k != statement_kind::remove && k != statement_kind::message &&
        k != statement_kind::signal)
        return nullptr;
    const std::int32_t at = landing(sample);
    const bool alive = alive_at(what.name, at);
    if (k == statement_kind::message || k == statement_kind::signal)
        return alive ? nullptr : "unknown instance \"%s\" at this time";
    if (k == statement_kind::make && alive) return "instance \"%s\" is already made";
    if (k == statement_kind::remove && !alive) return "unknown instance \"%s\" at this time";
    bool later = false;
    sent_.each([&](std::int64_t, std::uint64_t, const timed& t) {
        later = later || (t.event.sample > at && t.event.what.name == what.name &&
                          t.event.what.kind != statement_kind::load && t.event.what.kind != statement_kind::unload);
    });
    return later ? "statements for instance \"%s\" wait for a later time" : nullptr;
}

std::int32_t engine::landing(std::int64_t sample) const {
    const std::int64_t room = last_sample();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sample, frame_, room));
}

int engine::instances_planned() const {
    int n = static_cast<int>(instances_.size());
    sent_.each([&n](std::int64_t, std::uint64_t, const timed& t) {
        if (t.event.what.kind == statement_kind::make) ++n;
        if (t.event.what.kind == statement_kind::remove) --n;
    });
    return n;
}

// After everything already sent for the same sample.
engine::timed& engine::queue(std::int32_t sample) { return sent_.add(sample); }

result<std::int64_t> engine::send_curve(std::string_view name, int inlet, std::vector<float> values) {
    if (ended_) return failure{"the engine has finished"};
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) return failure{"no instance is called \"" + std::string(name) + "\""};
    if (inlet < 0 || inlet > 1) return failure{"inlet " + std::to_string(inlet) + ": only inlets 0 and 1 take a signal"};
    if (!it->second->driven[static_cast<std::size_t>(inlet)])
        return failure{"inlet " + std::to_string(inlet) + " of " + std::string(name) +
                       " takes no signal: the score has no \"sig\" statement for it"};
    const std::int64_t room = last_sample();
    if (static_cast<std::int64_t>(frame_) + static_cast<std::int64_t>(values.size()) > room)
        return failure{"a curve of " + std::to_string(values.size()) + " values runs past the longest render"};
    timed& t = queue(frame_);
    t = timed{};
    t.event.sample = frame_;
    t.event.what.kind = statement_kind::signal;
    t.event.what.name = std::string(name);
    t.event.what.inlet = inlet;
    t.event.what.time_ms = frame_ * 1000.0 / sr_;
    const std::int32_t length = static_cast<std::int32_t>(values.size());
    t.values = std::make_shared<const std::vector<float>>(std::move(values));
    last_ = std::max(last_, frame_ + length);
    bound_ = last_ + zuv_trunc_int32(fog_tail_bound_s * sr_);
    return static_cast<std::int64_t>(frame_);
}

result<bool> engine::send_sound(std::string_view name, sound s) {
    if (ended_) return failure{"the engine has finished"};
    if (s.channels < 1 || s.samples.size() % static_cast<std::size_t>(s.channels) != 0 || !(s.sample_rate > 0.0f))
        return failure{"a sound needs one channel or more, whole frames and a sample rate above 0"};
    timed& t = queue(frame_);
    t = timed{};
    t.event.sample = frame_;
    t.event.what.kind = statement_kind::load;
    t.event.what.name = std::string(name);
    t.event.what.time_ms = frame_ * 1000.0 / sr_;
    t.load = next_load_++;
    ready_.emplace(t.load, loaded_sound{t.load, std::make_shared<const sound>(std::move(s)), {}});
    last_ = std::max(last_, frame_);
    bound_ = last_ + zuv_trunc_int32(fog_tail_bound_s * sr_);
    return true;
}

std::optional<fog_figures> engine::fogs(std::string_view name) const {
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return count(*it->second);
}

fog_figures engine::fogs() const {
    fog_figures total;
    total.started = started_by_deleted_;
    for (const auto& i : instances_) {
        const fog_figures f = count(*i);
        total.in_use += f.in_use;
        total.started += f.started;
    }
    return total;
}

double engine::known_length_s() const { return std::max(stop_ ? *stop_ / sr_ : 0.0, last_ / sr_); }

}  // namespace session
