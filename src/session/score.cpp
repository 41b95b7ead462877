#include "session/score.h"

#include <algorithm>
#include <charconv>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <tuple>

#include "session/expand.h"
#include "session/sounds.h"
#include "session/spelling.h"

namespace session {

namespace {

using tokens = std::vector<std::string_view>;

// '\r' counts as a blank, so lines ending in "\r\n" need no care of their own. '\n' is absent
// because parse_score has already cut the text there.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The statements of a line: no comment, split at each ';' (as a text file
// of messages is), so that a trailing one ends the last.
std::vector<std::string_view> statement_texts(std::string_view line) {
    if (std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::vector<std::string_view> out;
    for (std::size_t from = 0;;) {
        const std::size_t semicolon = line.find(';', from);
        out.push_back(line.substr(from, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - from));
        if (semicolon == std::string_view::npos) return out;
        from = semicolon + 1;
    }
}

// The words are views into `text`. A blank text gives an empty list; no word in the list is ever
// empty, which lets later code look at a word's first or last character unchecked.
tokens split(std::string_view text) {
    tokens out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        // After trailing blanks the scan stops at the end with nothing read, and no word is added.
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

bool is_number_atom(const host::t_atom& a) { return a.a_type == host::A_LONG || a.a_type == host::A_FLOAT; }

// A token the host reads as a number, in double precision: times and ramp
// lengths are the score's own, and a 32-bit float would be a quarter of a
// millisecond off after an hour.
std::optional<double> number(std::string_view token) {
    return host::number_value(token);
}

// Digits that failed to be a number ("12x", "1.2.3") deserve "bad number",
// not "unknown statement".
bool looks_numeric(std::string_view token) {
    // Skips one sign and one point, then wants a digit: "-.5x" looks numeric, "-x" does not. The
    // token must not be empty.
    std::size_t i = (token[0] == '-' || token[0] == '+') ? 1 : 0;
    if (i < token.size() && token[i] == '.') ++i;
    return i < token.size() && token[i] >= '0' && token[i] <= '9';
}

// "nan", "inf", "-Infinity": strtod's words for what is not a time.
bool names_no_number(std::string_view token) {
    if (!token.empty() && (token[0] == '-' || token[0] == '+')) token.remove_prefix(1);
    std::string w(token);
    std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return w == "nan" || w == "inf" || w == "infinity";
}

// "K:" names an inlet; returns K, or nullopt when the token is no such thing.
std::optional<long> inlet_token(std::string_view token) {
    // "3:" gives 3 and "-2:" gives -2, while ":" alone and "a:" give nothing. The range is left to
    // the caller.
    if (token.size() < 2 || token.back() != ':') return std::nullopt;
    std::string_view digits = token.substr(0, token.size() - 1);
    if (digits.front() == '-') digits.remove_prefix(1);
    // Six digits at most keep k at or below 999999, so the sum below cannot overflow a long.
    if (digits.empty() || digits.size() > 6) return std::nullopt;
    long k = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        k = k * 10 + (c - '0');
    }
    // A negative number is returned rather than refused, so that read_message can report a bad
    // inlet instead of taking the token for a message.
    return token.front() == '-' ? -k : k;
}

bool is_keyword(std::string_view word) {
    return word == "new" || word == "delete" || word == "buffer" || word == "free" || word == "end" || word == "sig" ||
           word == "to" || word == "seed" || word == "outputs" || word == "include";
}

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::vector<host::t_atom> typed(const tokens& ts, std::size_t from) {
    std::vector<host::t_atom> atoms;
    for (std::size_t i = from; i < ts.size(); ++i) atoms.push_back(host::atom_from_text(ts[i]));
    return atoms;
}

std::vector<std::string> texts(const tokens& ts, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < ts.size(); ++i) out.emplace_back(ts[i]);
    return out;
}

// Reads one line's statement; reports what is wrong through `fail`.
class line_reader {
public:
    // Keeps references to the words, the folder and the error list, which must outlive it. There
    // must be at least one word, since read() looks at the first without checking.
    line_reader(const tokens& ts, int line, const std::filesystem::path& folder,
                std::vector<parse_error>& errors)
        : ts_(ts), line_(line), folder_(folder), errors_(errors) {}

    // The order of the tests decides the message: a proper number goes on to read_timed, "12x" is
    // then caught as a bad time, and what is left is an unknown statement.
    std::optional<statement> read() {
        const std::string_view first = ts_[0];
        if (first == "new") return read_new();
        // Without a time, a buffer is loaded at 0 ms.
        if (first == "buffer") return read_buffer(0, 0.0);
        if (const std::optional<double> t = number(first)) return read_timed(*t);
        if (looks_numeric(first)) return fail("bad time " + in_quotes(first) + ": not a number");
        if (names_no_number(first))
            return fail("bad time " + in_quotes(first) + ": must be a finite number of ms, 0 or more");
        return fail("unknown statement " + in_quotes(first) +
                    " (a statement starts with a time in ms, \"new\" or \"buffer\")");
    }

private:
    // Returns nullopt, which converts to any optional, so a method can report and leave in one
    // statement whatever it reads.
    std::nullopt_t fail(std::string what) {
        errors_.push_back({line_, std::move(what)});
        return std::nullopt;
    }

    statement make(statement_kind kind, double time_ms) const {
        statement s;
        s.kind = kind;
        s.line = line_;
        s.time_ms = time_ms;
        return s;
    }

    // A name of an instance or buffer: a word, not a number or a keyword.
    bool name_ok(std::size_t i, std::string_view what) {
        if (i >= ts_.size()) {
            fail("missing " + std::string(what) + " name");
            return false;
        }
        const std::string_view n = ts_[i];
        // A number as a name would leave it unclear whether a word is a name or a value, so
        // whatever the host reads as a number is refused.
        if (is_number_atom(host::atom_from_text(n))) {
            fail("bad " + std::string(what) + " name " + in_quotes(n) + ": a name cannot be a number");
            return false;
        }
        // A final ':' is refused because such a word could be read as an inlet.
        if (is_keyword(n) || n.back() == ':') {
            fail("bad " + std::string(what) + " name " + in_quotes(n) + ": reserved by the score format");
            return false;
        }
        return true;
    }

    // `new NAME ARGS...` at token `at` (0, or 1 after a time).
    std::optional<statement> read_new(std::size_t at = 0, double time_ms = 0.0) {
        if (!name_ok(at + 1, "instance")) return std::nullopt;
        statement s = make(statement_kind::make, time_ms);
        s.name = ts_[at + 1];
        // The same words are kept twice, as written and as the host's atoms, with matching
        // positions. A `new` without arguments leaves both empty.
        s.text = texts(ts_, at + 2);
        s.atoms = typed(ts_, at + 2);
        return s;
    }

    // A positive, finite number at token i.
    std::optional<double> positive(std::size_t i, std::string_view what) {
        if (i >= ts_.size()) return fail("missing " + std::string(what));
        const std::optional<double> v = number(ts_[i]);
        if (!v) return fail("bad " + std::string(what) + " " + in_quotes(ts_[i]) + ": not a number");
        // strtod turns a number too large for a double into infinity, which is refused here along
        // with zero and negatives.
        if (!std::isfinite(*v) || *v <= 0.0)
            return fail("bad " + std::string(what) + " " + in_quotes(ts_[i]) + ": must be a finite number above 0");
        return v;
    }

    // The optional channel count CH at token i (1 when absent).
    std::optional<std::int32_t> channels(std::size_t i) {
        // An absent count is mono. The count is the last thing a built-in sound takes, so this is
        // also where extra words are reported.
        if (i >= ts_.size()) return 1;
        const host::t_atom a = host::atom_from_text(ts_[i]);
        if (a.a_type != host::A_LONG || a.a_w.w_long < 1 || a.a_w.w_long > 16)
            return fail("bad channel count " + in_quotes(ts_[i]) + ": must be a whole number from 1 to 16");
        if (i + 1 < ts_.size()) return fail("too many values after the channel count");
        return a.a_w.w_long;
    }

    std::optional<statement> read_buffer(std::size_t at, double time_ms) {
        // `at` is the position of the word "buffer": 0 without a time, 1 after one. The name, the
        // sound and its values follow at fixed distances from it.
        if (!name_ok(at + 1, "buffer")) return std::nullopt;
        statement s = make(statement_kind::load, time_ms);
        s.name = ts_[at + 1];
        if (at + 2 >= ts_.size()) return fail("missing sound: a file, \"sine HZ MS [CH]\" or \"noise MS [CH]\"");
        const std::string_view what = ts_[at + 2];
        sound_source& src = s.sound;
        if (what == "sine") {
            const auto hz = positive(at + 3, "frequency in Hz");
            if (!hz) return std::nullopt;
            const auto ms = length(at + 4);
            if (!ms) return std::nullopt;
            const auto ch = channels(at + 5);
            if (!ch) return std::nullopt;
            // Frequency, length and channels are read one after the other, and the first bad one
            // ends the reading, so a line gets a single report.
            src = {sound_kind::sine, {}, *hz, *ms, *ch};
        } else if (what == "noise") {
            const auto ms = length(at + 3);
            if (!ms) return std::nullopt;
            const auto ch = channels(at + 4);
            if (!ch) return std::nullopt;
            src = {sound_kind::noise, {}, 0.0, *ms, *ch};
        } else {
            // After a file name only "mix" or "channel K" may follow, not both. Any other word is
            // most likely part of a file name with a space in it, hence the hint in the message.
            if (at + 3 < ts_.size() && ts_[at + 3] == "mix") {
                if (at + 4 < ts_.size()) return fail("too many words after \"mix\"");
                src.mix = true;
            } else if (at + 3 < ts_.size() && ts_[at + 3] == "channel") {
                const host::t_atom k = at + 4 < ts_.size() ? host::atom_from_text(ts_[at + 4]) : host::t_atom{};
                if (at + 4 >= ts_.size() || k.a_type != host::A_LONG || k.a_w.w_long < 1)
                    return fail("\"channel\" needs the number of a channel of the file, from 1: channel K");
                if (at + 5 < ts_.size()) return fail("too many words after \"channel K\"");
                src.pick = k.a_w.w_long;
            } else if (at + 3 < ts_.size()) {
                return fail("too many words after the file name: \"channel K\" or \"mix\" may follow it (a file "
                            "name cannot contain spaces)");
            }
            std::filesystem::path file{std::string(what)};
            src.kind = sound_kind::file;
            // A relative name is taken from the score's folder: "take.wav" in "songs/a.txt"
            // becomes "songs/take.wav". When the score's path has no folder, the name stays as
            // written.
            src.file = file.is_absolute() || folder_.empty() ? file : folder_ / file;
        }
        return s;
    }

    std::optional<double> length(std::size_t i) {
        const auto ms = positive(i, "length in ms");
        // When positive() has already reported a problem, ms is empty and passes through without a
        // second report.
        if (ms && *ms > longest_builtin_ms)
            return fail("bad length in ms " + in_quotes(ts_[i]) + ": a built-in sound lasts at most 600000 ms");
        return ms;
    }

    std::optional<statement> read_timed(double t) {
        // The time came through number(), so it may still be negative or infinite; every timed
        // statement relies on this check.
        if (!std::isfinite(t) || t < 0.0)
            return fail("bad time " + in_quotes(ts_[0]) + ": must be a finite number of ms, 0 or more");
        if (ts_.size() < 2) return fail("missing what happens at " + std::string(ts_[0]) + " ms");
        const std::string_view what = ts_[1];
        if (what == "buffer") return read_buffer(1, t);
        if (what == "free") {
            if (!name_ok(2, "buffer")) return std::nullopt;
            if (ts_.size() > 3) return fail("too many words after \"free NAME\"");
            statement s = make(statement_kind::unload, t);
            s.name = ts_[2];
            return s;
        }
        if (what == "end") {
            if (ts_.size() > 2) return fail("too many words after \"end\"");
            return make(statement_kind::end, t);
        }
        if (what == "new") return read_new(1, t);
        if (what == "delete") {
            if (!name_ok(2, "instance")) return std::nullopt;
            if (ts_.size() > 3) return fail("too many words after \"delete NAME\"");
            statement s = make(statement_kind::remove, t);
            s.name = ts_[2];
            return s;
        }
        // Whatever is not a keyword handled above must name an instance. name_ok refuses the
        // remaining keywords here, such as "sig" straight after the time.
        if (!name_ok(1, "instance")) return std::nullopt;
        if (ts_.size() < 3) return fail("missing message for " + in_quotes(what));
        if (ts_[2] == "sig") return read_signal(t);
        return read_message(t);
    }

    std::optional<statement> read_signal(double t) {
        statement s = make(statement_kind::signal, t);
        s.name = ts_[1];
        if (ts_.size() < 5) return fail("\"sig\" needs an inlet (0 or 1) and a value: sig K VALUE [MS]");
        // The words are time, name, "sig", inlet, value and ramp: "500 a sig 0 440 20" sets inlet
        // 0 to go to 440 over 20 ms.
        const host::t_atom k = host::atom_from_text(ts_[3]);
        if (k.a_type != host::A_LONG || k.a_w.w_long < 0 || k.a_w.w_long > 1)
            return fail("bad signal inlet " + in_quotes(ts_[3]) + ": only inlets 0 (F0) and 1 (offset) take signals");
        s.inlet = k.a_w.w_long;
        const std::optional<double> v = number(ts_[4]);
        if (!v) return fail("bad signal value " + in_quotes(ts_[4]) + ": not a number");
        // Signals are written as 32-bit floats, so the value is tested as one: 1e39 fits a double
        // but not a float.
        if (!std::isfinite(static_cast<float>(*v)))
            return fail("bad signal value " + in_quotes(ts_[4]) + ": beyond the range of a 32-bit float");
        s.value = *v;
        if (ts_.size() > 5) {
            const std::optional<double> ms = number(ts_[5]);
            if (!ms) return fail("bad ramp time " + in_quotes(ts_[5]) + ": not a number");
            if (!std::isfinite(*ms) || *ms < 0.0)
                return fail("bad ramp time " + in_quotes(ts_[5]) + ": must be a finite number of ms, 0 or more");
            s.ramp_ms = *ms;
        }
        if (ts_.size() > 6) return fail("too many words after \"sig K VALUE MS\"");
        return s;
    }

    std::optional<statement> read_message(double t) {
        statement s = make(statement_kind::message, t);
        s.name = ts_[1];
        std::size_t from = 2;
        // "100 a 2: 5 7" sends 5 and 7 to inlet 2. Without an inlet token the message begins at
        // the third word and the inlet keeps its default.
        if (const std::optional<long> k = inlet_token(ts_[2])) {
            if (*k < 0 || *k > 8) return fail("bad inlet " + in_quotes(ts_[2]) + ": inlets are 0 to 8");
            s.inlet = static_cast<int>(*k);
            from = 3;
            if (ts_.size() <= from) return fail("missing message after " + in_quotes(ts_[2]));
        } else if (looks_numeric(ts_[2]) && ts_[2].find(':') != std::string_view::npos) {
            // Catches "3:5", where the blank after the colon is missing. A word such as "foo:bar"
            // does not look numeric and stays an ordinary message.
            return fail("bad inlet " + in_quotes(ts_[2]) + ": write \"K:\" and the message apart");
        }
        s.text = texts(ts_, from);
        s.atoms = typed(ts_, from);
        return s;
    }

    const tokens& ts_;
    int line_;
    const std::filesystem::path& folder_;
    std::vector<parse_error>& errors_;
};

// Every instance a statement names is made, on an earlier line when made at
// the start, and lives at the statement's time (`events` in time order).
void check_names(score& s, std::vector<parse_error>& errors) {
    const auto add = [&](const statement& at, std::string what) {
        errors.push_back(
            {at.line, std::move(what), at.source > 0 ? s.file_of(at.source) : std::filesystem::path(), at.source});
    };
    struct life {
        int made_line = 0;   // of its `new` at the start, or its latest timed `new`
        int made_order = 0;  // where that `new` stands in reading order
        bool at_start = false;
        bool alive = false;
        int deleted_line = 0;  // of the `delete` that ended it, when not alive
    };
    std::map<std::string, life, std::less<>> names;
    std::vector<std::string> all_names;
    for (const statement& n : s.instances) {
        auto [it, fresh] = names.emplace(n.name, life{n.line, n.order, true, true, 0});
        if (!fresh)
            add(n, {"instance " + in_quotes(n.name) + " is already made on line " +
                                          std::to_string(it->second.made_line)});
        else
            all_names.push_back(n.name);
    }
    std::map<std::string, int, std::less<>> first_timed_new;  // name -> line
    for (const statement& e : s.events)
        if (e.kind == statement_kind::make && first_timed_new.emplace(e.name, e.line).second &&
            !names.contains(e.name))
            all_names.push_back(e.name);
    if (s.instances.empty() && first_timed_new.empty()) {
        statement d;
        d.kind = statement_kind::make;
        d.name = default_instance;
        s.instances.push_back(d);
        names.emplace(std::string(default_instance), life{0, 0, true, true, 0});
        all_names.emplace_back(default_instance);
    }
    const auto unknown = [&](const statement& e) {
        std::string what = "unknown instance " + in_quotes(e.name);
        if (const std::optional<std::string> near = nearest_word(e.name, all_names))
            what += " (did you mean " + in_quotes(*near) + "?)";
        else if (s.instances.size() == 1 && s.instances[0].line == 0)
            what += " (without \"new\" the score has one instance, \"edor\")";
        add(e, what);
    };
    for (const statement& e : s.events) {
        if (e.kind == statement_kind::load || e.kind == statement_kind::unload || e.kind == statement_kind::end)
            continue;
        auto it = names.find(e.name);
        if (e.kind == statement_kind::make) {
            if (it != names.end() && it->second.alive) {
                add(e, {"instance " + in_quotes(e.name) + " is already made on line " +
                                              std::to_string(it->second.made_line)});
                continue;
            }
            names[e.name] = life{e.line, e.order, false, true, 0};
            continue;
        }
        if (it == names.end()) {
            if (const auto later = first_timed_new.find(e.name); later != first_timed_new.end())
                add(e, {"instance " + in_quotes(e.name) + " is used before its \"new\" on line " +
                                              std::to_string(later->second)});
            else
                unknown(e);
            continue;
        }
        life& l = it->second;
        if (l.at_start && l.made_order > e.order) {
            add(e, {"instance " + in_quotes(e.name) + " is used before its \"new\" on line " +
                                          std::to_string(l.made_line)});
        } else if (!l.alive) {
            add(e, {"instance " + in_quotes(e.name) + " is used after its \"delete\" on line " +
                                          std::to_string(l.deleted_line)});
        } else if (e.kind == statement_kind::remove) {
            l.alive = false;
            l.deleted_line = e.line;
        }
    }
}

// `outputs N`: the output's channels, as an instance's outputs are counted.
void read_outputs(const tokens& ts, int line, parsed_score& out) {
    const host::t_atom n = ts.size() == 2 ? host::atom_from_text(ts[1]) : host::t_atom{};
    // 0 stands for anything but a whole number, and is refused with the other counts not on the
    // list.
    const std::int32_t v = n.a_type == host::A_LONG ? n.a_w.w_long : 0;
    if (v != 1 && v != 2 && v != 4 && v != 6 && v != 10)
        return out.errors.push_back({line, "\"outputs\" takes the output's channels: 1, 2, 4, 6 or 10"});
    // Lines count from 1, so a line above 0 means the count is already set. The first setting
    // stays.
    if (out.value.outputs_line > 0)
        return out.errors.push_back(
            {line, "\"outputs\" is already set on line " + std::to_string(out.value.outputs_line)});
    out.value.outputs = v;
    out.value.outputs_line = line;
}

// Stably by time. A statement is large and a merge sort moves each many
// times: the indices are sorted, then each statement moved once.
void sort_by_time(std::vector<statement>& events) {
    const auto earlier = [](const statement& a, const statement& b) { return a.time_ms < b.time_ms; };
    if (std::is_sorted(events.begin(), events.end(), earlier)) return;
    std::vector<std::size_t> order(events.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return earlier(events[a], events[b]); });
    std::vector<statement> sorted;
    sorted.reserve(events.size());
    for (const std::size_t i : order) sorted.push_back(std::move(events[i]));
    events = std::move(sorted);
}

// Whether `path` lies in `folder` or below it (both canonical).
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end() || (std::next(f) == folder.end() && f->empty());  // "a/b/" ends in an empty name
}

// A path with no "." or "..", links followed as far as it exists.
std::filesystem::path canonical_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    // Absolute first: a relative path that does not exist comes back as it is.
    const std::filesystem::path whole = std::filesystem::absolute(folder.empty() ? "." : folder, ec);
    const std::filesystem::path f = ec ? whole : std::filesystem::weakly_canonical(whole, ec);
    return ec ? folder : f;
}

// A score's text and the files it includes, read into one score.
class score_reader {
public:
    score_reader(parsed_score& out, score_random& random, const text_reader& read)
        : out_(out), random_(random), read_(read) {}

    // The lines of `text`, of `source`; false when the score is too long to read on.
    bool read(std::string_view text, int source, const std::filesystem::path& folder, int depth) {
        // Editors on some systems begin a UTF-8 file with a byte-order mark.
        constexpr std::string_view bom = "\xEF\xBB\xBF";
        std::size_t pos = text.starts_with(bom) ? bom.size() : 0;
        int line = 0;
        while (pos <= text.size()) {
            std::size_t eol = text.find('\n', pos);
            if (eol == std::string_view::npos) eol = text.size();
            ++line;
            for (const std::string_view one : statement_texts(text.substr(pos, eol - pos))) {
                const std::size_t first_error = out_.errors.size();
                const std::size_t first_event = out_.value.events.size(), first_instance = out_.value.instances.size();
                const bool on = read_statement(one, line, source, folder, depth);
                for (std::size_t i = first_error; i < out_.errors.size(); ++i)
                    if (out_.errors[i].source == 0 && out_.errors[i].file.empty()) stamp(out_.errors[i], source);
                // An include's statements were stamped as they were read: they keep theirs.
                const int order = ++lines_read_;
                for (std::size_t i = first_event; i < out_.value.events.size(); ++i)
                    stamp(out_.value.events[i], source, order);
                for (std::size_t i = first_instance; i < out_.value.instances.size(); ++i)
                    stamp(out_.value.instances[i], source, order);
                if (!on) return false;
            }
            pos = eol + 1;
        }
        return true;
    }

private:
    static void stamp(statement& s, int source, int order) {
        if (s.order != 0) return;
        s.source = source;
        s.order = order;
    }

    void stamp(parse_error& e, int source) const {
        e.source = source;
        if (source > 0) e.file = out_.value.file_of(source);
    }

    bool read_statement(std::string_view one, int line, int source, const std::filesystem::path& folder, int depth) {
        const tokens ts = split(one);
        if (ts.empty()) return true;
        if (ts[0] == "midi") {  // read by the MIDI layer
            out_.value.midi.push_back({line, std::vector<std::string>(ts.begin(), ts.end())});
            return true;
        }
        if (ts[0] == "include") {
            include(ts, line, source, folder, depth);
            return !too_long_;
        }
        const expansion written_out = expand_line(ts, random_);
        if (written_out.error) out_.errors.push_back({line, *written_out.error});
        if (written_out.size() > 1) expanded_ += static_cast<std::int64_t>(written_out.size());
        if (expanded_ > most_expanded) {
            out_.errors.push_back({line, "the shorthands of a score stand for at most " +
                                             std::to_string(most_expanded) + " statements in all"});
            too_long_ = true;
            return false;
        }
        if (ts[0] == "outputs") {
            read_outputs(ts, line, out_);
            return true;
        }
        // One report for a line, not one for each repeat.
        for (const expanded_line& words : written_out.lines)
            if (!read_written(words, line, folder)) return true;
        read_points(written_out, line, folder);
        return true;
    }

    // One statement of a shorthand's lines; false when it is refused.
    bool read_written(const expanded_line& words, int line, const std::filesystem::path& folder) {
        const tokens parts(words.begin(), words.end());
        std::optional<statement> s = line_reader(parts, line, folder, out_.errors).read();
        if (!s) return false;
        const bool at_start = s->kind == statement_kind::make && words.front() == "new";
        (at_start ? out_.value.instances : out_.value.events).push_back(std::move(*s));
        return true;
    }

    // A periodic signal's lines. The first is read as its text, to check its
    // NAME and K; the others the reader would take are made from their
    // numbers, which are what their text reads back as, sparing a thousand
    // numbers written out and read back for a second of vibrato. A line it
    // would refuse is read as text, to be told in the reader's words.
    void read_points(const expansion& e, int line, const std::filesystem::path& folder) {
        std::vector<statement>& events = out_.value.events;
        int inlet = -1;  // K as the first line reads it
        for (std::size_t i = 0; i < e.points.size(); ++i) {
            const signal_point& p = e.points[i];
            const bool taken = std::isfinite(p.time_ms) && p.time_ms >= 0.0 &&
                               std::isfinite(static_cast<float>(p.value)) && std::isfinite(p.ramp_ms) &&
                               p.ramp_ms >= 0.0;
            if (inlet >= 0 && taken) {  // as read_signal makes it
                statement& s = events.emplace_back();
                s.kind = statement_kind::signal;
                s.line = line;
                s.time_ms = p.time_ms;
                s.name = e.signal_name;
                s.inlet = inlet;
                s.value = p.value;
                s.ramp_ms = p.ramp_ms;
                continue;
            }
            if (!read_written(e.line(e.lines.size() + i), line, folder)) return;
            if (events.back().kind == statement_kind::signal) inlet = events.back().inlet;
        }
    }

    // include FILE: its lines read here, as of a source of their own.
    void include(const tokens& ts, int line, int source, const std::filesystem::path& folder, int depth) {
        const auto fail = [&](std::string what) { out_.errors.push_back({line, std::move(what)}); };
        if (ts.size() != 2) return fail("\"include\" takes one file: include FILE (a file name cannot contain spaces)");
        const std::filesystem::path written{std::string(ts[1])};
        const std::filesystem::path file = written.is_absolute() || folder.empty() ? written : folder / written;
        // Found only for a score that includes: some builds cannot follow links.
        if (root_.empty()) root_ = canonical_folder(out_.value.file.parent_path());
        const std::filesystem::path canonical = canonical_folder(file);
        if (!lies_within(canonical, root_))
            return fail("include " + std::string(ts[1]) +
                        ": outside the score's folder (an included file lies in the folder of the score or below it)");
        if (std::find(reading_.begin(), reading_.end(), canonical) != reading_.end() ||
            canonical == canonical_folder(out_.value.file))
            return fail("include " + std::string(ts[1]) + ": that file is being read already (it would include itself)");
        if (depth >= most_include_depth)
            return fail("include " + std::string(ts[1]) + ": includes nest at most " +
                        std::to_string(most_include_depth) + " deep");
        if (out_.value.included.size() >= static_cast<std::size_t>(most_included))
            return fail("include " + std::string(ts[1]) + ": a score includes at most " +
                        std::to_string(most_included) + " files in all");
        const result<std::string> text = read_ ? read_(file) : read_score_text(file);
        if (!text) return fail("include " + std::string(ts[1]) + ": " + text.error());
        out_.value.included.push_back(file);
        out_.value.included_at.push_back(source > 0 ? out_.value.included_at[source - 1] : line);
        const int included = static_cast<int>(out_.value.included.size());
        reading_.push_back(canonical);
        if (!read(*text, included, file.parent_path(), depth + 1)) too_long_ = true;
        reading_.pop_back();
    }

    parsed_score& out_;
    score_random& random_;
    const text_reader& read_;
    std::int64_t expanded_ = 0;  // statements the shorthands stand for so far
    int lines_read_ = 0;         // the statement lines read so far, includes' included
    bool too_long_ = false;
    std::filesystem::path root_;                   // includes stay within it (the score's folder, once needed)
    std::vector<std::filesystem::path> reading_;   // the included files being read, canonical
};

}  // namespace

parsed_score parse_score(std::string_view text, const std::filesystem::path& file, score_random* shared,
                         const text_reader& read) {
    parsed_score out;
    out.value.file = file;
    score_random own;
    score_reader reader(out, shared ? *shared : own, read);
    reader.read(text, 0, file.parent_path(), 0);
    sort_events(out.value);
    check_names(out.value, out.errors);
    // In the order of the score's lines, an included file's where it is included.
    std::stable_sort(out.errors.begin(), out.errors.end(), [&](const parse_error& a, const parse_error& b) {
        return std::tuple(out.value.anchor(a), a.source, a.line) < std::tuple(out.value.anchor(b), b.source, b.line);
    });
    return out;
}

std::optional<statement> read_statement(const std::vector<std::string_view>& words, int line,
                                        const std::filesystem::path& folder, std::vector<parse_error>& errors) {
    if (words.empty()) {
        errors.push_back({line, "missing statement"});
        return std::nullopt;
    }
    return line_reader(words, line, folder, errors).read();
}

void sort_events(score& s) { sort_by_time(s.events); }

result<std::string> read_score_text(const std::filesystem::path& file) {
    // "-" stands for standard input, read to its end.
    if (file == "-") {
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        if (std::cin.bad()) return failure{std::string(stdin_name) + ": cannot read score: " + std::strerror(errno)};
        return text;
    }
    std::error_code ec;
    // Some systems open a folder as if it were a file and fail only on reading, so it is tested
    // first. With `ec` the test does not throw; if it fails, opening the file reports the reason.
    if (std::filesystem::is_directory(file, ec))
        return failure{file.string() + ": cannot read score: it is a folder"};
    // Binary keeps the bytes as they are; a '\r' before the newline is dealt with as a blank
    // later.
    std::ifstream in(file, std::ios::binary);
    if (!in) return failure{file.string() + ": cannot read score: " + std::strerror(errno)};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return failure{file.string() + ": cannot read score: " + std::strerror(errno)};
    return text;
}

namespace {

// The digits of v (no sign, no point) and the power of ten of the first one,
// with `precision` significant digits, correctly rounded by the C library.
struct decimal {
    // The point belongs after the first digit: 0.025 is "25" with exponent -2.
    std::string digits;
    int exponent = 0;
};

// "%e" prints one digit before the point, so precision - 1 after it: 0.025 at precision 3 prints
// "2.50e-02" and gives "250" with exponent -2. v must be finite, as the loop looks for the 'e'.
decimal to_decimal(double v, int precision) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*e", precision - 1, v);
    decimal d;
    const char* p = text;
    for (; *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') d.digits += *p;
    d.exponent = std::atoi(p + 1);
    return d;
}

// Leaves at least one digit, even a zero.
decimal trimmed(decimal d) {
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// The test for enough digits: the text made from them must give exactly v again, not merely
// something close.
bool reads_back(const decimal& d, double v) {
    const std::string text = d.digits.substr(0, 1) + "." + d.digits.substr(1) + "e" + std::to_string(d.exponent);
    return std::strtod(text.c_str(), nullptr) == v;
}

// The same digits one unit higher or lower in the last place.
decimal step(decimal d, int by) {
    std::string& s = d.digits;
    int i = static_cast<int>(s.size()) - 1;
    if (by > 0) {
        while (i >= 0 && s[i] == '9') s[i--] = '0';
        if (i < 0) {
            // All the digits were nines: "999" has become "000" and turns into "1000", with the
            // exponent one higher.
            s.insert(s.begin(), '1');
            ++d.exponent;
        } else {
            ++s[i];
        }
    } else {
        while (i >= 0 && s[i] == '0') s[i--] = '9';
        // The digits never stand for zero, so the loop above has stopped at one that can be
        // lowered.
        --s[i];
        // "100" has become "099"; dropping the zero gives "99" with the exponent one lower. A
        // single "1" becomes "0", which cannot read back as a value above zero.
        if (s[0] == '0' && s.size() > 1) {
            s.erase(s.begin());
            --d.exponent;
        }
    }
    return d;
}

// The fewest digits up to 15 that read back as v, found without the C
// library where a count has one decimal that does: D * 10^q (D below 2^53,
// |q| at most 22, both exact) rounds as reading "DeQ" does, in one correctly
// rounded operation. `unsure` when two of a count read back (the nearest is
// then the C library's to find), or none up to 15 digits. The C library's
// formatting and reading run on 128-bit software floats in the web build.
struct few {
    std::optional<decimal> found;
    bool unsure = false;
};

few few_digits(double v) {
    if (!(v >= 1e-7 && v < 1e22)) return {std::nullopt, true};
    constexpr std::array<double, 23> ten = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const auto value = [&](double d, int q) { return q >= 0 ? d * ten[static_cast<std::size_t>(q)] : d / ten[static_cast<std::size_t>(-q)]; };
    int e = static_cast<int>(std::floor(std::log10(v)));
    for (int precision = 1; precision <= 15; ++precision) {
        double d = 0.0;
        int q = 0;
        for (int tries = 0; tries < 3; ++tries) {
            q = e - precision + 1;
            if (q < -22 || q > 22) return {std::nullopt, true};
            d = std::nearbyint(value(v, -q));
            if (d >= ten[static_cast<std::size_t>(precision)]) ++e;
            else if (d < ten[static_cast<std::size_t>(precision - 1)]) --e;
            else break;
        }
        int reading = 0;
        double hit = 0.0;
        for (const double c : {d - 1.0, d, d + 1.0})
            if (c > 0.0 && value(c, q) == v) {
                ++reading;
                hit = c;
            }
        if (reading > 1) return {std::nullopt, true};
        if (reading == 0) continue;
        decimal out;
        out.digits = std::to_string(static_cast<std::int64_t>(hit));
        out.exponent = static_cast<int>(out.digits.size()) - 1 + q;
        return {trimmed(out), false};
    }
    return {std::nullopt, false};
}

// v to `precision` significant digits, rounded to the nearest (ties to
// even) in integers, as the C library's "%.*e" rounds; nothing where the
// integers would not hold it. The web build's C library formats and reads
// numbers through 128-bit software floats, a hundred times slower.
std::optional<decimal> exact_decimal(double v, int precision) {
    using u128 = unsigned __int128;
    int e2 = 0;
    const double f = std::frexp(v, &e2);
    const auto m = static_cast<std::uint64_t>(std::ldexp(f, 53));
    const int e = e2 - 53;  // v = m * 2^e
    if (!(v > 0.0) || e >= 0 || e < -120) return std::nullopt;
    int e10 = static_cast<int>(std::floor(std::log10(v)));
    for (int tries = 0; tries < 3; ++tries) {
        const int k = precision - 1 - e10;
        if (k > 22 || k < -22) return std::nullopt;
        u128 ten = 1;
        for (int i = 0; i < (k < 0 ? -k : k); ++i) ten *= 10;
        u128 num = m, den = u128{1} << -e;
        if (k >= 0) num *= ten;
        else if (den > ~u128{0} / ten) return std::nullopt;
        else den *= ten;
        u128 q = num / den;
        const u128 r = num % den;
        if (2 * r > den || (2 * r == den && (q & 1))) ++q;
        u128 low = 1;
        for (int i = 1; i < precision; ++i) low *= 10;
        if (q >= low * 10) {
            ++e10;
        } else if (q < low) {
            --e10;
        } else {
            decimal d;
            d.digits = std::to_string(static_cast<std::uint64_t>(q));
            d.exponent = e10;
            return d;
        }
    }
    return std::nullopt;
}

// Whether the digits read back as v, in integers; nothing where they cannot tell.
std::optional<bool> reads_back_exactly(const decimal& d, double v) {
    if (d.digits.size() > 19) return std::nullopt;
    std::uint64_t n = 0;  // not stoull: the web build's C library takes 128-bit products for each digit
    for (const char c : d.digits) n = 10 * n + static_cast<std::uint64_t>(c - '0');
    return host::decimal_reads_as(n, static_cast<int>(d.digits.size()) - 1 - d.exponent, v);
}


// shortest_digits() below in integers, for v from 1e-6 to 1e15, from
// `precision` digits on.
std::optional<decimal> shortest_exactly(double v, int from) {
    if (!(v >= 1e-6 && v < 1e15)) return std::nullopt;
    for (int precision = from; precision <= 17; ++precision) {
        const std::optional<decimal> d = exact_decimal(v, precision);
        if (!d) return std::nullopt;
        const std::optional<bool> r = reads_back_exactly(*d, v);
        if (!r) return std::nullopt;
        if (*r) return trimmed(*d);
        for (const int by : {1, -1}) {
            const decimal n = step(*d, by);
            const std::optional<bool> rn = reads_back_exactly(n, v);
            if (!rn) return std::nullopt;
            if (*rn) return trimmed(n);
        }
    }
    return std::nullopt;
}

// The fewest digits that read back as v; of those, the nearest to v. The
// nearest decimal of a length can miss where the gap below v is half the
// gap above (v a power of two) while a neighbour reads back.
decimal shortest_digits(double v) {
    const few f = few_digits(v);
    if (f.found) return *f.found;
    if (const std::optional<decimal> d = shortest_exactly(v, f.unsure ? 1 : 16)) return *d;
    for (int precision = 1; precision < 17; ++precision) {
        const decimal d = to_decimal(v, precision);
        if (reads_back(d, v)) return trimmed(d);
        for (const int by : {1, -1})
            if (const decimal n = step(d, by); reads_back(n, v)) return trimmed(n);
    }
    return trimmed(to_decimal(v, 17));
}

// A whole number in fixed notation shows its exact digits, as printf's "%.0f"
// does, not the shortest digits padded with zeros.
std::string whole_number(double v) {
    if (std::fabs(v) < 9007199254740992.0) return std::to_string(static_cast<std::int64_t>(std::fabs(v)));
    char text[320];
    std::snprintf(text, sizeof text, "%.0f", std::fabs(v));
    return text;
}

}  // namespace

// As std::to_chars(first, last, v) writes it: fixed or scientific, whichever
// is shorter (fixed on a tie), exponents of at least two digits.
std::string shortest_portable(double v) {
    if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
    const std::string sign = std::signbit(v) ? "-" : "";
    if (std::isinf(v)) return sign + "inf";
    if (v == 0.0) return sign + "0";
    const decimal d = shortest_digits(std::fabs(v));
    const int n = static_cast<int>(d.digits.size());
    const int e = d.exponent;

    std::string scientific = d.digits.substr(0, 1);
    if (n > 1) scientific += "." + d.digits.substr(1);
    const int magnitude = e < 0 ? -e : e;
    scientific += std::string(e < 0 ? "e-" : "e+") + (magnitude < 10 ? "0" : "") + std::to_string(magnitude);

    std::string fixed;
    if (e < 0)
        fixed = "0." + std::string(static_cast<std::size_t>(-e - 1), '0') + d.digits;
    else if (n <= e + 1)
        fixed = whole_number(v);
    else
        fixed = d.digits.substr(0, static_cast<std::size_t>(e + 1)) + "." + d.digits.substr(static_cast<std::size_t>(e + 1));
    return sign + (fixed.size() <= scientific.size() ? fixed : scientific);
}

// Scores with ramps and random numbers write every number they generate:
// this is on the path of every such line.
std::string shortest(double v) {
#if defined(__cpp_lib_to_chars)
    char text[32];  // the longest: "-2.2250738585072014e-308"
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    if (ec == std::errc()) return std::string(text, end);
#endif
    return shortest_portable(v);
}

std::size_t shortest_float(float f, char (&out)[32]) {
#if defined(__cpp_lib_to_chars)
    const auto [end, ec] = std::to_chars(out, out + sizeof out, f);
    if (ec == std::errc()) return static_cast<std::size_t>(end - out);
#endif
    int n = 0;
    for (int digits = 1; digits <= 9; ++digits) {
        n = std::snprintf(out, sizeof out, "%.*g", digits, static_cast<double>(f));
        if (std::strtof(out, nullptr) == f) break;
    }
    return static_cast<std::size_t>(std::max(n, 0));
}

int score::anchor(const parse_error& e) const { return e.source > 0 ? included_at[e.source - 1] : e.line; }

std::string describe(const std::filesystem::path& file, const parse_error& e) {
    return (e.file.empty() ? file : e.file).string() + ":" + std::to_string(e.line) + ": " + e.what;
}

}  // namespace session
