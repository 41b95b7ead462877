// edor: renders scores for dir.edor~ to sound files.
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/demo.h"
#include "cli/options.h"
#include "cli/play.h"
#include "cli/render.h"
#include "cli/session_names.h"
#include "session/score.h"

namespace {

int print_errors(const cli::score& s, const std::vector<cli::parse_error>& errors) {
    for (const cli::parse_error& e : errors) std::fprintf(stderr, "%s\n", cli::describe(s.file, e).c_str());
    return cli::exit_bad_input;
}

int render_file(const cli::options& o) {
    const cli::result<std::string> text = cli::read_score_text(o.score);
    if (!text) {
        std::fprintf(stderr, "%s\n", text.error().c_str());
        return cli::exit_bad_input;
    }
    const cli::parsed_score parsed = cli::parse_score(*text, o.score);
    if (!parsed.errors.empty()) return print_errors(parsed.value, parsed.errors);
    return cli::render(parsed.value, o.settings);
}

int play_file(const cli::options& o) {
    const cli::result<std::string> text = cli::read_score_text(o.score);
    if (!text) {
        std::fprintf(stderr, "%s\n", text.error().c_str());
        return cli::exit_bad_input;
    }
    const cli::parsed_score parsed = cli::parse_score(*text, o.score);
    if (!parsed.errors.empty()) return print_errors(parsed.value, parsed.errors);
    return cli::play(parsed.value, o.settings, o.play);
}

int render_demo(const cli::options& o) {
    const cli::parsed_score parsed = cli::parse_score(cli::demo_score(), "demo");
    if (!parsed.errors.empty()) return print_errors(parsed.value, parsed.errors);
    return cli::render(parsed.value, o.settings);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const cli::result<cli::options> o = cli::parse_options(args);
    if (!o) {
        std::fprintf(stderr, "%s\n", o.error().c_str());
        return cli::exit_bad_input;
    }
    switch (o->what) {
        case cli::command::help:
            std::fputs(cli::usage_text().c_str(), stdout);
            return std::fflush(stdout) == 0 ? cli::exit_ok : cli::exit_failed;
        case cli::command::version:
            std::printf("edor %s\n", EDOR_VERSION);
            return std::fflush(stdout) == 0 ? cli::exit_ok : cli::exit_failed;
        case cli::command::render:
            cli::install_interrupt_handlers();
            return render_file(*o);
        case cli::command::demo:
            cli::install_interrupt_handlers();
            return render_demo(*o);
        case cli::command::play:
            return play_file(*o);
    }
    return cli::exit_failed;
}
