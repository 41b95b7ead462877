#include "session/score.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "session/expand.h"
#include "session/sounds.h"
#include "session/spelling.h"

namespace session {

namespace {

using tokens = std::vector<std::string_view>;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The statement part of a line: no comment, no surrounding blanks, no trailing ';'.
std::string_view statement_text(std::string_view line) {
    if (std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    auto trim = [](std::string_view s) {
        while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
        while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
        return s;
    };
    line = trim(line);
    if (!line.empty() && line.back() == ';') line = trim(line.substr(0, line.size() - 1));
    return line;
}

tokens split(std::string_view text) {
    tokens out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

bool is_number_atom(const host::t_atom& a) { return a.a_type == host::A_LONG || a.a_type == host::A_FLOAT; }

// A token the host reads as a number, in double precision: times and ramp
// lengths are the score's own, and a 32-bit float would be a quarter of a
// millisecond off after an hour.
std::optional<double> number(std::string_view token) {
    if (!is_number_atom(host::atom_from_text(token))) return std::nullopt;
    const std::string text(token);
    return std::strtod(text.c_str(), nullptr);
}

// Digits that failed to be a number ("12x", "1.2.3") deserve "bad number",
// not "unknown statement".
bool looks_numeric(std::string_view token) {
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
    if (token.size() < 2 || token.back() != ':') return std::nullopt;
    std::string_view digits = token.substr(0, token.size() - 1);
    if (digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 6) return std::nullopt;
    long k = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        k = k * 10 + (c - '0');
    }
    return token.front() == '-' ? -k : k;
}

bool is_keyword(std::string_view word) {
    return word == "new" || word == "delete" || word == "buffer" || word == "free" || word == "end" || word == "sig" ||
           word == "to" || word == "seed" || word == "outputs";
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
    line_reader(const tokens& ts, int line, const std::filesystem::path& folder,
                std::vector<parse_error>& errors)
        : ts_(ts), line_(line), folder_(folder), errors_(errors) {}

    std::optional<statement> read() {
        const std::string_view first = ts_[0];
        if (first == "new") return read_new();
        if (first == "buffer") return read_buffer(0, 0.0);
        if (const std::optional<double> t = number(first)) return read_timed(*t);
        if (looks_numeric(first)) return fail("bad time " + in_quotes(first) + ": not a number");
        if (names_no_number(first))
            return fail("bad time " + in_quotes(first) + ": must be a finite number of ms, 0 or more");
        return fail("unknown statement " + in_quotes(first) +
                    " (a statement starts with a time in ms, \"new\" or \"buffer\")");
    }

private:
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
        if (is_number_atom(host::atom_from_text(n))) {
            fail("bad " + std::string(what) + " name " + in_quotes(n) + ": a name cannot be a number");
            return false;
        }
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
        s.text = texts(ts_, at + 2);
        s.atoms = typed(ts_, at + 2);
        return s;
    }

    // A positive, finite number at token i.
    std::optional<double> positive(std::size_t i, std::string_view what) {
        if (i >= ts_.size()) return fail("missing " + std::string(what));
        const std::optional<double> v = number(ts_[i]);
        if (!v) return fail("bad " + std::string(what) + " " + in_quotes(ts_[i]) + ": not a number");
        if (!std::isfinite(*v) || *v <= 0.0)
            return fail("bad " + std::string(what) + " " + in_quotes(ts_[i]) + ": must be a finite number above 0");
        return v;
    }

    // The optional channel count CH at token i (1 when absent).
    std::optional<std::int32_t> channels(std::size_t i) {
        if (i >= ts_.size()) return 1;
        const host::t_atom a = host::atom_from_text(ts_[i]);
        if (a.a_type != host::A_LONG || a.a_w.w_long < 1 || a.a_w.w_long > 16)
            return fail("bad channel count " + in_quotes(ts_[i]) + ": must be a whole number from 1 to 16");
        if (i + 1 < ts_.size()) return fail("too many values after the channel count");
        return a.a_w.w_long;
    }

    std::optional<statement> read_buffer(std::size_t at, double time_ms) {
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
            src = {sound_kind::sine, {}, *hz, *ms, *ch};
        } else if (what == "noise") {
            const auto ms = length(at + 3);
            if (!ms) return std::nullopt;
            const auto ch = channels(at + 4);
            if (!ch) return std::nullopt;
            src = {sound_kind::noise, {}, 0.0, *ms, *ch};
        } else {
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
            src.file = file.is_absolute() || folder_.empty() ? file : folder_ / file;
        }
        return s;
    }

    std::optional<double> length(std::size_t i) {
        const auto ms = positive(i, "length in ms");
        if (ms && *ms > longest_builtin_ms)
            return fail("bad length in ms " + in_quotes(ts_[i]) + ": a built-in sound lasts at most 600000 ms");
        return ms;
    }

    std::optional<statement> read_timed(double t) {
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
        if (!name_ok(1, "instance")) return std::nullopt;
        if (ts_.size() < 3) return fail("missing message for " + in_quotes(what));
        if (ts_[2] == "sig") return read_signal(t);
        return read_message(t);
    }

    std::optional<statement> read_signal(double t) {
        statement s = make(statement_kind::signal, t);
        s.name = ts_[1];
        if (ts_.size() < 5) return fail("\"sig\" needs an inlet (0 or 1) and a value: sig K VALUE [MS]");
        const host::t_atom k = host::atom_from_text(ts_[3]);
        if (k.a_type != host::A_LONG || k.a_w.w_long < 0 || k.a_w.w_long > 1)
            return fail("bad signal inlet " + in_quotes(ts_[3]) + ": only inlets 0 (F0) and 1 (offset) take signals");
        s.inlet = k.a_w.w_long;
        const std::optional<double> v = number(ts_[4]);
        if (!v) return fail("bad signal value " + in_quotes(ts_[4]) + ": not a number");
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
        if (const std::optional<long> k = inlet_token(ts_[2])) {
            if (*k < 0 || *k > 8) return fail("bad inlet " + in_quotes(ts_[2]) + ": inlets are 0 to 8");
            s.inlet = static_cast<int>(*k);
            from = 3;
            if (ts_.size() <= from) return fail("missing message after " + in_quotes(ts_[2]));
        } else if (looks_numeric(ts_[2]) && ts_[2].find(':') != std::string_view::npos) {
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
    struct life {
        int made_line = 0;   // of its `new` at the start, or its latest timed `new`
        bool at_start = false;
        bool alive = false;
        int deleted_line = 0;  // of the `delete` that ended it, when not alive
    };
    std::map<std::string, life, std::less<>> names;
    std::vector<std::string> all_names;
    for (const statement& n : s.instances) {
        auto [it, fresh] = names.emplace(n.name, life{n.line, true, true, 0});
        if (!fresh)
            errors.push_back({n.line, "instance " + in_quotes(n.name) + " is already made on line " +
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
        names.emplace(std::string(default_instance), life{0, true, true, 0});
        all_names.emplace_back(default_instance);
    }
    const auto unknown = [&](const statement& e) {
        std::string what = "unknown instance " + in_quotes(e.name);
        if (const std::optional<std::string> near = nearest_word(e.name, all_names))
            what += " (did you mean " + in_quotes(*near) + "?)";
        else if (s.instances.size() == 1 && s.instances[0].line == 0)
            what += " (without \"new\" the score has one instance, \"edor\")";
        errors.push_back({e.line, what});
    };
    for (const statement& e : s.events) {
        if (e.kind == statement_kind::load || e.kind == statement_kind::unload || e.kind == statement_kind::end)
            continue;
        auto it = names.find(e.name);
        if (e.kind == statement_kind::make) {
            if (it != names.end() && it->second.alive) {
                errors.push_back({e.line, "instance " + in_quotes(e.name) + " is already made on line " +
                                              std::to_string(it->second.made_line)});
                continue;
            }
            names[e.name] = life{e.line, false, true, 0};
            continue;
        }
        if (it == names.end()) {
            if (const auto later = first_timed_new.find(e.name); later != first_timed_new.end())
                errors.push_back({e.line, "instance " + in_quotes(e.name) + " is used before its \"new\" on line " +
                                              std::to_string(later->second)});
            else
                unknown(e);
            continue;
        }
        life& l = it->second;
        if (l.at_start && l.made_line > e.line) {
            errors.push_back({e.line, "instance " + in_quotes(e.name) + " is used before its \"new\" on line " +
                                          std::to_string(l.made_line)});
        } else if (!l.alive) {
            errors.push_back({e.line, "instance " + in_quotes(e.name) + " is used after its \"delete\" on line " +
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
    const std::int32_t v = n.a_type == host::A_LONG ? n.a_w.w_long : 0;
    if (v != 1 && v != 2 && v != 4 && v != 6 && v != 10)
        return out.errors.push_back({line, "\"outputs\" takes the output's channels: 1, 2, 4, 6 or 10"});
    if (out.value.outputs_line > 0)
        return out.errors.push_back(
            {line, "\"outputs\" is already set on line " + std::to_string(out.value.outputs_line)});
    out.value.outputs = v;
    out.value.outputs_line = line;
}

}  // namespace

parsed_score parse_score(std::string_view text, const std::filesystem::path& file, score_random* shared) {
    parsed_score out;
    out.value.file = file;
    const std::filesystem::path folder = file.parent_path();
    int line = 0;
    score_random own;
    score_random& random = shared ? *shared : own;
    std::int64_t expanded = 0;  // statements the shorthands stand for so far
    // Editors on some systems begin a UTF-8 file with a byte-order mark.
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    std::size_t pos = text.starts_with(bom) ? bom.size() : 0;
    while (pos <= text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        ++line;
        const tokens ts = split(statement_text(text.substr(pos, eol - pos)));
        pos = eol + 1;
        if (ts.empty()) continue;
        if (ts[0] == "midi") {  // read by the MIDI layer
            out.value.midi.push_back({line, std::vector<std::string>(ts.begin(), ts.end())});
            continue;
        }
        const expansion written_out = expand_line(ts, random);
        if (written_out.error) out.errors.push_back({line, *written_out.error});
        if (written_out.lines.size() > 1) expanded += static_cast<std::int64_t>(written_out.lines.size());
        if (expanded > most_expanded) {
            out.errors.push_back({line, "the shorthands of a score stand for at most " +
                                            std::to_string(most_expanded) + " statements in all"});
            break;
        }
        if (ts[0] == "outputs") {
            read_outputs(ts, line, out);
            continue;
        }
        for (const expanded_line& words : written_out.lines) {
            const tokens parts(words.begin(), words.end());
            std::optional<statement> s = line_reader(parts, line, folder, out.errors).read();
            if (!s) break;  // one report for a line, not one for each repeat
            const bool at_start = s->kind == statement_kind::make && words.front() == "new";
            (at_start ? out.value.instances : out.value.events).push_back(std::move(*s));
        }
    }
    sort_events(out.value);
    check_names(out.value, out.errors);
    std::stable_sort(out.errors.begin(), out.errors.end(),
                     [](const parse_error& a, const parse_error& b) { return a.line < b.line; });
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

void sort_events(score& s) {
    std::stable_sort(s.events.begin(), s.events.end(),
                     [](const statement& a, const statement& b) { return a.time_ms < b.time_ms; });
}

result<std::string> read_score_text(const std::filesystem::path& file) {
    if (file == "-") {
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        if (std::cin.bad()) return failure{std::string(stdin_name) + ": cannot read score: " + std::strerror(errno)};
        return text;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec))
        return failure{file.string() + ": cannot read score: it is a folder"};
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
    std::string digits;
    int exponent = 0;
};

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

decimal trimmed(decimal d) {
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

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
            s.insert(s.begin(), '1');
            ++d.exponent;
        } else {
            ++s[i];
        }
    } else {
        while (i >= 0 && s[i] == '0') s[i--] = '9';
        --s[i];
        if (s[0] == '0' && s.size() > 1) {
            s.erase(s.begin());
            --d.exponent;
        }
    }
    return d;
}

// The fewest digits that read back as v; of those, the nearest to v. The
// nearest decimal of a length can miss where the gap below v is half the
// gap above (v a power of two) while a neighbour reads back.
decimal shortest_digits(double v) {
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
    char text[320];
    std::snprintf(text, sizeof text, "%.0f", std::fabs(v));
    return text;
}

}  // namespace

// As std::to_chars(first, last, v) writes it: fixed or scientific, whichever
// is shorter (fixed on a tie), exponents of at least two digits.
std::string shortest(double v) {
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

std::string describe(const std::filesystem::path& file, const parse_error& e) {
    return file.string() + ":" + std::to_string(e.line) + ": " + e.what;
}

}  // namespace session
