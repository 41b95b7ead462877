/*
 * Turns a parsed score and the engine settings into a render plan, with each statement placed on a
 * sample, and gathers error texts instead of stopping at the first. One pass over the score's
 * statements converts times and probes sound files; loads from the command line and the default
 * buffer are then inserted among the time-0 events. The last busy sample, the bound and the stop
 * are worked out once the event list is complete. A bad statement is left out of the plan, so the
 * plan is whole only when the error list is empty.
 */
#include "session/plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "object/query.h"
#include "zuv/zuv.h"

namespace session {

namespace {

class planner {
public:
    planner(const score& s, const engine_settings& settings, sound_loader& loader, planning& out)
        : score_(s), settings_(settings), loader_(loader), out_(out), sr_(settings.sample_rate) {
        // Room above the last sample for the fog tail and one more vector.
        const double room = (fog_tail_bound_s + 1.0) * sr_ + settings.vector_size;
        // Keeps later int32 sums from overflowing. At 48000 Hz with vectors of 64, room is 61 *
        // 48000 + 64 = 2928064, so the limit is sample 2144555583.
        limit_ = static_cast<double>(std::numeric_limits<std::int32_t>::max()) - room;
    }

    void run() {
        render_plan& plan = out_.plan;
        plan.instances = score_.instances;
        plan.outputs = score_.outputs;
        plan.included = score_.included;
        check_outputs();
        for (const statement& e : score_.events) add(e);
        // The order matters: the default sample is added only if no load, including one from the
        // command line, has its name, and the check of `free` needs all of these loads in place.
        add_command_line_buffers();
        add_default_sample();
        check_unloads();
        // An `end` does not count as activity, so it does not push back the last busy sample.
        for (const planned_event& p : plan.events)
            if (p.what.kind != statement_kind::end) plan.last = std::max(plan.last, p.sample + p.ramp_samples);
        plan.bound = plan.last + zuv_trunc_int32(fog_tail_bound_s * sr_);
        // Runs after the events, so --seconds replaces a stop set by `end`, even an earlier one.
        if (settings_.seconds) {
            const std::optional<std::int32_t> stop = sample_at(*settings_.seconds * 1000.0);
            if (!stop)
                out_.errors.push_back("--seconds " + shortest(*settings_.seconds) +
                                      ": longer than the longest render at this sample rate");
            else
                plan.stop = *stop;
        }
    }

private:
    std::string where(const statement& s) const {
        return score_.file_of(s.source).string() + ":" + std::to_string(s.line) + ": ";
    }

    std::optional<std::int32_t> sample_at(double ms) const {
        // Rounds down: 1.5 ms at 44100 Hz is 66.15, so sample 66.
        const double x = std::floor(ms * sr_ / 1000.0);
        // Written as a negation so that NaN is refused too, before the conversion to an integer.
        if (!(x <= limit_)) return std::nullopt;
        return zuv_trunc_int32(x);
    }

    std::string too_late(double ms) const {
        return "time " + shortest(ms) + " ms lies beyond the longest render at " +
               std::to_string(settings_.sample_rate) + " Hz (" + std::to_string(zuv_trunc_int32(limit_ / sr_)) +
               " s)";
    }

    void add(const statement& e) {
        planned_event p;
        p.what = e;
        const std::optional<std::int32_t> at = sample_at(e.time_ms);
        if (!at) return out_.errors.push_back(where(e) + too_late(e.time_ms));
        p.sample = *at;
        if (e.kind == statement_kind::signal) {
            const std::optional<std::int32_t> done = sample_at(e.time_ms + e.ramp_ms);
            if (!done) return out_.errors.push_back(where(e) + too_late(e.time_ms + e.ramp_ms));
            // The difference of two rounded ends, not a rounded length, so a ramp ends on the
            // sample where a statement at its end time falls. At 44100 Hz, a 1.9 ms ramp from 1.9
            // ms runs from sample 83 to 167: 84 samples, though 1.9 ms alone rounds down to 83.
            p.ramp_samples = *done - *at;
        }
        if (e.kind == statement_kind::load && e.sound.kind == sound_kind::file) {
            const std::optional<sound_info> info = probe(e.sound.file, where(e));
            if (!info) return;
            if (e.sound.pick > info->channels)
                return out_.errors.push_back(where(e) + e.sound.file.string() + " has " +
                                             std::to_string(info->channels) + " channel" +
                                             (info->channels == 1 ? "" : "s") + ": there is no channel " +
                                             std::to_string(e.sound.pick));
        }
        // With several `end` statements the earliest wins.
        if (e.kind == statement_kind::end)
            out_.plan.stop = std::min(out_.plan.stop.value_or(p.sample), p.sample);
        out_.plan.events.push_back(std::move(p));
    }

    // The same file named twice is probed once.
    std::optional<sound_info> probe(const std::filesystem::path& file, const std::string& prefix) {
        // A failed probe is remembered as an empty entry, so its error is reported once, under the
        // first statement that names the file; later loads of it are dropped without another
        // message.
        if (auto it = files_.find(file); it != files_.end()) return it->second;
        const result<sound_info> r = loader_.probe(file);
        if (!r) out_.errors.push_back(prefix + r.error());
        const std::optional<sound_info> info = r ? std::optional<sound_info>(*r) : std::nullopt;
        files_.emplace(file, info);
        return info;
    }

    // After the score's own time-0 statements, before anything later.
    void insert_at_time_zero(planned_event p) {
        std::vector<planned_event>& ev = out_.plan.events;
        // Compares samples, not milliseconds: a statement at 0.01 ms falls on sample 0 at 48000 Hz
        // and stays ahead of the inserted one. Repeated inserts keep their own order.
        const auto pos = std::find_if(ev.begin(), ev.end(), [](const planned_event& e) { return e.sample > 0; });
        ev.insert(pos, std::move(p));
    }

    void add_command_line_buffers() {
        for (const buffer_option& b : settings_.buffers) {
            planned_event p;
            p.what.kind = statement_kind::load;
            p.what.name = b.name;
            p.what.sound.file = b.file;
            if (probe(b.file, "--buffer " + b.name + ": ")) insert_at_time_zero(std::move(p));
        }
    }

    void add_default_sample() {
        const std::vector<planned_event>& ev = out_.plan.events;
        // A load at any time counts, not just one at time 0.
        const bool loaded = std::any_of(ev.begin(), ev.end(), [](const planned_event& e) {
            return e.what.kind == statement_kind::load && e.what.name == default_buffer;
        });
        if (loaded) return;
        planned_event p;
        p.what.kind = statement_kind::load;
        p.what.name = default_buffer;
        p.default_sample = true;
        // At the very front, so the default buffer's load precedes every other statement at time
        // 0.
        out_.plan.events.insert(out_.plan.events.begin(), std::move(p));
    }

    // No instance is wider than the output the score asks for.
    void check_outputs() {
        // Zero means the score sets no `outputs`, so there is no width to hold instances to.
        if (score_.outputs == 0) return;
        const auto wider = [this](const statement& n) {
            if (n.kind != statement_kind::make || edor::outputs_made(n.atoms) <= score_.outputs) return;
            out_.errors.push_back(where(n) + "instance " + "\"" + n.name + "\" has " +
                                  std::to_string(edor::outputs_made(n.atoms)) + " outputs: the output has " +
                                  std::to_string(score_.outputs) + " (\"outputs\" on line " +
                                  std::to_string(score_.outputs_line) + ")");
        };
        std::for_each(score_.instances.begin(), score_.instances.end(), wider);
        // Timed `new` statements sit among the events, so both lists are searched.
        std::for_each(score_.events.begin(), score_.events.end(), wider);
    }

    // `free NAME` of a buffer nothing loads is a typo, not a wish.
    void check_unloads() {
        // Names are collected in a pass of their own, so the check does not depend on whether the
        // load comes before the `free`.
        std::set<std::string, std::less<>> loaded;
        for (const planned_event& e : out_.plan.events)
            if (e.what.kind == statement_kind::load) loaded.insert(e.what.name);
        for (const planned_event& e : out_.plan.events)
            if (e.what.kind == statement_kind::unload && !loaded.count(e.what.name))
                out_.errors.push_back(where(e.what) + "no buffer statement loads \"" + e.what.name + "\"");
    }

    // The planner holds only references to its inputs and its result, so they must outlive it.
    const score& score_;
    const engine_settings& settings_;
    sound_loader& loader_;
    planning& out_;
    double sr_;
    double limit_;
    std::map<std::filesystem::path, std::optional<sound_info>> files_;  // probed: what, or nothing when bad
};

}  // namespace

planning make_plan(const score& s, const engine_settings& settings, sound_loader& loader) {
    planning out;
    planner(s, settings, loader, out).run();
    return out;
}

}  // namespace session
