// The timeline: statements sent while the engine runs, checked and placed
// among those waiting for their sample.
#include "session/engine_internal.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "object/query.h"
#include "zuv/zuv.h"

namespace session {

// One line through the score's own parser, after a `new` for every name it
// may use so that it knows them; whether the instance lives when the line
// lands is for place().
result<statement> engine::parse_one(std::string_view line, const std::set<std::string, std::less<>>& names) const {
    // The line number kept in `at` counts on this: a line break inside the sent text would shift
    // the lines that parse errors are matched against below.
    if (line.find_first_of("\n\r") != std::string_view::npos) return failure{"one statement at a time"};
    // A score's line may hold several apart by ';'; a sent one holds one.
    if (const std::size_t semicolon = line.find(';'); semicolon != std::string_view::npos) {
        // Trailing separators and a comment are let through: "x 1; # note" passes, while "x 1; y
        // 2" is refused because `next` lands on the y.
        const std::size_t next = line.find_first_not_of(" \t;", semicolon);
        if (next != std::string_view::npos && line[next] != '#') return failure{"one statement at a time"};
    }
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
    // The parser wants a time in front, so a placeholder 0 goes there; place_exchanging() writes
    // the real time_ms later. A "buffer" line is passed without one.
    text += first != "buffer" ? "0 " + std::string(line) : std::string(line);
    const parsed_score p = parse_score(text, score_file_, &sent_random_);
    // An error on one of the added `new` lines would puzzle the sender, who never wrote them, so
    // its text gives way to a general one.
    if (!p.errors.empty()) return failure{p.errors.front().line == at ? p.errors.front().what : "bad statement"};
    if (p.value.events.size() != 1) return failure{"no statement"};  // a line of only ";"
    return p.value.events.front();
}

// Living instances together with those whose `make` still waits in sent_, so a statement may be
// sent for an instance that is yet to be made.
std::set<std::string, std::less<>> engine::names_now() const {
    std::set<std::string, std::less<>> names;
    for (const auto& [name, inst] : by_name_) names.insert(name);
    sent_.each([&names](std::int64_t, std::uint64_t, const timed& t) {
        if (t.event.what.kind == statement_kind::make) names.insert(t.event.what.name);
    });
    return names;
}

result<bool> engine::send(std::string_view line) { return send_at(frame_, line); }

// Drops the sample that place() settled on; a caller who needs to know where the statement landed
// calls place() instead.
result<bool> engine::send_at(std::int64_t sample, std::string_view line) {
    const host::world_scope in(*host_);
    const result<std::int32_t> at = place(sample, line);
    if (!at) return failure{at.error()};
    return true;
}

result<std::int32_t> engine::place(std::int64_t sample, std::string_view line) {
    const host::world_scope in(*host_);
    if (ended_) return failure{"the engine has finished"};
    result<statement> s = check(line);
    if (!s) return failure{s.error()};
    return place(sample, std::move(*s));
}

result<statement> engine::check(std::string_view line) const { return check(line, names_now()); }

// Parses the line, then holds it against what the parser can't know: the channel count, the driven
// inlets and the sound file. Nothing is queued here, so a statement can be checked first and
// placed later.
result<statement> engine::check(std::string_view line, const std::set<std::string, std::less<>>& names) const {
    const host::world_scope in(*host_);
    result<statement> s = parse_one(line, names);
    if (!s) return s;
    const statement& what = *s;
    if (what.kind == statement_kind::message) edor::prepare_message(what.inlet, what.atoms);
    const auto driven = driven_.find(what.name);
    if (what.kind == statement_kind::make && edor::outputs_made(what.atoms) > channels_)
        return failure{"an instance of " + std::to_string(edor::outputs_made(what.atoms)) +
                       " outputs does not fit the output's " + std::to_string(channels_) + " channel" +
                       (channels_ == 1 ? "" : "s")};
    // A name absent from driven_ is refused like an inlet that isn't driven; the end() test must
    // come first, as the lookup beside it dereferences the iterator.
    if (what.kind == statement_kind::signal &&
        (driven == driven_.end() || !driven->second[static_cast<std::size_t>(what.inlet)]))
        return failure{"inlet " + std::to_string(what.inlet) + " of " + what.name +
                       " takes no signal: the score has no \"sig\" statement for it"};
    // Probing now lets a bad file be refused to the sender instead of failing when the sound is
    // loaded. Picking channel 3 of a stereo file is refused here.
    if (what.kind == statement_kind::load && what.sound.kind == sound_kind::file) {
        const result<sound_info> info = loader_.probe(what.sound.file);
        if (!info) return failure{info.error()};
        if (what.sound.pick > info->channels)
            return failure{what.sound.file.string() + " has no channel " + std::to_string(what.sound.pick)};
    }
    return s;
}

// Takes the statement by value because place_exchanging() swaps it away. The text from
// life_refusal() is a format that receives the name, and snprintf cuts the message to 255
// characters.
result<std::int32_t> engine::place(std::int64_t sample, statement what) {
    const host::world_scope in(*host_);
    if (ended_) return failure{std::string(reason(refusal::finished))};
    if (const char* why = life_refusal(what, sample)) {
        char text[256];
        std::snprintf(text, sizeof text, why, what.name.c_str());
        return failure{text};
    }
    // Both go in empty: a load then has its sound asked for by ask_load(), and a `make` in real
    // time is turned down as made_elsewhere.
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

// Queues a statement by swapping it, its sound and its instance into the slot. The caller gets
// back whatever the slot held before, and so decides where that memory is freed. On a refusal
// nothing has been swapped and the sample returned is 0.
engine::placing engine::place_exchanging(std::int64_t sample, statement& what, prepared_sound& sound,
                                         made_instance& made, std::uint64_t ticket) {
    if (ended_) return {0, refusal::finished};
    if (what.kind == statement_kind::make && settings_.real_time && !made) return {0, refusal::made_elsewhere};
    const std::int64_t room = last_sample();
    const std::int32_t at = landing(sample);
    // Replaces the time the parser saw: sample 24000 at 48000 Hz becomes 500 ms.
    what.time_ms = at * 1000.0 / sr_;
    // An end takes no slot, so it is accepted even when the queue is full. The earliest one wins:
    // with stop_ at 500, an end at 300 moves it to 300 and one at 800 changes nothing. If that
    // sample is already reached, the engine ends at once.
    if (what.kind == statement_kind::end) {
        stop_ = std::min(stop_.value_or(at), at);
        ended_ = frame_ >= *stop_;
        return {at};
    }
    if (settings_.real_time && sent_.full()) return {0, refusal::full};
    // A ramp is cut to the room left, which keeps at + ramp within last_sample(): with room 1000
    // and a landing at 900, a ramp of 300 samples becomes 100.
    const std::int32_t ramp = what.kind == statement_kind::signal
                                  ? std::min(samples_in(what.ramp_ms, sr_), static_cast<std::int32_t>(room - at))
                                  : 0;
    // last_ only grows, and it counts the end of a ramp, not just its start; bound_ follows it
    // with the tail added.
    last_ = std::max(last_, at + ramp);
    bound_ = last_ + zuv_trunc_int32(fog_tail_bound_s * sr_);
    timed& t = queue(at);
    t.event.sample = at;
    t.event.ramp_samples = ramp;
    t.event.default_sample = false;
    // The slot may have served before, so its old load id, curve and done mark must be cleared, or
    // they would be taken for this statement's.
    t.load = 0;
    t.values.reset();
    t.done = false;
    t.ticket = ticket;
    std::swap(t.event.what, what);
    std::swap(t.sound, sound);
    std::swap(t.made, made);
    // Tested after the swaps, when the slot holds the new statement and sound. A sound that came
    // prepared keeps load id 0, which fed_ready() takes as ready.
    if (t.event.what.kind == statement_kind::load && !t.sound.samples) ask_load(t);
    return {at};
}

// A sample already past lands on the current frame and one too late on the last: at frame 480,
// asking for 100 gives 480. The clamp needs frame_ to be no greater than last_sample().
std::int32_t engine::landing(std::int64_t sample) const {
    const std::int64_t room = last_sample();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sample, frame_, room));
}

// After everything already sent for the same sample.
engine::timed& engine::queue(std::int32_t sample) {
    timed& t = sent_.add(sample);
    t.ticket = 0;  // a slot used before may hold one
    return t;
}

// Queues a signal with one value per sample from the current frame on, and returns that frame.
// Unlike a ramp, a curve that runs past the last sample is refused whole, not cut.
result<std::int64_t> engine::send_curve(std::string_view name, int inlet, std::vector<float> values) {
    const host::world_scope in(*host_);
    if (ended_) return failure{"the engine has finished"};
    const auto it = by_name_.find(name);
    // Looks among living instances alone; one whose `make` is still waiting isn't found, though a
    // sent text line may name it.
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
    // Must be read before the move below, which leaves `values` without its contents.
    const std::int32_t length = static_cast<std::int32_t>(values.size());
    t.values = std::make_shared<const std::vector<float>>(std::move(values));
    last_ = std::max(last_, frame_ + length);
    bound_ = last_ + zuv_trunc_int32(fog_tail_bound_s * sr_);
    return static_cast<std::int64_t>(frame_);
}

}  // namespace session
