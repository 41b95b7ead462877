/*
 * Builds the findings for a score in two passes. The first plans the whole score and merges parse
 * and plan errors by line. The second drops the statements of faulty lines, plans the rest and
 * plays it through the engine, whose callbacks append findings as it runs. The list therefore
 * holds the sorted errors first, then what the start and the run report, in the order it happens.
 * The rendered samples are thrown away.
 */
#include "session/check.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>
#include <set>
#include <utility>

#include "host/driver.h"
#include "object/class.h"
#include "session/engine.h"
#include "session/notes.h"
#include "session/plan.h"
#include "session/spelling.h"

namespace session {

namespace {

// The line a "FILE:LINE: ..." text names; INT_MAX for one that names none.
int line_of(const std::string& text, const std::string& file) {
    const std::string prefix = file + ":";
    const std::size_t at = text.rfind("edor: ", 0) == 0 ? 6 : 0;  // a note
    if (text.compare(at, prefix.size(), prefix) != 0) return INT_MAX;
    int line = 0;
    const char* first = text.data() + at + prefix.size();
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), line);
    // A std::string ends in a null, so *end can be read even when the digits close the text. For
    // file "a", "a:12: x" gives 12; "a: x" has no digits and gives INT_MAX, as does a number too
    // big for int.
    return ec == std::errc() && end != first && (*end == ':' || *end == ' ') ? line : INT_MAX;
}

// The score without the statements of lines already reported, so that the
// rest can still be played.
score playable_part(const parsed_score& parsed) {
    std::set<std::pair<int, int>> bad_lines;  // source, line
    for (const parse_error& e : parsed.errors) bad_lines.emplace(e.source, e.line);
    score out = parsed.value;
    std::erase_if(out.events, [&](const statement& e) {
        return (e.kind == statement_kind::message || e.kind == statement_kind::signal ||
                e.kind == statement_kind::make || e.kind == statement_kind::remove) &&
               bad_lines.contains({e.source, e.line});
    });
    return out;
}

// `doesn't understand "X"` gains the selector the object knows nearest to X.
std::string with_suggestion(std::string line) {
    constexpr std::string_view mark = "doesn't understand \"";
    const std::size_t at = line.find(mark);
    if (at == std::string::npos || line.back() != '"') return line;
    const std::string selector = line.substr(at + mark.size(), line.size() - at - mark.size() - 1);
    if (const std::optional<std::string> near = nearest_word(selector, host::message_names(s_vuri_name)))
        line += " (did you mean \"" + *near + "\"?)";
    return line;
}

}  // namespace

std::vector<std::string> score_errors(const parsed_score& parsed, const engine_settings& settings,
                                      sound_loader& loader) {
    const std::string file = parsed.value.file.string();
    std::vector<std::pair<int, std::string>> all;
    for (const parse_error& e : parsed.errors) all.emplace_back(parsed.value.anchor(e), describe(parsed.value.file, e));
    for (std::string& e : make_plan(parsed.value, settings, loader).errors) {
        const int line = line_of(e, file);
        all.emplace_back(line, std::move(e));
    }
    // Stable, so parse errors stay ahead of plan errors on the same line; INT_MAX sorts last.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [line, text] : all) out.push_back(std::move(text));
    return out;
}

std::vector<finding> check_score(const parsed_score& parsed, const engine_settings& settings, sound_loader& loader) {
    const std::string file = parsed.value.file.string();
    std::vector<finding> out;
    const auto add = [&](bool error, std::string text) {
        const int line = line_of(text, file);
        out.push_back({error, line == INT_MAX ? 0 : line, std::move(text)});
    };
    const std::vector<std::string> errors = score_errors(parsed, settings, loader);
    for (const std::string& e : errors) add(true, e);

    // The errors of this second plan are not read: those of the full score are already in the
    // list.
    planning p = make_plan(playable_part(parsed), settings, loader);
    engine_settings run = settings;
    run.real_time = false;
    // With until_end, a score without a stop would run through silence up to the last sample a
    // statement can name, and end in an error.
    run.until_end = false;
    engine_callbacks callbacks;
    bool banner_due = true;
    bool erred = false;
    // The engine calls this just before it hands the same line to console, which clears the flag,
    // so it marks one line only.
    callbacks.object_error = [&erred] { erred = true; };
    callbacks.console = [&](std::string_view context, std::string_view line) {
        if (std::exchange(banner_due, false) && line.starts_with(std::string(s_vuri_name) + " version ")) return;
        if (!std::exchange(erred, false)) return;  // the object's posts are no errors
        const std::string text = with_suggestion(std::string(line));
        add(true, context.empty() ? text : std::string(context) + ": " + text);
    };
    callbacks.note = [&](std::string_view note) { add(false, "edor: " + std::string(note)); };
    // start_engine() would give up on any plan error; this plays what is left.
    engine_start st = engine::start(parsed.value.file, std::move(p.plan), run, loader, std::move(callbacks));
    if (!st.value) {
        if (errors.empty())
            for (std::string& e : st.errors) add(true, std::move(e));
        return out;
    }
    engine& e = *st.value;
    // Room for one full batch, which each pass overwrites; at least one channel keeps it from
    // being empty.
    std::vector<float> block(e.frames_per_batch() * static_cast<std::size_t>(std::max(1, e.channels())));
    while (!e.finished()) e.process(block, e.frames_per_batch());
    if (!e.error().empty()) add(true, e.error());
    if (const std::int64_t refused = e.fogs().refused; refused > 0)
        add(true, "edor: " + file + ": " + refused_note(refused));
    return out;
}

}  // namespace session
