#include "cli/check.h"

#include <cstdio>

#include "cli/file_loader.h"
#include "session/check.h"

namespace cli {

std::vector<std::string> score_errors(const parsed_score& parsed, const render_settings& settings) {
    file_loader probing;
    return session::score_errors(parsed, settings, probing);
}

int check_score(const parsed_score& parsed, const render_settings& settings) {
    const std::string file = parsed.value.file.string();
    file_loader loader;
    const std::vector<std::string> errors = session::check_errors(parsed, settings, loader);
    for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    const std::size_t count = errors.size();
    if (count == 0) {
        std::fprintf(stderr, "%s: no errors\n", file.c_str());
        return exit_ok;
    }
    std::fprintf(stderr, "%s: %zu %s\n", file.c_str(), count, count == 1 ? "error" : "errors");
    return exit_bad_input;
}

}  // namespace cli
