// The module's entry points for JavaScript: a score checked, rendered whole,
// or played live a block at a time, with the page's sounds in memory.
// Results that are more than a number come back as JSON text, valid until
// the next call of the same kind.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "midi/mapping.h"
#include "midi/smf.h"
#include "session/check.h"
#include "session/engine.h"
#include "session/plan.h"
#include "session/score.h"
#include "session/sink.h"
#include "wasm/memory_loader.h"

namespace {

using session::engine;

web::memory_loader& sounds() {
    static web::memory_loader loader;
    return loader;
}

void json_string(std::string& out, std::string_view s) {
    out += '"';
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    out += '"';
}

void json_strings(std::string& out, const std::vector<std::string>& lines) {
    out += '[';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += ',';
        json_string(out, lines[i]);
    }
    out += ']';
}

struct score_error {
    int line = 0;  // 0: not of one line
    std::string message;
};

// "FILE:LINE: WHAT" or "FILE:LINE (T ms, NAME): WHAT" as the command prints
// them, split again for the page: the line, and what follows "FILE:LINE: "
// (or "FILE:LINE ").
score_error split_error(const std::string& file, const std::string& text) {
    score_error e{0, text};
    const std::string prefix = file + ":";
    if (text.compare(0, prefix.size(), prefix) != 0) return e;
    std::size_t i = prefix.size();
    int line = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && line < 100000000) line = line * 10 + (text[i++] - '0');
    if (i > prefix.size() && text.compare(i, 2, ": ") == 0) return {line, text.substr(i + 2)};
    if (i > prefix.size() && text.compare(i, 2, " (") == 0) return {line, text.substr(i + 1)};
    return {0, text.substr(prefix.size() + (text.compare(prefix.size(), 1, " ") == 0 ? 1 : 0))};
}

std::vector<score_error> split_errors(const std::string& file, const std::vector<std::string>& lines) {
    std::vector<score_error> out;
    for (const std::string& e : lines) out.push_back(split_error(file, e));
    return out;
}

void json_errors(std::string& out, const std::vector<score_error>& errors) {
    out += '[';
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i) out += ',';
        out += "{\"line\":" + std::to_string(errors[i].line) + ",\"message\":";
        json_string(out, errors[i].message);
        out += '}';
    }
    out += ']';
}

std::string name_or_default(const char* name) { return name && *name ? name : "score"; }

// The page's MIDI file: every score checked, rendered or played plays it
// through its midi lines, as `edor render --midi` does.
struct held_midi {
    std::vector<std::uint8_t> bytes;  // put in by the page, until read
    std::optional<midi::midi_file> file;
    std::string error;
};

held_midi& midi_held() {
    static held_midi h;
    return h;
}

session::parsed_score parse(const char* text, const char* name) {
    session::parsed_score parsed = session::parse_score(text, name_or_default(name));
    const held_midi& h = midi_held();
    midi::add_midi(parsed, h.file ? &*h.file : nullptr);
    return parsed;
}

// What a render refuses the score for: its own lines and planning's.
std::vector<score_error> check(const session::parsed_score& parsed, const session::engine_settings& settings) {
    return split_errors(parsed.value.file.string(), session::score_errors(parsed, settings, sounds()));
}

session::engine_settings settings_of(int sample_rate, int vector_size) {
    session::engine_settings s;
    s.sample_rate = sample_rate;
    s.vector_size = vector_size;
    return s;
}

// ------------------------------------------------------------------ render

// A grain as the page draws it: time, duration, transposition, level, x, y, z, instance.
constexpr std::size_t grain_fields = 8;

void put_grain(double* to, const session::grain& g) {
    const double f[grain_fields] = {g.time_s, g.duration_s, g.transposition, g.level, g.x, g.y, g.z,
                                    static_cast<double>(g.instance)};
    std::copy_n(f, grain_fields, to);
}

struct rendered {
    std::unique_ptr<session::memory_sink> out;  // what the engine wrote
    int channels = 0;
    std::string report;
    std::vector<double> grains;  // grain_fields per fog started
};

rendered& last_render() {
    static rendered r;
    return r;
}

std::string check_text;

// ------------------------------------------------------------------ live

// Console lines of the live engine, kept in fixed room: the audio callback
// must not allocate. Lines past the room are dropped and counted.
class console_ring {
public:
    // "CONTEXT: LINE", or LINE alone without a context, as the command prints it.
    void push(std::string_view context, std::string_view line) {
        if (count_ == lines_.size()) {
            ++dropped_;
            return;
        }
        line_& l = lines_[(first_ + count_++) % lines_.size()];
        l.size = 0;
        const auto append = [&l](std::string_view part) {
            const std::size_t n = std::min(part.size(), l.text.size() - l.size);
            std::copy_n(part.data(), n, l.text.data() + l.size);
            l.size += n;
        };
        if (!context.empty()) {
            append(context);
            append(": ");
        }
        append(line);
    }
    // Every line kept, one per '\n', into `out`; then empty.
    const char* drain() {
        std::size_t n = 0;
        for (; count_ > 0; --count_, first_ = (first_ + 1) % lines_.size()) {
            const line_& l = lines_[first_];
            std::copy_n(l.text.data(), l.size, out_.data() + n);
            n += l.size;
            out_[n++] = '\n';
        }
        if (dropped_ > 0) {
            n += static_cast<std::size_t>(std::snprintf(out_.data() + n, 64, "edor: %d console lines dropped\n", dropped_));
            dropped_ = 0;
        }
        out_[n] = '\0';
        return out_.data();
    }

private:
    struct line_ {
        std::array<char, 240> text{};
        std::size_t size = 0;
    };
    std::array<line_, 64> lines_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    int dropped_ = 0;
    std::array<char, 64 * 241 + 64> out_{};
};

constexpr int live_frames_max = 4096;

// Fogs started while playing, kept in fixed room until the worklet reads them.
constexpr std::size_t live_grains_max = 1024;

struct live {
    std::unique_ptr<engine> e;
    std::array<double, live_grains_max * grain_fields> grains{};
    std::size_t grain_count = 0;  // past the room, the newest are dropped
    // A statement sent and not yet applied; the object's error line for it, if any.
    bool sent_waiting = false;
    bool erred = false;
    std::array<char, 240> sent_error{};
    std::vector<std::vector<float>> buffers;  // one per channel, live_frames_max each
    std::vector<float*> pointers;
    console_ring console;
    std::string report;
    std::string failure;
};

live& the_live() {
    static live l;
    return l;
}

}  // namespace

extern "C" {

// Room for a sound of the page's under `name`; the caller fills it with
// frames * channels interleaved floats. Null when refused.
EMSCRIPTEN_KEEPALIVE float* edor_sound_add(const char* name, int channels, float sample_rate, int frames) {
    return sounds().add(name, channels, sample_rate, frames);
}
EMSCRIPTEN_KEEPALIVE void edor_sound_remove(const char* name) { sounds().remove(name); }
EMSCRIPTEN_KEEPALIVE void edor_sound_clear() { sounds().clear(); }

// Room for a MIDI file of `bytes` bytes (null past the reader's limit); the
// caller fills it, then edor_midi_use reads it.
EMSCRIPTEN_KEEPALIVE std::uint8_t* edor_midi_room(int bytes) {
    held_midi& h = midi_held();
    h.bytes.clear();
    if (bytes < 0 || static_cast<std::size_t>(bytes) > midi::largest_file) return nullptr;
    h.bytes.resize(static_cast<std::size_t>(bytes));
    return h.bytes.data();
}
// Reads the file put into the room under `name`: "" when it is held from
// now on, else what is wrong with it ("NAME: ...", and no file is held).
EMSCRIPTEN_KEEPALIVE const char* edor_midi_use(const char* name) {
    held_midi& h = midi_held();
    session::result<midi::midi_file> f = midi::read_midi(h.bytes);
    h.bytes = {};
    h.file.reset();
    h.error.clear();
    if (f) h.file = std::move(*f);
    else h.error = std::string(name ? name : "midi") + ": " + f.error();
    return h.error.c_str();
}
EMSCRIPTEN_KEEPALIVE void edor_midi_clear() { midi_held() = {}; }

// {"errors":[{"line":N,"message":WHAT,"text":LINE[,"note":true]}...],"refusing":N}:
// what `edor check` finds (LINE as it prints it, WHAT after its "FILE:N: "); the
// first N are what a render refuses the score for.
EMSCRIPTEN_KEEPALIVE const char* edor_check(const char* text, const char* name) {
    const session::parsed_score parsed = parse(text, name);
    const session::engine_settings settings = settings_of(44100, 64);
    const std::string file = parsed.value.file.string();
    const std::size_t refusing = session::score_errors(parsed, settings, sounds()).size();
    check_text = "{\"errors\":[";
    bool first = true;
    for (const session::finding& f : session::check_score(parsed, settings, sounds())) {
        constexpr std::string_view note_mark = "edor: ";
        const bool note = !f.error && f.text.starts_with(note_mark);
        const score_error e = split_error(file, note ? f.text.substr(note_mark.size()) : f.text);
        if (!std::exchange(first, false)) check_text += ',';
        check_text += "{\"line\":" + std::to_string(e.line) + ",\"message\":";
        json_string(check_text, e.message);
        check_text += ",\"text\":";
        json_string(check_text, f.text);
        check_text += note ? ",\"note\":true}" : "}";
    }
    check_text += "],\"refusing\":" + std::to_string(refusing) + '}';
    return check_text.c_str();
}

// {"errors":[...]}: what a render refuses the score for.
EMSCRIPTEN_KEEPALIVE const char* edor_refusals(const char* text, const char* name) {
    const session::parsed_score parsed = parse(text, name);
    check_text = "{\"errors\":";
    json_errors(check_text, check(parsed, settings_of(44100, 64)));
    check_text += '}';
    return check_text.c_str();
}

// Renders the whole score; returns its channels, 0 when nothing was
// rendered (then the report's errors say why).
EMSCRIPTEN_KEEPALIVE int edor_render(const char* text, const char* name, int sample_rate, int vector_size) {
    rendered& r = last_render();
    r = {};
    std::vector<std::string> console;
    std::vector<std::string> outlets;
    std::vector<score_error> errors;
    std::string failure;
    const session::parsed_score parsed = parse(text, name);
    const session::engine_settings settings = settings_of(sample_rate, vector_size);
    errors = check(parsed, settings);
    std::int64_t started = 0;
    bool cut = false;
    if (errors.empty()) {
        session::engine_callbacks callbacks;
        callbacks.console = [&](std::string_view context, std::string_view line) {
            console.push_back(context.empty() ? std::string(line) : std::string(context) + ": " + std::string(line));
        };
        callbacks.outlet = [&](double ms, std::string_view instance, std::int32_t v) {
            char time[32];
            std::snprintf(time, sizeof time, "%.1f", ms);  // to a tenth of a millisecond, as a vector's lines
            outlets.push_back(std::string(time) + " " + std::string(instance) + " " + std::to_string(v));
        };
        callbacks.fog_started = [&r](const session::grain& g) {
            r.grains.resize(r.grains.size() + grain_fields);
            put_grain(r.grains.data() + r.grains.size() - grain_fields, g);
        };
        session::engine_start st = session::start_engine(parsed.value, settings, sounds(), std::move(callbacks));
        if (!st.value) {
            for (const std::string& e : st.errors) errors.push_back(split_error(parsed.value.file.string(), e));
        } else {
            engine& e = *st.value;
            r.channels = e.channels();
            r.out = std::make_unique<session::memory_sink>(r.channels);
            const std::size_t channels = static_cast<std::size_t>(r.channels);
            std::vector<float> block(static_cast<std::size_t>(vector_size) * channels);
            while (!e.finished()) {
                const std::size_t frames = e.process(block, static_cast<std::size_t>(vector_size));
                r.out->write(std::span<const float>(block).first(frames * channels));
            }
            failure = e.error();
            started = e.fogs().started;
            cut = e.cut_at_bound();
        }
    }
    r.report = "{\"console\":";
    json_strings(r.report, console);
    r.report += ",\"outlets\":";
    json_strings(r.report, outlets);
    r.report += ",\"errors\":";
    json_errors(r.report, errors);
    r.report += ",\"failure\":";
    json_string(r.report, failure);
    r.report += ",\"fogsStarted\":" + std::to_string(started) + ",\"cutAtBound\":" + (cut ? "true" : "false") + "}";
    if (!failure.empty()) r.channels = 0;
    return errors.empty() ? r.channels : 0;
}
// The last render's samples, channels interleaved, and their frames.
EMSCRIPTEN_KEEPALIVE const float* edor_render_samples() {
    const rendered& r = last_render();
    return r.out ? r.out->samples().data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE int edor_render_frames() {
    const rendered& r = last_render();
    return r.out && r.channels > 0 ? static_cast<int>(r.out->frames()) : 0;
}
EMSCRIPTEN_KEEPALIVE const char* edor_render_report() { return last_render().report.c_str(); }
// The last render's fogs as they started, 8 doubles each (see put_grain), and their count.
EMSCRIPTEN_KEEPALIVE const double* edor_render_grains() { return last_render().grains.data(); }
EMSCRIPTEN_KEEPALIVE int edor_render_grain_count() {
    return static_cast<int>(last_render().grains.size() / grain_fields);
}
EMSCRIPTEN_KEEPALIVE void edor_render_free() { last_render() = {}; }

// Starts a score for live play; returns its channels, 0 when it cannot
// start (edor_live_report() then says why).
EMSCRIPTEN_KEEPALIVE int edor_live_start(const char* text, const char* name, int sample_rate, int vector_size) {
    live& l = the_live();
    l.e.reset();
    l.report = "{\"errors\":";
    const session::parsed_score parsed = parse(text, name);
    const session::engine_settings settings = settings_of(sample_rate, vector_size);
    // The score's own lines only: planning is start_engine's, and the full
    // check runs in the page's worker, not on the audio thread.
    std::vector<score_error> errors;
    for (const session::parse_error& e : parsed.errors) errors.push_back({e.line, e.what});
    l.console.drain();  // a stopped score's last lines are not this one's
    l.grain_count = 0;
    l.sent_waiting = false;
    if (errors.empty()) {
        session::engine_callbacks callbacks;
        callbacks.object_error = [&l] { l.erred = true; };
        callbacks.console = [&l](std::string_view context, std::string_view line) {
            // A statement's error line (a perform routine's context starts with
            // its time) while the one sent waits: that one's, or one of the
            // score's at the same vector.
            if (std::exchange(l.erred, false) && l.sent_waiting && !context.empty() && context[0] != '(') {
                const std::size_t n = std::min(line.size(), l.sent_error.size() - 1);
                std::copy_n(line.data(), n, l.sent_error.data());
                l.sent_error[n] = '\0';
            }
            l.console.push(context, line);
        };
        callbacks.fog_started = [&l](const session::grain& g) {
            if (l.grain_count == live_grains_max) return;
            put_grain(l.grains.data() + l.grain_count++ * grain_fields, g);
        };
        session::engine_start st = session::start_engine(parsed.value, settings, sounds(), std::move(callbacks));
        for (const std::string& e : st.errors) errors.push_back(split_error(parsed.value.file.string(), e));
        l.e = std::move(st.value);
    }
    json_errors(l.report, errors);
    l.report += '}';
    if (!l.e) return 0;
    const std::size_t channels = static_cast<std::size_t>(l.e->channels());
    l.buffers.assign(channels, std::vector<float>(live_frames_max));
    l.pointers.clear();
    for (std::vector<float>& b : l.buffers) l.pointers.push_back(b.data());
    return l.e->channels();
}
EMSCRIPTEN_KEEPALIVE const char* edor_live_report() { return the_live().report.c_str(); }
// Channel `c`'s room for edor_live_process, live_frames_max floats.
EMSCRIPTEN_KEEPALIVE float* edor_live_buffer(int c) {
    live& l = the_live();
    return c >= 0 && static_cast<std::size_t>(c) < l.pointers.size() ? l.pointers[static_cast<std::size_t>(c)] : nullptr;
}
// Up to `frames` frames into the channels' rooms; returns how many (fewer
// only once the score is done).
EMSCRIPTEN_KEEPALIVE int edor_live_process(int frames) {
    live& l = the_live();
    if (!l.e || frames < 0 || frames > live_frames_max) return 0;
    return static_cast<int>(l.e->process(l.pointers, static_cast<std::size_t>(frames)));
}
// A statement with no time, landing before the next vector; 1 when taken,
// else 0 and edor_live_failure() says why.
EMSCRIPTEN_KEEPALIVE int edor_live_send(const char* line) {
    live& l = the_live();
    if (!l.e) {
        l.failure = "edor: nothing is playing";
        return 0;
    }
    const session::result<bool> r = l.e->send(line);
    l.failure = r ? "" : r.error();
    if (r) {
        l.sent_waiting = true;
        l.sent_error[0] = '\0';
    }
    return r ? 1 : 0;
}
// After the vector a sent statement landed before: "" when the object took
// it, else its error line; null while it waits.
EMSCRIPTEN_KEEPALIVE const char* edor_live_sent() {
    live& l = the_live();
    if (!l.e || !l.sent_waiting || l.e->statements_waiting() > 0) return nullptr;
    l.sent_waiting = false;
    return l.sent_error.data();
}
// The fogs started since the last call (8 doubles each, see put_grain) into
// the room edor_live_grain_room() points at; returns how many.
EMSCRIPTEN_KEEPALIVE const double* edor_live_grain_room() { return the_live().grains.data(); }
EMSCRIPTEN_KEEPALIVE int edor_live_grains_take() {
    live& l = the_live();
    return static_cast<int>(std::exchange(l.grain_count, 0));
}
EMSCRIPTEN_KEEPALIVE const char* edor_live_failure() { return the_live().failure.c_str(); }
EMSCRIPTEN_KEEPALIVE int edor_live_fogs() {
    live& l = the_live();
    return l.e ? l.e->fogs().in_use : 0;
}
EMSCRIPTEN_KEEPALIVE int edor_live_finished() {
    live& l = the_live();
    return !l.e || l.e->finished() ? 1 : 0;
}
// The console lines since the last call, one per '\n'.
EMSCRIPTEN_KEEPALIVE const char* edor_live_console() { return the_live().console.drain(); }
EMSCRIPTEN_KEEPALIVE void edor_live_stop() {
    live& l = the_live();
    l.e.reset();
    l.buffers.clear();
    l.pointers.clear();
}

}  // extern "C"
