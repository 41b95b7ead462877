#include "midi/mapping.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace midi {

namespace {

using session::statement;
using values = std::vector<std::pair<std::string, std::string>>;

double scaled(const rule& r, double u) {
    if (r.shape == curve::exp) return r.lo * std::pow(r.hi / r.lo, u);
    return r.lo + (r.hi - r.lo) * u;
}

}  // namespace

std::string float_token(double v) {
    std::string t = session::shortest(v);
    if (t.find_first_of(".en") == std::string::npos) t += ".";
    return t;
}

mapper::mapper(const patch& p) : patch_(p), voices_(p.mono ? std::min<std::size_t>(1, p.voices.size()) : p.voices.size()) {}

void mapper::play(const timed_message& t, std::vector<statement>& out) {
    const message& m = t.what;
    const int channel = channel_of(m);
    if (patch_.channel != 0 && channel + 1 != patch_.channel) return;
    switch (kind_of(m)) {
        case note_on:
            if (m.data2 > 0) return start(channel, m.data1, m.data2, t.ms, out);
            [[fallthrough]];  // velocity 0 is a note-off
        case note_off:
            return stop(channel, m.data1, t.ms, out);
        case control_change: {
            const int n = m.data1;
            control(source::cc, n, m.data2 / 127.0, t.ms, out);
            if (n < 32) {
                msb_[channel][n] = m.data2;
                control(source::cc14, n, (m.data2 * 128) / 16383.0, t.ms, out);
            } else if (n < 64) {
                control(source::cc14, n - 32, (msb_[channel][n - 32] * 128 + m.data2) / 16383.0, t.ms, out);
            } else if (n == 120 || n == 123) {
                // All sound off, all notes off: the channel's notes are released.
                for (voice& v : voices_)
                    if (v.key >= 0 && v.channel == channel) stop(channel, v.note, t.ms, out);
                std::erase_if(held_, [channel](int key) { return key / 128 == channel; });
            }
            return;
        }
        case program_change:
            for (const rule& r : patch_.rules)
                if (r.from == source::program && r.number == m.data1)
                    emit(r, -1, {}, t.ms, out);
            return;
        case pitch_bend: {
            const int value = m.data1 | (m.data2 << 7);
            const double b = std::max(-1.0, (value - 8192) / 8192.0);
            bend_[channel] = b;
            control(source::bend, 0, (b + 1.0) / 2.0, t.ms, out);
            if (patch_.bend_range != 0.0)
                for (std::size_t v = 0; v < voices_.size(); ++v)
                    if (voices_[v].key >= 0 && voices_[v].channel == channel)
                        fire(source::pitch, static_cast<int>(v), {channel, voices_[v].note, 0.0}, t.ms, out);
            return;
        }
        default:
            return;  // key and channel pressure play nothing
    }
}

void mapper::start(int channel, int note, int velocity, double ms, std::vector<statement>& out) {
    if (voices_.empty()) return;
    const int key = channel * 128 + note;
    velocity_[key] = static_cast<std::uint8_t>(velocity);
    if (patch_.mono) {
        std::erase(held_, key);
        held_.push_back(key);
        const bool moving = voices_[0].key >= 0;
        return sound(0, channel, note, velocity, !(moving && patch_.legato), moving ? patch_.glide_ms : 0.0, ms, out);
    }
    for (voice& v : voices_)
        if (v.key == key) stop(channel, note, ms, out);  // struck again: a new note
    // The voice let go longest ago; else the oldest note, stolen.
    int chosen = -1;
    for (std::size_t i = 0; i < voices_.size(); ++i)
        if (voices_[i].key < 0 && (chosen < 0 || voices_[i].since < voices_[chosen].since)) chosen = static_cast<int>(i);
    if (chosen < 0) {
        if (!patch_.steal) return;
        for (std::size_t i = 0; i < voices_.size(); ++i)
            if (chosen < 0 || voices_[i].since < voices_[chosen].since) chosen = static_cast<int>(i);
    }
    sound(chosen, channel, note, velocity, true, 0.0, ms, out);
}

// The voice v takes the note: a fresh start fires the note-on lines, a
// legato move only the pitch lines.
void mapper::sound(int v, int channel, int note, int velocity, bool fresh, double glide, double ms,
                   std::vector<statement>& out) {
    voice& x = voices_[v];
    if (fresh && x.key >= 0) fire(source::off, v, {x.channel, x.note, 0.0}, ms, out);
    x.key = channel * 128 + note;
    x.note = note;
    x.channel = channel;
    x.since = ++clock_;
    const note_values n{channel, note, glide};
    for (const rule& r : patch_.rules) {
        if (r.from == source::pitch || (fresh && r.from == source::on)) {
            fire_one(r, v, n, ms, out);
        } else if (fresh && r.from == source::velocity) {
            emit(r, v, {{"$x", float_token(scaled(r, velocity / 127.0))}}, ms, out);
        }
    }
}

void mapper::stop(int channel, int note, double ms, std::vector<statement>& out) {
    const int key = channel * 128 + note;
    if (patch_.mono) {
        std::erase(held_, key);
        if (voices_.empty() || voices_[0].key != key) return;
        if (!held_.empty()) {
            // Back to the latest note still held.
            const int back = held_.back();
            return sound(0, back / 128, back % 128, velocity_[back], !patch_.legato, patch_.glide_ms, ms, out);
        }
    }
    for (std::size_t v = 0; v < voices_.size(); ++v) {
        if (voices_[v].key != key) continue;
        fire(source::off, static_cast<int>(v), {channel, note, 0.0}, ms, out);
        voices_[v].key = -1;
        voices_[v].since = ++clock_;
    }
}

void mapper::release_all(double ms, std::vector<statement>& out) {
    held_.clear();
    for (std::size_t v = 0; v < voices_.size(); ++v)
        if (voices_[v].key >= 0) stop(voices_[v].channel, voices_[v].note, ms, out);
}

void mapper::fire(source from, int v, const note_values& n, double ms, std::vector<statement>& out) {
    for (const rule& r : patch_.rules)
        if (r.from == from) fire_one(r, v, n, ms, out);
}

void mapper::fire_one(const rule& r, int v, const note_values& n, double ms, std::vector<statement>& out) {
    const double steps = n.note + bend_[n.channel] * patch_.bend_range;
    const double hz = patch_.a4_hz * std::pow(2.0, (steps - 69.0) / patch_.steps);
    const double transp = std::pow(2.0, (steps - patch_.base) / patch_.steps);
    emit(r, v,
         {{"$f", float_token(hz)}, {"$t", float_token(transp)}, {"$n", std::to_string(n.note)},
          {"$g", float_token(n.glide_ms)}},
         ms, out);
}

void mapper::control(source from, int number, double u, double ms, std::vector<statement>& out) {
    for (const rule& r : patch_.rules)
        if (r.from == from && r.number == number) emit(r, -1, {{"$x", float_token(scaled(r, u))}}, ms, out);
}

void mapper::emit(const rule& r, int v, const values& vals, double ms, std::vector<statement>& out) {
    std::vector<std::string> names;
    const auto of_voice = [&](const std::vector<std::string>& voice) {
        if (r.to.what == target::every) names.insert(names.end(), voice.begin(), voice.end());
        else names.push_back(voice[static_cast<std::size_t>(r.to.position - 1)]);
    };
    if (r.to.what == target::instance) {
        names.push_back(r.to.name);
    } else if (v >= 0) {
        of_voice(patch_.voices[static_cast<std::size_t>(v)]);
    } else {
        for (const std::vector<std::string>& voice : patch_.voices) of_voice(voice);
    }
    std::vector<std::string> words(2);
    words[0] = session::shortest(ms);
    for (const std::string& word : r.body) {
        const auto it = std::find_if(vals.begin(), vals.end(), [&](const auto& p) { return p.first == word; });
        words.push_back(it == vals.end() ? word : it->second);
    }
    std::vector<session::parse_error> errors;
    for (const std::string& name : names) {
        words[1] = name;
        const std::vector<std::string_view> views(words.begin(), words.end());
        if (std::optional<statement> s = session::read_statement(views, r.line, patch_.folder, errors))
            out.push_back(std::move(*s));
    }
}

std::vector<statement> map_file(const patch& p, const midi_file& f) {
    mapper m(p);
    std::vector<statement> out;
    for (const timed_message& t : f.events) m.play(t, out);
    m.release_all(f.end_ms, out);
    return out;
}

void add_to_score(session::score& s, const patch& p, const midi_file& f) {
    std::vector<statement> made = map_file(p, f);
    s.events.insert(s.events.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    session::sort_events(s);
}

std::string score_line(const statement& s) {
    std::string line = session::shortest(s.time_ms) + " " + s.name;
    if (s.kind == session::statement_kind::signal) {
        line += " sig " + std::to_string(s.inlet) + " " + session::shortest(s.value);
        if (s.ramp_ms > 0.0) line += " " + session::shortest(s.ramp_ms);
        return line;
    }
    if (s.inlet != 0) line += " " + std::to_string(s.inlet) + ":";
    for (const std::string& w : s.text) line += " " + w;
    return line;
}

}  // namespace midi
