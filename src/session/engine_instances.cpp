// The life of an engine's instances: made at the start or at their time,
// deleted, freed; in real time made off the audio thread and handed over
// (linked in, unlinked, sent back to be freed) through reserved room.
#include "session/engine_internal.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "object/class.h"
#include "object/query.h"

namespace session {

void engine::instance_free::operator()(instance* i) const {
    const std::unique_ptr<instance> record(i);
    if (!i || !i->object) return;
    // After the host world is emptied the object is gone already: freeobject
    // knows it no more.
    const host::world_scope in(*i->world);
    host::freeobject(i->object);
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
    if (callbacks_.fog_started) edor::watch_fog_starts(inst->object, frame_);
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
        fail(file_of(n.source).string() + ":" + std::to_string(n.line) + ": cannot make " + s_vuri_name + " " + n.name);
        return nullptr;
    }
    made_instance inst(std::make_unique<instance>(n.name, obj, *host_).release());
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
    const host::world_scope in(*host_);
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
    if (callbacks_.fog_started) edor::watch_fog_starts(t.made->object, frame_);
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
    drain_starts(*gone);
    const fog_figures last = count(*gone);
    started_by_deleted_ += last.started;
    refused_by_deleted_ += last.refused;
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
    const host::world_scope in(*host_);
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
    const fog_figures last = count(*gone);
    started_by_deleted_ += last.started;
    refused_by_deleted_ += last.refused;
    std::erase_if(instances_, [gone](const made_instance& i) { return i.get() == gone; });
}

void engine::drive_signals() {
    for (const timed& t : events_)
        if (t.event.what.kind == statement_kind::signal)
            driven_[t.event.what.name][static_cast<std::size_t>(t.event.what.inlet)] = true;
}

engine::instance* engine::of_object(host::t_object* obj) const {
    const auto it = std::lower_bound(by_object_.begin(), by_object_.end(), obj, [](const auto& p, host::t_object* o) {
        return std::less<host::t_object*>{}(p.first, o);
    });
    return it != by_object_.end() && it->first == obj ? it->second : nullptr;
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

int engine::instances_planned() const {
    int n = static_cast<int>(instances_.size());
    sent_.each([&n](std::int64_t, std::uint64_t, const timed& t) {
        if (t.event.what.kind == statement_kind::make) ++n;
        if (t.event.what.kind == statement_kind::remove) --n;
    });
    return n;
}

}  // namespace session
