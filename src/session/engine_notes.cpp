// What the engine tells beside the samples: where and when a console line
// comes from, the notes on what cannot sound, the fog counts.
#include "session/engine_internal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "object/query.h"
#include "session/notes.h"

namespace session {

// The notes of notes.h, once for each instance and buffer, when fogs have
// started since the last look.
void engine::note_fog_starts(instance& inst) { note_fog_starts(inst, figures_now(inst)); }

void engine::drain_starts(instance& inst) {
    if (!callbacks_.fog_started) return;
    std::array<edor::fog_start, 64> room;
    for (;;) {
        const int n = edor::drain_fog_starts(inst.object, room, starts_dropped_);
        if (n == 0) return;
        const int index = static_cast<int>(std::find_if(instances_.begin(), instances_.end(),
                                                        [&](const made_instance& i) { return i.get() == &inst; }) -
                                           instances_.begin());
        for (int k = 0; k < n; ++k) {
            grain g = grain_of(room[static_cast<std::size_t>(k)], inst.outputs, sr_);
            g.instance = index;
            callbacks_.fog_started(g);
        }
        if (n < static_cast<int>(room.size())) return;
    }
}

void engine::note_fog_starts(instance& inst, const vector_figures& now) {
    drain_starts(inst);
    const std::int64_t started = now.started;
    if (started == std::exchange(inst.started_seen, started) || !callbacks_.note) return;
    const edor::reading r = edor::next_reading(inst.object);
    const host::t_buffer* b = host::buffer_find(r.buffer_name);
    fog_start f;
    f.instance = inst.name;
    f.outputs = r.outputs;
    f.buffer = r.buffer_name;
    f.buffer_channels = b && b->b_samples ? b->b_nchans : 0;
    // Real time keeps no names of freed buffers: a missing one is taken as freed.
    f.buffer_empty = !b && (settings_.real_time || freed_.contains(f.buffer));
    f.buffer_rate = b ? b->b_sr : 0.0;
    f.offset_ms = inst.driven[1] ? static_cast<double>(now.last[1]) : r.offset_ms;
    f.transposition = r.transposition;
    f.vector_size = vs_;
    f.sample_rate = sr_;
    const note_place place{applying_ ? applying_->line : inst.last_line,
                           applying_ ? applying_->source : inst.last_source, applying_ != nullptr,
                           applying_ ? applying_->time_ms : now_ms_};
    // The notes are made of strings: a real-time engine's audio thread keeps
    // only what they need, for drain_notes() to word elsewhere.
    if (settings_.real_time) return note_live(inst, f, place);
    // Made only for a note: fogs start far more often than notes come.
    const auto prefix = [&] { return where(place, inst.name); };
    if (!inst.silent_buffers_noted.contains(f.buffer))
        if (std::optional<std::string> n = channel_note(f); n || (n = empty_note(f))) {
            inst.silent_buffers_noted.emplace(f.buffer);
            callbacks_.note(prefix() + *n);
        }
    if (!inst.transposition_noted)
        if (const std::optional<std::string> n = transposition_note(f)) {
            inst.transposition_noted = true;
            callbacks_.note(prefix() + *n);
        }
    if (!inst.click_noted)
        if (const std::optional<std::string> n = click_note(f)) {
            inst.click_noted = true;
            callbacks_.note(prefix() + *n);
        }
}

// "FILE:LINE (T ms, NAME): "
std::string engine::where(const note_place& p, std::string_view name) const {
    const std::string file = p.line > 0 ? file_of(p.source).string() + ":" + std::to_string(p.line) + " " : std::string();
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f", p.time_ms);
    return file + "(" + (p.at_statement ? shortest(p.time_ms) : std::string(ms)) + " ms, " + std::string(name) + "): ";
}

// Audio thread: each kind of note once for the instance, copied into a
// fixed record (a full ring drops it).
void engine::note_live(instance& inst, const fog_start& f, const note_place& place) {
    const auto due = [&](live_note what, bool silent) {
        const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(what));
        if (!silent || (inst.live_noted & bit) != 0) return;
        inst.live_noted |= bit;
        noted_fog n;
        n.what = what;
        n.facts = f;
        n.place = place;
        const auto copy = [](std::string_view from, auto& to) {
            const std::size_t k = std::min(from.size(), to.size() - 1);
            std::copy_n(from.data(), k, to.data());
            to[k] = '\0';
        };
        copy(f.instance, n.instance);
        copy(f.buffer, n.buffer);
        (void)live_notes_.push(std::move(n));
    };
    due(live_note::channels, silent_for_channels(f));
    due(live_note::empty, f.buffer_empty);
    due(live_note::transposition, silent_for_transposition(f));
    due(live_note::click, clicks(f));
}

void engine::drain_notes() {
    while (noted_fog* n = live_notes_.front()) {
        fog_start f = n->facts;
        f.instance = n->instance.data();
        f.buffer = n->buffer.data();
        const std::optional<std::string> text = n->what == live_note::channels        ? channel_note(f)
                                                : n->what == live_note::empty         ? empty_note(f)
                                                : n->what == live_note::transposition ? transposition_note(f)
                                                                                      : click_note(f);
        if (text && callbacks_.note) callbacks_.note(where(n->place, f.instance) + *text);
        live_notes_.pop();
    }
}

// A statement's time as written.
std::string engine::statement_context(const statement& s) const {
    const std::string line = s.line > 0 ? ":" + std::to_string(s.line) : std::string();
    return file_of(s.source).string() + line + " (" + shortest(s.time_ms) + " ms, " + s.name + ")";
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

// The one place that knows how fogs are counted.
fog_figures engine::count(const instance& i) const {
    const edor::fog_counts n = edor::fogs(i.object);
    return {n.in_use, n.started, n.refused};
}

engine::vector_figures engine::figures_now(const instance& inst) const {
    const fog_figures n = count(inst);
    return {n.in_use, n.started, {inst.tracks[0].last(), inst.tracks[1].last()}};
}

std::optional<fog_figures> engine::fogs(std::string_view name) const {
    const host::world_scope in(*host_);
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return count(*it->second);
}

fog_figures engine::fogs() const {
    const host::world_scope in(*host_);
    fog_figures total;
    total.started = started_by_deleted_;
    total.refused = refused_by_deleted_;
    for (const auto& i : instances_) {
        const fog_figures f = count(*i);
        total.in_use += f.in_use;
        total.started += f.started;
        total.refused += f.refused;
    }
    return total;
}

}  // namespace session
