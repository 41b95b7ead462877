/*
 * Plays MIDI messages through the rules of a patch and hands the resulting statements, with their
 * numbers, to a sink. The constructor turns each rule into prepared statements per voice; play
 * then sorts a message by kind, and note, bend and controller paths compute placeholder values
 * that all leave through emit. Voices, held keys, bends and the coarse controller halves carry
 * over from one message to the next, so messages must arrive in time order. For a file, a
 * collecting sink fills in copies and keeps them, and they can be merged into a score.
 */
#include "midi/mapping.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace midi {

namespace {

using session::statement;

// Maps u from 0..1 onto lo..hi. With lo 100 and hi 10000, u 0.5 gives 5050 on the straight line
// and 1000 on the exponential curve, which needs a nonzero lo and a hi of the same sign.
double scaled(const rule& r, double u) {
    if (r.shape == curve::exp) return r.lo * std::pow(r.hi / r.lo, u);
    return r.lo + (r.hi - r.lo) * u;
}

int placeholder_of(std::string_view word) {
    // Same order as the enum in the header: the index found here is cast to a placeholder and used
    // to index the values.
    static constexpr std::string_view names[placeholders] = {"$f", "$t", "$n", "$g", "$x"};
    for (int i = 0; i < placeholders; ++i)
        if (word == names[i]) return i;
    return -1;
}

// The statement of rule `r` to `name`, with stand-ins for its placeholders.
prepared prepare(const rule& r, const std::string& name, const std::filesystem::path& folder) {
    prepared p;
    // The leading "0" only fills the time field; the real time comes with each message.
    std::vector<std::string> words{"0", name};
    for (const std::string& w : r.body) words.push_back(placeholder_of(w) >= 0 ? "1." : w);
    // The views point into `words`, which must not change from here on.
    const std::vector<std::string_view> views(words.begin(), words.end());
    std::vector<session::parse_error> errors;
    p.shape = *session::read_statement(views, r.line, folder, errors);  // read_patch read it already
    if (p.shape.kind == session::statement_kind::signal) {
        // sig K VALUE [MS]
        if (r.body.size() > 2) p.value_from = placeholder_of(r.body[2]);
        if (r.body.size() > 3) p.ramp_from = placeholder_of(r.body[3]);
        return p;
    }
    // Hole positions count from the first word of the text, not of the body. A body of `1:` and
    // `$n` has two words but one of text, so skip is 1 and `$n` becomes word 0.
    const std::size_t skip = r.body.size() - p.shape.text.size();  // an inlet's "K:"
    for (std::size_t i = skip; i < r.body.size(); ++i)
        if (const int k = placeholder_of(r.body[i]); k >= 0)
            p.holes.push_back({static_cast<int>(i - skip), static_cast<placeholder>(k)});
    return p;
}

// The shortest text of a 32-bit float, with a point when it has none.
std::size_t float_text(float f, char (&out)[32]) {
    std::size_t n = session::shortest_float(f, out);
    // 440 becomes "440.", while a text with an exponent such as "1e+10" stays as it is.
    if (std::string_view(out, n).find_first_of(".e") == std::string_view::npos) out[n++] = '.';
    return n;
}

// Statements kept, for a file.
class collecting final : public statement_sink {
public:
    std::vector<statement> made;
    void put(const prepared& p, const values& v, double ms) override {
        statement s = p.shape;
        // A refused statement is dropped whole, since fill may have written some of its numbers
        // already.
        if (!fill(p, v, s)) return;
        s.time_ms = ms;
        made.push_back(std::move(s));
    }
};

}  // namespace

// Each placeholder is overwritten on every successful call, so a sink may reuse one copy without
// old numbers showing through. After false, the copy may hold a mix of old and new numbers.
bool fill(const prepared& p, const values& v, statement& s) {
    if (s.kind == session::statement_kind::signal) {
        if (p.value_from >= 0) {
            const double x = v[static_cast<std::size_t>(p.value_from)];
            // Tested as a 32-bit float although a double is stored: 1e39 fits the double but is
            // refused.
            if (!std::isfinite(static_cast<float>(x))) return false;
            s.value = x;
        }
        if (p.ramp_from >= 0) {
            const double ms = v[static_cast<std::size_t>(p.ramp_from)];
            if (!std::isfinite(ms)) return false;
            // A negative ramp counts as none.
            s.ramp_ms = std::max(0.0, ms);
        }
        return true;
    }
    for (const prepared::hole& h : p.holes) {
        char text[32];
        std::size_t n = 0;
        const double x = v[h.what];
        if (h.what == at_n) {
            // A note number is written whole, as "60", without the point the other placeholders
            // get.
            n = static_cast<std::size_t>(std::to_chars(text, text + 24, static_cast<int>(x)).ptr - text);
        } else {
            const float f = static_cast<float>(x);
            if (!std::isfinite(f)) return false;
            n = float_text(f, text);
        }
        // Word and atom change together, so the text that score_line writes agrees with the atom.
        std::string& word = s.text[static_cast<std::size_t>(h.word)];
        word.assign(text, n);
        s.atoms[static_cast<std::size_t>(h.word)] = host::atom_from_text(word);
    }
    return true;
}

// The patch is kept by reference and must outlive the mapper. A mono patch gets a single voice
// here, or none if it names none, though the targets below still cover every voice it lists.
mapper::mapper(const patch& p) : patch_(p), voices_(p.mono ? std::min<std::size_t>(1, p.voices.size()) : p.voices.size()) {
    // One place for each key of 16 channels. A key is erased before it is added again, so the list
    // never outgrows this and never allocates while playing.
    held_.reserve(16 * 128);
    for (const rule& r : p.rules) {
        std::vector<std::vector<int>> per_voice;
        const auto add = [&](std::vector<int>& list, const std::string& name) {
            // Indexes rather than pointers, as prepared_ may move while it grows.
            list.push_back(static_cast<int>(prepared_.size()));
            prepared_.push_back(prepare(r, name, p.folder));
        };
        if (r.to.what == target::instance) {
            per_voice.emplace_back();
            add(per_voice.back(), r.to.name);
        } else {
            // A rule to one position counts from 1: position 2 plays the second name of each
            // voice.
            for (const std::vector<std::string>& voice : p.voices) {
                per_voice.emplace_back();
                if (r.to.what == target::every)
                    for (const std::string& name : voice) add(per_voice.back(), name);
                else
                    add(per_voice.back(), voice[static_cast<std::size_t>(r.to.position - 1)]);
            }
        }
        targets_.push_back(std::move(per_voice));
    }
}

void mapper::play(const timed_message& t, statement_sink& out) {
    const message& m = t.what;
    const int channel = channel_of(m);
    // The patch counts channels from 1 and takes 0 for all of them; a message counts from 0.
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
            // Controllers 0 to 31 carry the coarse half of a 14-bit value, and 32 to 63 the fine
            // half of the controller 32 below. A coarse half plays at once with a fine half of 0:
            // 127 gives 16256 / 16383, about 0.992, and a fine 127 after it completes 1.0.
            if (n < 32) {
                msb_[channel][n] = m.data2;
                control(source::cc14, n, (m.data2 * 128) / 16383.0, t.ms, out);
            } else if (n < 64) {
                control(source::cc14, n - 32, (msb_[channel][n - 32] * 128 + m.data2) / 16383.0, t.ms, out);
            } else if (n == 120 || n == 123) {
                // All sound off, all notes off: the channel's notes are released.
                std::erase_if(held_, [channel](int key) { return key / 128 == channel; });
                for (voice& v : voices_)
                    if (v.key >= 0 && v.channel == channel) stop(channel, v.note, t.ms, out);
            }
            return;
        }
        case program_change:
            // Voice -1 sends a rule that is not for a single instance to every voice. The values
            // are all 0.
            for (std::size_t r = 0; r < patch_.rules.size(); ++r)
                if (patch_.rules[r].from == source::program && patch_.rules[r].number == m.data1)
                    emit(r, -1, {}, t.ms, out);
            return;
        case pitch_bend: {
            // Two 7-bit halves, low first: 0 to 16383 with 8192 at rest. That gives a bend of -1
            // to just under 1, and control gets it as 0 to 1 with rest at 0.5.
            const int value = m.data1 | (m.data2 << 7);
            const double b = std::max(-1.0, (value - 8192) / 8192.0);
            // Stored before the pitch lines fire, because fire_one reads it from here. A note
            // started later on the channel begins bent too.
            bend_[channel] = b;
            control(source::bend, 0, (b + 1.0) / 2.0, t.ms, out);
            // Sounding notes get their pitch lines again, with no glide; free voices wait for
            // their next note.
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

void mapper::start(int channel, int note, int velocity, double ms, statement_sink& out) {
    if (voices_.empty()) return;
    const int key = channel * 128 + note;
    // Remembered per key so that a mono voice can come back to a held key at that key's own
    // velocity.
    velocity_[key] = static_cast<std::uint8_t>(velocity);
    if (patch_.mono) {
        // A key struck again moves to the end, where the latest one belongs.
        std::erase(held_, key);
        held_.push_back(key);
        // Glide and legato apply only when moving from a sounding note; the first note after
        // silence starts fresh without glide.
        const bool moving = voices_[0].key >= 0;
        return sound(0, channel, note, velocity, !(moving && patch_.legato), moving ? patch_.glide_ms : 0.0, ms, out);
    }
    // Releasing first keeps a key from sounding on two voices. The voice just let go is now the
    // most recent, so the new note prefers one that has been free longer.
    for (voice& v : voices_)
        if (v.key == key) stop(channel, note, ms, out);  // struck again: a new note
    // The voice let go longest ago; else the oldest note, stolen.
    const std::size_t usable = std::min(voices_.size(), static_cast<std::size_t>(voice_limit_));
    int chosen = -1;
    // Voices never used have `since` 0 and go first, lowest index first, as ties keep the earlier
    // one.
    for (std::size_t i = 0; i < usable; ++i)
        if (voices_[i].key < 0 && (chosen < 0 || voices_[i].since < voices_[chosen].since)) chosen = static_cast<int>(i);
    if (chosen < 0) {
        // Without stealing, the note is dropped, and its note-off will find no voice to stop.
        if (!patch_.steal) return;
        for (std::size_t i = 0; i < usable; ++i)
            if (chosen < 0 || voices_[i].since < voices_[chosen].since) chosen = static_cast<int>(i);
    }
    sound(chosen, channel, note, velocity, true, 0.0, ms, out);
}

// The voice v takes the note: a fresh start fires the note-on lines (after
// the release of what it played), a legato move only the pitch lines.
void mapper::sound(int v, int channel, int note, int velocity, bool fresh, double glide, double ms,
                   statement_sink& out) {
    voice& x = voices_[static_cast<std::size_t>(v)];
    // Must fire before the fields below are overwritten, as the release lines need the old channel
    // and note.
    if (fresh && x.key >= 0) fire(source::off, v, {x.channel, x.note, 0.0}, ms, out);
    x.key = channel * 128 + note;
    x.note = note;
    x.channel = channel;
    // Counts changes rather than milliseconds, so notes that start at the same time still have an
    // order.
    x.since = ++clock_;
    const note_values n{channel, note, glide};
    // One pass over the rules, so pitch, note-on and velocity lines come out in the order the
    // patch has them.
    for (std::size_t r = 0; r < patch_.rules.size(); ++r) {
        const source from = patch_.rules[r].from;
        if (from == source::pitch || (fresh && from == source::on)) {
            fire_one(r, v, n, ms, out);
        } else if (fresh && from == source::velocity) {
            values vals{};
            vals[at_x] = scaled(patch_.rules[r], velocity / 127.0);
            emit(r, v, vals, ms, out);
        }
    }
}

void mapper::stop(int channel, int note, double ms, statement_sink& out) {
    const int key = channel * 128 + note;
    if (patch_.mono) {
        std::erase(held_, key);
        // Letting go of a held key that isn't the one sounding only forgets it.
        if (voices_.empty() || voices_[0].key != key) return;
        if (!held_.empty()) {
            // Back to the latest key still held.
            const int back = held_.back();
            // Hold 60, strike 64, release 64: the voice returns to 60, gliding, and fires the
            // note-on lines again unless the patch is legato. The key splits back into its parts:
            // 188 is channel 1, note 60.
            return sound(0, back / 128, back % 128, velocity_[back], !patch_.legato, patch_.glide_ms, ms, out);
        }
    }
    // A mono voice also ends here, once no key is held.
    for (std::size_t v = 0; v < voices_.size(); ++v) {
        if (voices_[v].key != key) continue;
        fire(source::off, static_cast<int>(v), {channel, note, 0.0}, ms, out);
        voices_[v].key = -1;
        voices_[v].since = ++clock_;
    }
}

void mapper::release_all(double ms, statement_sink& out) {
    // Cleared before any stop, or a mono voice would move to a held key instead of ending.
    held_.clear();
    for (std::size_t v = 0; v < voices_.size(); ++v)
        if (voices_[v].key >= 0) stop(voices_[v].channel, voices_[v].note, ms, out);
}

void mapper::fire(source from, int v, const note_values& n, double ms, statement_sink& out) {
    for (std::size_t r = 0; r < patch_.rules.size(); ++r)
        if (patch_.rules[r].from == from) fire_one(r, v, n, ms, out);
}

void mapper::fire_one(std::size_t r, int v, const note_values& n, double ms, statement_sink& out) {
    // The note moved by the bend, in steps of the patch's scale. With 12 steps and a4_hz 440, note
    // 81 gives `$f` 880; with base 60, note 72 gives `$t` 2. `$n` stays the unbent note.
    const double steps = n.note + bend_[n.channel] * patch_.bend_range;
    values vals{};
    vals[at_f] = patch_.a4_hz * std::pow(2.0, (steps - 69.0) / patch_.steps);
    vals[at_t] = std::pow(2.0, (steps - patch_.base) / patch_.steps);
    vals[at_n] = n.note;
    vals[at_g] = n.glide_ms;
    emit(r, v, vals, ms, out);
}

void mapper::control(source from, int number, double u, double ms, statement_sink& out) {
    for (std::size_t r = 0; r < patch_.rules.size(); ++r) {
        // Bend calls pass number 0, so a bend rule must carry 0 to match.
        if (patch_.rules[r].from != from || patch_.rules[r].number != number) continue;
        values vals{};
        vals[at_x] = scaled(patch_.rules[r], u);
        emit(r, -1, vals, ms, out);
    }
}

void mapper::emit(std::size_t r, int v, const values& vals, double ms, statement_sink& out) {
    const std::vector<std::vector<int>>& per_voice = targets_[r];
    const auto put = [&](const std::vector<int>& list) {
        for (int k : list) out.put(prepared_[static_cast<std::size_t>(k)], vals, ms);
    };
    // Checked before the voice number, since such a rule has one list and a higher voice would
    // index past it.
    if (patch_.rules[r].to.what == target::instance) return put(per_voice[0]);
    if (v >= 0) return put(per_voice[static_cast<std::size_t>(v)]);
    // Covers every voice the patch lists, even when a mono patch plays just one.
    for (const std::vector<int>& list : per_voice) put(list);
}

std::vector<statement> map_file(const patch& p, const midi_file& f) {
    mapper m(p);
    collecting out;
    for (const timed_message& t : f.events) m.play(t, out);
    // Runs after the last event, so notes left on get their release lines at the end of the file.
    m.release_all(f.end_ms, out);
    return std::move(out.made);
}

void add_to_score(session::score& s, const patch& p, const midi_file& f) {
    std::vector<statement> made = map_file(p, f);
    // Appended behind the score's own events, the order to be kept at equal times.
    s.events.insert(s.events.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    session::sort_events(s);
}

void add_midi(session::parsed_score& parsed, const midi_file* file) {
    const patch_reading patch = read_patch(parsed.value);
    if (!patch.errors.empty()) {
        parsed.errors.insert(parsed.errors.end(), patch.errors.begin(), patch.errors.end());
        // Stable, so on one line the score's own errors stay ahead of the patch's.
        std::stable_sort(parsed.errors.begin(), parsed.errors.end(),
                         [](const session::parse_error& a, const session::parse_error& b) { return a.line < b.line; });
    }
    // The patch is checked even without a file. One error from either source keeps the file's
    // statements out, leaving the score's events as they were.
    if (file && parsed.errors.empty()) add_to_score(parsed.value, patch.value, *file);
}

std::string score_line(const statement& s) {
    std::string line = session::shortest(s.time_ms) + " " + s.name;
    if (s.kind == session::statement_kind::signal) {
        line += " sig " + std::to_string(s.inlet) + " " + session::shortest(s.value);
        // A ramp of 0 is left out, as is inlet 0 below, but a `sig` line always states its inlet.
        if (s.ramp_ms > 0.0) line += " " + session::shortest(s.ramp_ms);
        return line;
    }
    if (s.inlet != 0) line += " " + std::to_string(s.inlet) + ":";
    for (const std::string& w : s.text) line += " " + w;
    return line;
}

}  // namespace midi
