// The score engine's start and end, and its vector loop: statements
// applied at their vector, the chain run vector by vector or in batches, the
// mix and what is handed out.
#include "session/engine_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "object/class.h"
#include "object/query.h"
#include "session/notes.h"
#include "zuv/zuv.h"

namespace session {

thread_local std::vector<std::string>* lines_of_made = nullptr;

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
      bound_(plan.bound),
      included_(std::move(plan.included)) {
    const host::world_scope in(*host_);
    for (planned_event& p : plan.events) {
        timed t;
        t.event = std::move(p);
        if (settings_.real_time && t.event.what.kind == statement_kind::message)
            t.context = statement_context(t.event.what);
        events_.push_back(std::move(t));
    }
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
        if (kind == host::line_kind::error && applying_ && callbacks_.note && !settings_.real_time)
            if (const std::optional<std::string> n = unit_note(text, applying_->atoms))
                callbacks_.note(std::string(context()) + ": " + *n);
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
    const host::world_scope in(*host_);
    worker_.reset();
    feeder_.reset();
    host::reset_world();
}

void engine::fail(std::string what) {
    if (error_.empty()) error_ = std::move(what);
    ended_ = true;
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
            inst.last_source = what.source;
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
            if (!settings_.real_time) freed_.erase(what.name);
            if (t.sound.samples) return load_sent(t);
            return feeder_ && t.load != 0 && feeder_->ready(t.load) ? load_fed(t) : load_now(t);
        case statement_kind::unload:
            if (!settings_.real_time) freed_.insert(what.name);  // for the notes
            unload(what.name);
            return true;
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
            timed& t = sent_.front();
            if (!apply(t)) return false;
            if (t.ticket != 0 && callbacks_.applied) callbacks_.applied(t.ticket, t.event.sample);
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
    const host::world_scope in(*host_);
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
    const host::world_scope in(*host_);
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

double engine::known_length_s() const { return std::max(stop_ ? *stop_ / sr_ : 0.0, last_ / sr_); }

}  // namespace session
