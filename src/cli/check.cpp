/*
 * Gathers a score's errors from the parser and from the plan into one list sorted by line, then
 * runs what is left of the score through the engine with messages_only set, to catch what the
 * object complains about. check_score prints the list first, makes a second plan from the reduced
 * score and drives the engine block by block until it finishes. The console callback adds to the
 * same count as the list, and that count decides the exit code.
 */
#include "cli/check.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <climits>
#include <set>
#include <utility>

#include "cli/file_loader.h"
#include "host/driver.h"
#include "object/class.h"
#include "session/engine.h"
#include "session/plan.h"
#include "session/spelling.h"

namespace cli {

namespace {

// The line an error of the plan names after "FILE:"; INT_MAX for one that names none.
int line_of(const std::string& error, const std::string& file) {
    // With file a.score, "a.score:12: what" gives 12; "a.score: what" has no digits after the
    // prefix and gives INT_MAX, which sorts it last.
    const std::string prefix = file + ":";
    if (error.rfind(prefix, 0) != 0) return INT_MAX;
    int line = 0;
    const char* first = error.data() + prefix.size();
    const auto [end, ec] = std::from_chars(first, error.data() + error.size(), line);
    // end may point just past the last character; std::string keeps a null there, so the read is
    // defined and the comparison with the colon fails.
    return ec == std::errc() && end != first && *end == ':' ? line : INT_MAX;
}

}  // namespace

std::vector<std::string> score_errors(const parsed_score& parsed, const render_settings& settings) {
    const std::string file = parsed.value.file.string();
    std::vector<std::pair<int, std::string>> all;
    for (const parse_error& e : parsed.errors) all.emplace_back(e.line, describe(parsed.value.file, e));
    file_loader probing;
    for (std::string& e : make_plan(parsed.value, settings, probing).errors) {
        // Read the line before the move, which may leave e empty.
        const int line = line_of(e, file);
        all.emplace_back(line, std::move(e));
    }
    // Stable, so on one line the parser's errors stay ahead of the plan's, and errors without a
    // line keep the plan's order.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [line, text] : all) out.push_back(std::move(text));
    return out;
}

namespace {

// The score without the statements of instances it does not make, or that
// do not live at their time (already reported), so that the rest can still
// be played.
score playable_part(const parsed_score& parsed) {
    // Statements are matched to errors by line number alone: one error on a line drops the
    // message, signal, make and remove statements of that line, while other kinds stay.
    std::set<int> bad_lines;
    for (const parse_error& e : parsed.errors) bad_lines.insert(e.line);
    score out = parsed.value;
    std::erase_if(out.events, [&](const statement& e) {
        return (e.kind == statement_kind::message || e.kind == statement_kind::signal ||
                e.kind == statement_kind::make || e.kind == statement_kind::remove) &&
               bad_lines.contains(e.line);
    });
    return out;
}

// `doesn't understand "X"` gains the selector the object knows nearest to X.
std::string with_suggestion(std::string line) {
    constexpr std::string_view mark = "doesn't understand \"";
    const std::size_t at = line.find(mark);
    if (at == std::string::npos || line.back() != '"') return line;
    // The mark is 20 characters long, so for a 24-character line that starts with it and ends in
    // foo and a quote, 24 - 0 - 20 - 1 = 3 characters are taken.
    const std::string selector = line.substr(at + mark.size(), line.size() - at - mark.size() - 1);
    if (const std::optional<std::string> near = nearest_word(selector, host::message_names(s_vuri_name)))
        line += " (did you mean \"" + *near + "\"?)";
    return line;
}

}  // namespace

int check_score(const parsed_score& parsed, const render_settings& settings) {
    const std::string file = parsed.value.file.string();
    std::vector<std::string> errors = score_errors(parsed, settings);
    for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    std::size_t count = errors.size();

    const score rest = playable_part(parsed);
    file_loader loader;
    planning p = make_plan(rest, settings, loader);
    engine_settings dry = settings;
    dry.messages_only = true;
    engine_callbacks callbacks;
    bool banner_due = true;
    bool erred = false;
    // Must fire before the text it belongs to: it sets erred, and the console line that follows is
    // counted and clears it again.
    callbacks.object_error = [&erred] { erred = true; };
    callbacks.console = [&](std::string_view context, std::string_view line) {
        // The exchange runs first, so the banner test applies to the first console line alone,
        // whatever that line holds.
        if (std::exchange(banner_due, false) && line.starts_with(std::string(s_vuri_name) + " version ")) return;
        if (!erred) return;  // the object's posts are no errors
        erred = false;
        ++count;
        const std::string text = with_suggestion(std::string(line));
        std::fprintf(stderr, "%s\n", (context.empty() ? text : std::string(context) + ": " + text).c_str());
    };
    // The callbacks hold references to count, erred and banner_due, and the engine is given
    // loader; all are declared before st and so outlive it.
    engine_start st = engine::start(parsed.value.file, std::move(p.plan), dry, loader, std::move(callbacks));
    if (st.value) {
        std::vector<float> block(static_cast<std::size_t>(dry.vector_size) *
                                 static_cast<std::size_t>(std::max(1, st.value->channels())));
        while (!st.value->finished()) st.value->process(block, static_cast<std::size_t>(dry.vector_size));
        if (!st.value->error().empty()) {
            std::fprintf(stderr, "%s\n", st.value->error().c_str());
            ++count;
        }
    } else if (errors.empty()) {
        // Start errors are printed and counted when the list was empty; otherwise the errors
        // already listed make the result exit_bad_input.
        for (const std::string& e : st.errors) std::fprintf(stderr, "%s\n", e.c_str());
        count += st.errors.size();
    }
    if (count == 0) {
        std::fprintf(stderr, "%s: no errors\n", file.c_str());
        return exit_ok;
    }
    std::fprintf(stderr, "%s: %zu %s\n", file.c_str(), count, count == 1 ? "error" : "errors");
    return exit_bad_input;
}

}  // namespace cli
