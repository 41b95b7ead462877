// Sound loading: the score's buffers asked for ahead, read on a thread or
// fed in real time, and put into their buffer~ at their time.
#include "session/engine_internal.h"

#include <algorithm>
#include <utility>

#include "zuv/zuv.h"

namespace session {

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
    const host::world_scope in(*host_);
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

result<bool> engine::send_sound(std::string_view name, sound s) {
    const host::world_scope in(*host_);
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

}  // namespace session
