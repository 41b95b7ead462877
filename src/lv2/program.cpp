/*
 * Turns a score's text and an optional sound file into a running engine with its MIDI player, or
 * into the reasons it can't. make_program parses the text, reads the MIDI patch from the parsed
 * score, plans, then starts the engine; a stage that reports errors ends the work before the next
 * one begins. Planning and the engine are both handed the program's own loader, so a sound file
 * asked of it by either has to pass the same check against the chosen path.
 */
#include "lv2/program.h"

#include "midi/patch.h"
#include "session/plan.h"
#include "session/score.h"

namespace lv2 {

namespace {

session::failure not_chosen(const std::filesystem::path& file) {
    return {file.string() + ": a program reads no sound file of its own: choose one as the plugin's sample"};
}

}  // namespace

session::result<session::sound_info> chosen_file_loader::probe(const std::filesystem::path& file) {
    // Paths compare as written, without touching the disk: `a/../b.wav` is not `b.wav`. With no
    // file chosen, every path is refused.
    if (!chosen(file)) return not_chosen(file);
    return files_.probe(file);
}

session::result<session::sound> chosen_file_loader::read(const std::filesystem::path& file) {
    if (!chosen(file)) return not_chosen(file);
    return files_.read(file);
}

made_program make_program(std::string text, std::filesystem::path sample, int rate) {
    const std::filesystem::path name = "program.score";
    // No `include`: a program is its text alone.
    const session::text_reader no_include = [](const std::filesystem::path& f) -> session::result<std::string> {
        return session::failure{f.string() + ": a program includes nothing"};
    };
    session::parsed_score parsed = session::parse_score(text, name, nullptr, no_include);
    auto fail = [](const std::vector<std::string>& lines) {
        std::string all;
        // The newline goes in front of a line once there is text, so the error never ends in one.
        for (const std::string& l : lines) all += (all.empty() ? "" : "\n") + l;
        return made_program{nullptr, all};
    };
    if (!parsed.errors.empty()) {
        std::vector<std::string> lines;
        for (const session::parse_error& e : parsed.errors) lines.push_back(session::describe(name, e));
        return fail(lines);
    }
    const midi::patch_reading patch = midi::read_patch(parsed.value);
    if (!patch.errors.empty()) {
        std::vector<std::string> lines;
        for (const session::parse_error& e : patch.errors) lines.push_back(session::describe(name, e));
        return fail(lines);
    }
    // Has to precede make_plan, which plans from this same parsed.value.
    cli::connect_driven_signals(parsed.value, patch.value);

    // `sample` is copied, not moved, because the buffer below needs the same path the loader now
    // holds.
    auto p = std::make_unique<program>(std::move(text), sample);
    session::engine_settings settings;
    settings.sample_rate = rate;
    settings.vector_size = vector_size;
    settings.real_time = true;
    // The sounds of time 0 read here, before the audio thread has the
    // program: it starts on its first frame.
    settings.load_on_thread = false;
    settings.until_end = true;  // notes may come at any time
    settings.outputs = 2;
    if (!sample.empty()) settings.buffers.push_back({std::string(sample_buffer), sample});
    session::planning plan = session::make_plan(parsed.value, settings, p->loader);
    if (!plan.errors.empty()) return fail(plan.errors);
    session::engine_callbacks quiet;  // a plugin has no console of its own
    quiet.console_context = false;
    session::engine_start st =
        session::engine::start(name, std::move(plan.plan), settings, p->loader, std::move(quiet));
    if (!st.value) return fail(st.errors);
    p->engine = std::move(st.value);
    p->patch = patch.value;
    // Built from p->patch, not the local reading, so the patch it is given lives in the program;
    // it must be filled in first.
    p->midi = std::make_unique<cli::midi_live>(p->patch, rate, nullptr);
    return {std::move(p), {}};
}

}  // namespace lv2
