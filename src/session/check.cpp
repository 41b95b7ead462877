#include "session/check.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <set>
#include <utility>

#include "host/driver.h"
#include "object/class.h"
#include "session/engine.h"
#include "session/plan.h"
#include "session/spelling.h"

namespace session {

namespace {

// The line an error of the plan names after "FILE:"; INT_MAX for one that names none.
int line_of(const std::string& error, const std::string& file) {
    const std::string prefix = file + ":";
    if (error.rfind(prefix, 0) != 0) return INT_MAX;
    int line = 0;
    const char* first = error.data() + prefix.size();
    const auto [end, ec] = std::from_chars(first, error.data() + error.size(), line);
    return ec == std::errc() && end != first && *end == ':' ? line : INT_MAX;
}

// The score without the statements of instances it does not make, or that
// do not live at their time (already reported), so that the rest can still
// be played.
score playable_part(const parsed_score& parsed) {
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

}  // namespace

std::vector<std::string> score_errors(const parsed_score& parsed, const engine_settings& settings,
                                      sound_loader& loader) {
    const std::string file = parsed.value.file.string();
    std::vector<std::pair<int, std::string>> all;
    for (const parse_error& e : parsed.errors) all.emplace_back(e.line, describe(parsed.value.file, e));
    for (std::string& e : make_plan(parsed.value, settings, loader).errors) {
        const int line = line_of(e, file);
        all.emplace_back(line, std::move(e));
    }
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [line, text] : all) out.push_back(std::move(text));
    return out;
}

std::string with_suggestion(std::string line) {
    constexpr std::string_view mark = "doesn't understand \"";
    const std::size_t at = line.find(mark);
    if (at == std::string::npos || line.back() != '"') return line;
    const std::string selector = line.substr(at + mark.size(), line.size() - at - mark.size() - 1);
    if (const std::optional<std::string> near = nearest_word(selector, host::message_names(s_vuri_name)))
        line += " (did you mean \"" + *near + "\"?)";
    return line;
}

std::vector<std::string> check_errors(const parsed_score& parsed, const engine_settings& settings,
                                      sound_loader& loader, std::size_t* refusing) {
    std::vector<std::string> errors = score_errors(parsed, settings, loader);
    const bool plan_erred = !errors.empty();
    if (refusing) *refusing = errors.size();
    planning p = make_plan(playable_part(parsed), settings, loader);
    engine_settings dry = settings;
    dry.messages_only = true;
    engine_callbacks callbacks;
    bool banner_due = true;
    bool erred = false;
    callbacks.object_error = [&erred] { erred = true; };
    callbacks.console = [&](std::string_view context, std::string_view line) {
        if (std::exchange(banner_due, false) && line.starts_with(std::string(s_vuri_name) + " version ")) return;
        if (!std::exchange(erred, false)) return;  // the object's posts are no errors
        const std::string text = with_suggestion(std::string(line));
        errors.push_back(context.empty() ? text : std::string(context) + ": " + text);
    };
    engine_start st = engine::start(parsed.value.file, std::move(p.plan), dry, loader, std::move(callbacks));
    if (st.value) {
        std::vector<float> block(static_cast<std::size_t>(dry.vector_size) *
                                 static_cast<std::size_t>(std::max(1, st.value->channels())));
        while (!st.value->finished()) st.value->process(block, static_cast<std::size_t>(dry.vector_size));
        if (!st.value->error().empty()) errors.push_back(st.value->error());
    } else if (!plan_erred) {
        for (std::string& e : st.errors) errors.push_back(std::move(e));
    }
    return errors;
}

}  // namespace session
