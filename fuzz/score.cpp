// Bytes as a score's text. The parser must never crash, and what it returns
// must hold together: errors on lines of the text and in line order; a score
// without errors has only well-formed statements, in time order, naming
// instances that live at their time.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "midi/mapping.h"
#include "midi/patch.h"
#include "session/score.h"
#include "support.h"

namespace cli = session;

using edor_fuzz::fail;

namespace {

// Starts at 1, so an empty text has one line and "a\n" has two: an error just after a final
// newline is still within range.
int line_count(std::string_view text) {
    int n = 1;
    for (char c : text) n += c == '\n';
    return n;
}

// Every included file holds the same text: its lines are lines of it too.
void check_errors(const cli::parsed_score& p, int lines) {
    int previous = 0;
    for (const cli::parse_error& e : p.errors) {
        if (e.line < 1 || e.line > lines) fail("error on line %d of %d: %s", e.line, lines, e.what.c_str());
        // Order is judged by the anchor, not by e.line, because line numbers start again inside an
        // included file. Equal anchors pass, so one line may carry several errors.
        const int at = p.value.anchor(e);
        if (at < previous) fail("errors out of line order: %d after %d", at, previous);
        if (e.what.empty()) fail("an error without a text on line %d", e.line);
        // The upper bound is inclusive, as source numbers run one past the count of included
        // files: with two of them, 0, 1 and 2 pass.
        if (e.source < 0 || e.source > static_cast<int>(p.value.included.size()))
            fail("an error of source %d", e.source);
        previous = at;
    }
}

// Checks one statement by itself: first what holds for all kinds, then the fields its kind uses.
// Whether its name is live at that time needs the history that check_score() keeps.
void check_statement(const cli::statement& s, int lines) {
    using cli::statement_kind;
    if (s.line < 1 || s.line > lines) fail("statement on line %d of %d", s.line, lines);
    if (s.source < 0) fail("line %d: source %d", s.line, s.source);
    if (!std::isfinite(s.time_ms) || s.time_ms < 0.0) fail("line %d: time %g", s.line, s.time_ms);
    if (s.kind != statement_kind::end && s.name.empty()) fail("line %d: no name", s.line);
    switch (s.kind) {
    case statement_kind::message:
        if (s.inlet < 0 || s.inlet > 8) fail("line %d: message to inlet %d", s.line, s.inlet);
        // Words and atoms are two views of the same message and must stay parallel, index by
        // index.
        if (s.text.empty() || s.text.size() != s.atoms.size()) fail("line %d: message of %zu words, %zu atoms",
                                                                      s.line, s.text.size(), s.atoms.size());
        break;
    case statement_kind::signal:
        if (s.inlet < 0 || s.inlet > 1) fail("line %d: signal to inlet %d", s.line, s.inlet);
        // Tested after narrowing: 1e39 is finite as a double but becomes infinite as a float.
        if (!std::isfinite(static_cast<float>(s.value))) fail("line %d: signal value %g", s.line, s.value);
        if (!std::isfinite(s.ramp_ms) || s.ramp_ms < 0.0) fail("line %d: ramp %g ms", s.line, s.ramp_ms);
        break;
    case statement_kind::load:
        // A generated sound must state its own length and channels; a file's are not checked here.
        // The negated comparison also refuses NaN, which a plain "ms <= 0" would let through.
        if (s.sound.kind != cli::sound_kind::file) {
            if (!(s.sound.ms > 0.0) || !std::isfinite(s.sound.ms)) fail("line %d: sound of %g ms", s.line, s.sound.ms);
            if (s.sound.channels < 1 || s.sound.channels > 16)
                fail("line %d: sound of %d channels", s.line, s.sound.channels);
        }
        if (s.sound.kind == cli::sound_kind::sine && (!(s.sound.hz > 0.0) || !std::isfinite(s.sound.hz)))
            fail("line %d: sine of %g Hz", s.line, s.sound.hz);
        break;
    case statement_kind::make:
        if (s.text.size() != s.atoms.size()) fail("line %d: arguments and atoms differ", s.line);
        break;
    default:
        break;
    }
}

// Replays the events over a set of live names, beginning with the instances made up front. Call it
// only for a score without parse errors, since a refused one need not hold together.
void check_score(const cli::score& s, int lines) {
    std::set<std::string> names;
    for (const cli::statement& n : s.instances) {
        if (n.kind != cli::statement_kind::make) fail("an instance that is not made by \"new\"");
        if (!names.insert(n.name).second) fail("instance %s made twice", n.name.c_str());
        if (n.text.size() != n.atoms.size()) fail("instance %s: arguments and atoms differ", n.name.c_str());
    }
    // A score may begin with no instance at all, provided that some event makes one later.
    bool made_later = false;
    for (const cli::statement& e : s.events) made_later = made_later || e.kind == cli::statement_kind::make;
    if (names.empty() && !made_later) fail("a score without an instance");
    double previous = 0.0;
    for (const cli::statement& e : s.events) {
        check_statement(e, lines);
        // Only going backwards is refused; statements at the same time are fine and keep their
        // order.
        if (e.time_ms < previous) fail("line %d at %g ms after %g ms", e.line, e.time_ms, previous);
        previous = e.time_ms;
        // Loads are left out, as their name is not looked up among the instances.
        const bool to_instance = e.kind == cli::statement_kind::message || e.kind == cli::statement_kind::signal ||
                                 e.kind == cli::statement_kind::remove;
        if (to_instance && !names.contains(e.name)) fail("line %d names no live instance: %s", e.line, e.name.c_str());
        if (e.kind == cli::statement_kind::make && !names.insert(e.name).second)
            fail("line %d makes %s while it lives", e.line, e.name.c_str());
        // Erased only after the check above, so a remove must itself name a live instance. Made at
        // 0 ms, removed at 10 and made again at 20 passes; a message at 15 fails.
        if (e.kind == cli::statement_kind::remove) names.erase(e.name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int lines = line_count(text);
    // An included file is the input again, read from memory: no file is opened.
    const cli::text_reader same = [&](const std::filesystem::path& file) -> cli::result<std::string> {
        if (file.extension() != ".score") return cli::failure{file.string() + ": cannot read score: no such file"};
        return std::string(text);
    };
    const cli::parsed_score p = cli::parse_score(text, "fuzz/score.txt", nullptr, same);
    check_errors(p, lines);
    if (p.errors.empty()) check_score(p.value, lines);
    // Its midi lines as a patch; a good one plays a few notes and controllers.
    const midi::patch_reading patch = midi::read_patch(p.value);
    for (const cli::parse_error& e : patch.errors)
        if (e.line < 1 || e.line > lines || e.what.empty()) fail("a midi line's error on line %d of %d", e.line, lines);
    // Notes are mapped only when both readings are free of errors; a patch from a refused score
    // proves nothing.
    if (p.errors.empty() && patch.errors.empty()) {
        midi::midi_file f;
        // Walks the seven kinds of channel message over three channels, 10 ms apart. k = 8 gives
        // status 0x80 + 0x10 + 2 = 0x92 with data 48 and 40, at 80 ms. The largest data byte is 23
        // * 5 = 115, within the limit of 127, and the last event at 230 ms lies before the end at
        // 300.
        for (std::uint8_t k = 0; k < 24; ++k)
            f.events.push_back({k * 10.0, {static_cast<std::uint8_t>(0x80 + (k % 7) * 0x10 + k % 3),
                                           static_cast<std::uint8_t>(40 + k), static_cast<std::uint8_t>(k * 5)}});
        f.end_ms = 300.0;
        for (const cli::statement& s : midi::map_file(patch.value, f))
            if (s.kind != cli::statement_kind::message && s.kind != cli::statement_kind::signal)
                fail("a MIDI line made a statement of kind %d", static_cast<int>(s.kind));
    }
    // The text is thrown away: the call is made just to run describe() on every error the parser
    // can produce.
    for (const cli::parse_error& e : p.errors) (void)cli::describe(p.value.file, e);
    return 0;
}
