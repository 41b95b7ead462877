/*
 * Turns the score's MIDI lines into a patch of voices, settings and rules, collecting errors along
 * the way rather than stopping at the first. The reader's constructor works out which instances
 * last for the whole score, and run then takes the lines in order, so a later setting replaces an
 * earlier one while voices and rules pile up. Target positions are checked after the last line,
 * because a rule may stand before the voice lines it plays. A rule line that fails to read stores
 * nothing, but a rule that fails this later check stays in the patch beside its error.
 */
#include "midi/patch.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "host/host.h"

namespace midi {

namespace {

using session::parse_error;

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The host's atom type decides whether the word is a number; the value is then read again from the
// text as a double. A number too large for a double becomes infinity there and is refused.
std::optional<double> number(std::string_view w) {
    const host::t_atom a = host::atom_from_text(w);
    if (a.a_type != host::A_LONG && a.a_type != host::A_FLOAT) return std::nullopt;
    const double v = std::strtod(std::string(w).c_str(), nullptr);
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// The range is tested on the host's long before the cast, so a huge value cannot wrap into range
// as an int. A word the host reads as a float is refused even if its value is whole.
std::optional<int> whole(std::string_view w, int lo, int hi) {
    const host::t_atom a = host::atom_from_text(w);
    if (a.a_type != host::A_LONG || a.a_w.w_long < lo || a.a_w.w_long > hi) return std::nullopt;
    return static_cast<int>(a.a_w.w_long);
}

// The placeholders each kind of line fills in.
bool fills(source from, std::string_view placeholder) {
    switch (from) {
        case source::on:
        case source::pitch:
        case source::off:
            return placeholder == "$f" || placeholder == "$t" || placeholder == "$n" || placeholder == "$g";
        case source::velocity:
        case source::cc:
        case source::cc14:
        case source::bend:
            return placeholder == "$x";
        // A program line has no value to pass on, so every word of its body that starts with $ is
        // refused.
        case source::program:
            return false;
    }
    return false;
}

class reader {
public:
    // Deleted names are gathered first, because a deletion counts wherever it stands among the
    // events. With instances a and b and a deletion of b, lasting_ holds only a.
    reader(const session::score& s, patch_reading& out) : score_(s), out_(out) {
        out_.value.folder = s.file.parent_path();
        std::set<std::string, std::less<>> deleted;
        for (const session::statement& e : s.events)
            if (e.kind == session::statement_kind::remove) deleted.insert(e.name);
        for (const session::statement& n : s.instances)
            if (!deleted.count(n.name)) lasting_.insert(n.name);
    }

    void run() {
        for (const session::midi_line& l : score_.midi) line(l);
        patch& p = out_.value;
        const bool notes = std::any_of(p.rules.begin(), p.rules.end(), [](const rule& r) {
            return r.from == source::on || r.from == source::pitch || r.from == source::off ||
                   r.from == source::velocity;
        });
        const bool voiced = std::any_of(p.rules.begin(), p.rules.end(), [](const rule& r) { return r.to.what != target::instance; });
        // Controller and program rules that name their instances need no voice, so for them alone
        // the list stays empty.
        if (p.voices.empty() && (notes || voiced)) {
            // Without a voice line, the instances of the score are one voice.
            std::vector<std::string> all;
            // Walks the score's list rather than lasting_, which is sorted by name: position K
            // must count the instances in score order.
            for (const session::statement& n : score_.instances)
                if (lasting_.count(n.name)) all.push_back(n.name);
            if (!all.empty()) p.voices.push_back(all);
        }
        for (const rule& r : p.rules) check_target(r);
    }

private:
    void fail(int line, std::string what) { out_.errors.push_back({line, std::move(what)}); }

    void line(const session::midi_line& l) {
        const std::vector<std::string>& w = l.words;
        patch& p = out_.value;
        if (w.size() < 2) return fail(l.line, "\"midi\" needs what it sets: voice, mono, poly, channel, tuning, base, "
                                              "bendrange, on, pitch, off, velocity, cc, cc14, bend or program");
        const std::string_view what = w[1];
        // Here n counts words from the start of the line, "midi" included. "midi channel 3 4" has
        // four words, so no_more(3) reports an error and the caller leaves the setting as it was.
        const auto no_more = [&](std::size_t n) {
            if (w.size() > n) fail(l.line, "too many words after \"midi " + std::string(what) + "\"");
            return w.size() <= n;
        };
        if (what == "voice") {
            if (w.size() < 3) return fail(l.line, "\"midi voice\" needs the instances of the voice");
            std::vector<std::string> names(w.begin() + 2, w.end());
            // Each bad name gets its own error, and the voice is stored all the same, so later
            // position checks count the names as written.
            for (const std::string& n : names) instance(l.line, n);
            p.voices.push_back(std::move(names));
        } else if (what == "mono") {
            p.mono = true;
            for (std::size_t i = 2; i < w.size(); ++i) {
                if (w[i] == "legato") {
                    p.legato = true;
                } else if (w[i] == "glide" && i + 1 < w.size() && number(w[i + 1]) && *number(w[i + 1]) >= 0.0) {
                    // The increment steps over the number, so the loop does not take it for an
                    // option.
                    p.glide_ms = *number(w[++i]);
                } else {
                    return fail(l.line, "\"midi mono\" takes \"legato\" and \"glide MS\" (MS 0 or more)");
                }
            }
        } else if (what == "poly") {
            // Legato and glide from an earlier mono line keep their values; only the mode and the
            // stealing change here.
            p.mono = false;
            if (w.size() == 3 && (w[2] == "steal" || w[2] == "nosteal")) p.steal = w[2] == "steal";
            else if (w.size() != 2) return fail(l.line, "\"midi poly\" takes \"steal\" or \"nosteal\"");
        } else if (what == "channel") {
            const std::optional<int> c = w.size() > 2 ? whole(w[2], 1, 16) : std::nullopt;
            if (!c) return fail(l.line, "\"midi channel\" takes a channel from 1 to 16");
            if (no_more(3)) p.channel = *c;
        } else if (what == "tuning") {
            const std::optional<double> hz = w.size() > 2 ? number(w[2]) : std::nullopt;
            // A missing step count means 12, not the current value: "midi tuning 442" after "midi
            // tuning 440 19" goes back to 12 steps. A word that is there but is no number fails
            // instead.
            const std::optional<double> steps = w.size() > 3 ? number(w[3]) : std::optional<double>(12.0);
            if (!hz || *hz <= 0.0 || !steps || *steps <= 0.0)
                return fail(l.line, "\"midi tuning\" takes the frequency of note 69 in Hz and the steps of an octave, above 0");
            if (no_more(4)) p.a4_hz = *hz, p.steps = *steps;
        } else if (what == "base" || what == "bendrange") {
            const std::optional<double> v = w.size() > 2 ? number(w[2]) : std::nullopt;
            if (!v) return fail(l.line, "\"midi " + std::string(what) + "\" takes a number");
            if (no_more(3)) (what == "base" ? p.base : p.bend_range) = *v;
        } else if (what == "on" || what == "pitch" || what == "off" || what == "velocity" || what == "cc" ||
                   what == "cc14" || what == "bend" || what == "program") {
            read_rule(l);
        } else {
            fail(l.line, "unknown \"midi " + std::string(what) + "\"");
        }
    }

    // Reads the words from left to right, with at on the next one. In "midi cc 1 200 800 exp *
    // ..." the number is 1, the range 200 to 800, the curve exp and the target every instance, and
    // the body starts at word 7.
    void read_rule(const session::midi_line& l) {
        const std::vector<std::string>& w = l.words;
        const std::string_view what = w[1];
        rule r;
        r.line = l.line;
        r.from = what == "on" ? source::on : what == "pitch" ? source::pitch : what == "off" ? source::off
               : what == "velocity" ? source::velocity : what == "cc" ? source::cc : what == "cc14" ? source::cc14
               : what == "bend" ? source::bend : source::program;
        std::size_t at = 2;
        if (r.from == source::cc || r.from == source::cc14 || r.from == source::program) {
            const int top = r.from == source::cc14 ? 31 : 127;
            const std::optional<int> n = at < w.size() ? whole(w[at], 0, top) : std::nullopt;
            if (!n) return fail(l.line, "\"midi " + std::string(what) + "\" takes a number from 0 to " + std::to_string(top));
            r.number = *n;
            ++at;
        }
        if (r.from == source::velocity || r.from == source::cc || r.from == source::cc14 || r.from == source::bend) {
            const std::optional<double> lo = at < w.size() ? number(w[at]) : std::nullopt;
            const std::optional<double> hi = at + 1 < w.size() ? number(w[at + 1]) : std::nullopt;
            if (!lo || !hi) return fail(l.line, "\"midi " + std::string(what) + "\" takes a range: LO HI [lin|exp]");
            r.lo = *lo, r.hi = *hi;
            at += 2;
            if (at < w.size() && (w[at] == "lin" || w[at] == "exp")) {
                r.shape = w[at] == "lin" ? curve::lin : curve::exp;
                ++at;
            }
            // An exponential curve moves by the ratio of its ends, which must be above 0: -1 to
            // -10 passes, 0 to 1 and -1 to 1 do not.
            if (r.shape == curve::exp && !(r.lo * r.hi > 0.0))
                return fail(l.line, "an \"exp\" range has two ends of one sign, neither 0");
        }
        if (at >= w.size()) return fail(l.line, "missing the target: *, the position of an instance in the voice, or an instance");
        const std::string& t = w[at];
        // Positions are tried before names, so an instance called 2 cannot be reached by its name
        // here. A number outside 1 to 1048576 is looked up as a name.
        if (t == "*") {
            r.to.what = target::every;
        } else if (const std::optional<int> k = whole(t, 1, 1 << 20)) {
            r.to.what = target::nth;
            r.to.position = *k;
        } else {
            r.to.what = target::instance;
            r.to.name = t;
            if (!instance(l.line, t)) return;
        }
        r.body.assign(w.begin() + static_cast<std::ptrdiff_t>(at) + 1, w.end());
        if (r.body.empty()) return fail(l.line, "missing the message after the target");
        for (const std::string& word : r.body)
            if (word.starts_with('$') && !fills(r.from, word))
                return fail(l.line, in_quotes(word) + " has no value in a \"midi " + std::string(what) +
                                        "\" line (note lines fill in $f $t $n $g, controller lines $x)");
        // The statement it makes, with stand-in values, must be one the score reads.
        session::statement probe;
        // The trial statement is a time, a name and the body. A target by position or * has no
        // single name yet, so "voice" takes its place, and each placeholder becomes the float
        // "1.".
        std::vector<std::string> words{"0", r.to.what == target::instance ? r.to.name : "voice"};
        for (const std::string& word : r.body) words.push_back(word.starts_with('$') ? "1." : word);
        const std::vector<std::string_view> views(words.begin(), words.end());
        std::vector<parse_error> errors;
        if (!session::read_statement(views, l.line, out_.value.folder, errors)) {
            for (parse_error& e : errors) out_.errors.push_back(std::move(e));
            return;
        }
        const session::statement s = *session::read_statement(views, l.line, out_.value.folder, errors);
        // Refusing the other kinds also keeps lasting_ true while MIDI plays: no rule can delete
        // an instance.
        if (s.kind != session::statement_kind::message && s.kind != session::statement_kind::signal)
            return fail(l.line, "a MIDI line sends a message or a signal to an instance");
        out_.value.rules.push_back(std::move(r));
    }

    bool instance(int line, std::string_view name) {
        if (lasting_.count(name)) return true;
        fail(line, "MIDI plays only instances made at the start and never deleted: " + in_quotes(name) + " is not one");
        return false;
    }

    // Named targets were checked when their line was read. A position must fit every voice, and
    // the first one too short gives the rule's only error: with voices of 3 and 2 instances,
    // position 3 fails on the second.
    void check_target(const rule& r) {
        const patch& p = out_.value;
        if (r.to.what == target::instance) return;
        if (p.voices.empty()) return fail(r.line, "no voice to play: the score makes no instance");
        if (r.to.what == target::nth)
            for (const std::vector<std::string>& v : p.voices)
                if (static_cast<std::size_t>(r.to.position) > v.size())
                    return fail(r.line, "a voice has " + std::to_string(v.size()) + " instance" +
                                            (v.size() == 1 ? "" : "s") + ": there is no instance " +
                                            std::to_string(r.to.position) + " in it");
    }

    const session::score& score_;
    patch_reading& out_;
    // The transparent comparison lets a string_view be looked up without making a string.
    std::set<std::string, std::less<>> lasting_;
};

}  // namespace

patch_reading read_patch(const session::score& s) {
    patch_reading out;
    reader(s, out).run();
    return out;
}

}  // namespace midi
