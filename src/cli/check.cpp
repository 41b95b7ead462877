/*
 * Hands a parsed score and its settings to the session's checks with a loader for files on disk,
 * and gives back the errors as text or prints them and picks an exit status.
 */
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
    std::size_t count = 0;
    for (const session::finding& f : session::check_score(parsed, settings, loader)) {
        std::fprintf(stderr, "%s\n", f.text.c_str());
        if (f.error) ++count;
    }
    // Two notes without an error are both printed, yet leave count at 0 and the status exit_ok.
    if (count == 0) {
        std::fprintf(stderr, "%s: no errors\n", file.c_str());
        return exit_ok;
    }
    std::fprintf(stderr, "%s: %zu %s\n", file.c_str(), count, count == 1 ? "error" : "errors");
    return exit_bad_input;
}

}  // namespace cli
