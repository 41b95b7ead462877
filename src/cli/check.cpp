#include "cli/check.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <utility>

#include "cli/file_loader.h"
#include "session/plan.h"

namespace cli {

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

}  // namespace

std::vector<std::string> score_errors(const parsed_score& parsed, const render_settings& settings) {
    const std::string file = parsed.value.file.string();
    std::vector<std::pair<int, std::string>> all;
    for (const parse_error& e : parsed.errors) all.emplace_back(e.line, describe(parsed.value.file, e));
    file_loader probing;
    for (std::string& e : make_plan(parsed.value, settings, probing).errors) {
        const int line = line_of(e, file);
        all.emplace_back(line, std::move(e));
    }
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [line, text] : all) out.push_back(std::move(text));
    return out;
}

}  // namespace cli
