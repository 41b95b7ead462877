// edor: renders scores for dir.edor~ to sound files.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/check.h"
#include "cli/demo.h"
#include "cli/midi_input.h"
#include "cli/options.h"
#include "cli/play.h"
#include "cli/render.h"
#include "cli/serve.h"
#include "cli/session_names.h"
#include "host/host.h"
#include "object/class.h"
#include "session/score.h"

namespace {

// A score with bad lines is not rendered, but its sound files are still
// probed, so that one run lists every error.
int print_errors(const cli::parsed_score& parsed, const cli::render_settings& settings) {
    for (const std::string& e : cli::score_errors(parsed, settings)) std::fprintf(stderr, "%s\n", e.c_str());
    return cli::exit_bad_input;
}

// Fails only when the text or the MIDI file gives an error. Bad score lines are no failure here:
// they stay in the errors of the returned score, so each caller decides what to do with them.
cli::result<cli::parsed_score> read_score(const cli::options& o) {
    const cli::result<std::string> text = cli::read_score_text(o.score);
    if (!text) return cli::failure{text.error()};
    // Sound files of a score on standard input are found from the current folder.
    const std::filesystem::path name = o.score == "-" ? std::filesystem::path(cli::stdin_name) : o.score;
    // Parsing comes first because add_midi joins the errors of the midi lines to those already in
    // the parsed score.
    cli::parsed_score parsed = cli::parse_score(*text, name);
    if (const std::optional<std::string> bad = cli::add_midi(parsed, o.settings.midi)) return cli::failure{*bad};
    return parsed;
}

// Unlike render_file and play_file, a score with bad lines still goes on: check_score gets the
// whole parsed score with its errors and gives the exit status.
int check_file(const cli::options& o) {
    const cli::result<cli::parsed_score> parsed = read_score(o);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", parsed.error().c_str());
        return cli::exit_bad_input;
    }
    return cli::check_score(*parsed, o.settings);
}

int render_file(const cli::options& o) {
    const cli::result<cli::parsed_score> parsed = read_score(o);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", parsed.error().c_str());
        return cli::exit_bad_input;
    }
    // cli::render gets just the value and would not see the errors, so the list must be empty
    // before it is called.
    if (!parsed->errors.empty()) return print_errors(*parsed, o.settings);
    return cli::render(parsed->value, o.settings);
}

int play_file(const cli::options& o) {
    const cli::result<cli::parsed_score> parsed = read_score(o);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", parsed.error().c_str());
        return cli::exit_bad_input;
    }
    if (!parsed->errors.empty()) return print_errors(*parsed, o.settings);
    return cli::play(parsed->value, o.settings, o.play);
}

int render_demo(const cli::options& o) {
    if (o.print_score) {
        std::fwrite(cli::demo_score().data(), 1, cli::demo_score().size(), stdout);
        // Output may still sit in the buffer after fwrite; flushing here turns a failed write into
        // a failing exit status.
        return std::fflush(stdout) == 0 ? cli::exit_ok : cli::exit_failed;
    }
    cli::parsed_score parsed = cli::parse_score(cli::demo_score(), "demo.score");
    // With an empty path there is no MIDI file to fail, so the result is always empty and can be
    // dropped; the call is still needed to read the score's midi lines.
    cli::add_midi(parsed, {});
    if (!parsed.errors.empty()) return print_errors(parsed, o.settings);
    return cli::render(parsed.value, o.settings);
}

// The object names its version in the line it prints when it is loaded.
std::string object_banner() {
    std::string banner;
    host::world w;
    const host::world_scope in(w);
    // The sink is set before the object is registered and loaded, or its line would be missed.
    // Only the first non-empty line is kept.
    host::set_console_sink([&banner](host::line_kind, std::string_view text) {
        if (banner.empty()) banner = text;
    });
    edor::register_module();
    host::load(s_vuri_name);
    return banner;
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0] is skipped only when there is one: with argc 0 both ends are argv and the list is
    // empty.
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
            std::printf("edor %s\n%s\n", EDOR_VERSION, object_banner().c_str());
            return std::fflush(stdout) == 0 ? cli::exit_ok : cli::exit_failed;
        case cli::command::render:
            // Installed before the score is read, so that an interrupt during the reading meets
            // the handlers too.
            cli::install_interrupt_handlers();
            return render_file(*o);
        case cli::command::check:
            return check_file(*o);
        case cli::command::demo:
            cli::install_interrupt_handlers();
            return render_demo(*o);
        case cli::command::play:
            return play_file(*o);
        case cli::command::serve:
#ifdef EDOR_SERVE
            return cli::serve(o->serve, o->settings, o->play);
#else
            // The command line has been parsed as usual, so wrong options are reported first even
            // in a build that cannot serve.
            std::fputs("edor: this edor was built without liblo: serve is not in it\n", stderr);
            return cli::exit_failed;
#endif
    }
    return cli::exit_failed;
}
