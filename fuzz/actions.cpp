// Bytes to what a live patch does to one or two instances: messages of every
// selector with hostile atoms on any inlet, F0 and offset signals of any
// value, DSP starts at any vector size and sample rate, buffers made, filled,
// resized, replaced and deleted while fogs read them, and vectors ticked.
// After every action the pools must be consistent and every output finite.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "control/control.h"
#include "object/class.h"
#include "support.h"

using namespace edor_fuzz;

namespace {

// Entries that stand twice, such as list, int and float, are drawn more often under an even pick.
// The last row also holds selectors meant to match no ordinary message.
constexpr std::array<std::string_view, 42> selectors = {
    "dsp",    "assist",  "dblclick", "bang",   "reset",   "freefogs", "usedfogs",  "maxfogs", "silent",
    "set",    "offset",  "transp",   "bw",     "amp",     "list",     "tex",       "debatt",  "atten",
    "lp",     "env",     "autoenv",  "f0phase", "limit",  "test",     "int",       "float",   "gain",
    "pan",    "pan8",    "panb",     "angle",  "direction", "polar",  "aux1",      "aux2",    "all",
    "list",   "float",   "int",      "signal", "nonsense", "",
};

// So few names that making, filling, resizing and deleting often hit the same buffer. The trace
// calls print them through data() with %s, which needs each view to cover a whole string literal.
constexpr std::array<std::string_view, 4> buffer_names = {"sample1", "sample2", "sample3", "other"};

// Odd sizes and the neighbours of powers of two stand beside the usual ones, and 64 appears three
// times to be drawn more often.
constexpr std::array<std::int32_t, 20> vector_sizes = {1,   2,   3,    4,    8,    16,   32,   63,   64,   65,
                                                       100, 128, 256, 512, 1024, 4096, 8191, 8192, 64, 64};

// Rates a host runs at, and some it should not.
constexpr std::array<float, 16> sample_rates = {44100.0f, 48000.0f, 96000.0f, 192000.0f, 22050.0f, 8000.0f,
                                                11025.0f, 1000.0f,  100.0f,   1.0f,      0.5f,     1e6f,
                                                44100.0f, 48000.0f, 3e9f,     1e-3f};

constexpr std::array<std::int32_t, 14> buffer_frames = {0, 1, 6, 7, 8, 64, 100, 517, 1000, 4410, 44100, 3, 12, 200};

constexpr std::array<float, 14> buffer_rates = {44100.0f, 48000.0f, 22050.0f, 96000.0f, 8000.0f, 1.0f,  0.5f,
                                                1e6f,     44100.0f, 400.0f,   1e-3f,    3e9f,    2.0f,  44100.0f};

// EDOR_FUZZ_TRACE set: every action is printed, to turn a crash into a test.
const bool tracing = std::getenv("EDOR_FUZZ_TRACE") != nullptr;

// Declared apart from its definition because GCC does not accept the attribute in this place on a
// definition. With it the compiler checks the arguments against the format string.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
    // By now the arguments have been evaluated, so text_of builds its string even with tracing
    // off. No argument of a trace call may draw from the input unless it does so in both cases.
    if (!tracing) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

// Nine significant digits are enough to bring back the same float, so a printed action can be
// replayed exactly. An atom that is neither long nor float is taken as a symbol, and a long symbol
// is cut to the size of word.
std::string text_of(std::span<const host::t_atom> atoms) {
    std::string t;
    char word[64];
    for (const host::t_atom& a : atoms) {
        if (a.a_type == host::A_LONG) std::snprintf(word, sizeof word, " %d", a.a_w.w_long);
        else if (a.a_type == host::A_FLOAT) std::snprintf(word, sizeof word, " %.9gf", static_cast<double>(a.a_w.w_float));
        else std::snprintf(word, sizeof word, " '%s'", a.a_w.w_sym->s_name);
        t += word;
    }
    return t;
}

// NaN and negative rates fail the first test and infinity the second. Extreme but finite rates
// such as 1e-3 and 3e9 pass, so every entry of the rate tables counts as sane.
bool sane_rate(float sr) { return sr > 0.0f && std::isfinite(sr); }

// Samples per input at most: keeps every run short.
constexpr long sample_budget = 1L << 17;

// An F0 or offset signal: a constant, a ramp, or a new hostile value per sample.
struct signal_source {
    int mode = 0;  // 0 constant, 1 ramp, 2 hostile per sample
    float value = 0.0f;
    float step = 0.0f;

    // A ramp carries on across calls because value keeps its last state: from 0.5 with step 0.25,
    // four samples end at 1.25 and the next vector begins at 1.5. The hostile mode draws from the
    // input for each sample, and also runs after the input is used up, in the last ticks of run.
    void fill(std::span<float> v, byte_reader& in) {
        for (float& s : v) {
            switch (mode) {
            case 0: s = value; break;
            case 1: s = value; value += step; break;
            default: s = any_float(in); break;
            }
        }
    }
};

// A null obj marks a slot that is empty or freed. The signal settings belong to the slot, not the
// object, so an instance made again in it receives the same signals.
struct instance {
    host::t_object* obj = nullptr;
    std::array<signal_source, 2> sig;
};

// One input's whole run: run draws actions from the reader until it is empty, and check follows
// each of them, so a broken pool is reported next to the action that broke it.
class session {
public:
    explicit session(byte_reader& in) : in_(in) {}

    void run() {
        // With one instance the second slot stays null until the free-or-make action picks it.
        const int count = 1 + in_.below(2);
        for (int i = 0; i < count; ++i) make(inst_[i]);
        while (!in_.empty()) {
            act();
            check();
        }
        // A few last vectors let the final action reach the audio code, provided that DSP is
        // running and budget is left.
        tick(4);
        check();
    }

private:
    void make(instance& it) {
        // From 0 to 12 creation arguments of any kind. Three times in four the first is then
        // replaced by a legal channel count, so that most instances get past that check with the
        // other atoms still hostile.
        std::vector<host::t_atom> atoms(static_cast<std::size_t>(in_.below(13)));
        for (host::t_atom& a : atoms) a = any_atom(in_);
        // A channel count that is legal, most of the time.
        if (!atoms.empty() && in_.below(4) != 0) {
            constexpr std::array<std::int32_t, 5> legal = {1, 2, 4, 6, 10};
            atoms[0] = host::atom_long(in_.pick(legal));
        }
        it.obj = host::newinstance("dir.edor~", atoms);
        // Creation is expected to succeed whatever the arguments, so a null object is a failure
        // and not a case to skip.
        if (!it.obj) fail("no instance");
        trace("new %d:%s", index_of(it), text_of(atoms).c_str());
    }

    // May return a slot whose object is null, which is why the actions on an object test it first.
    instance& which() { return inst_[in_.below(2)]; }
    int index_of(const instance& it) const { return static_cast<int>(&it - inst_.data()); }
    int index_of(const host::t_object* obj) const { return obj == inst_[0].obj ? 0 : 1; }

    void message(host::t_object* obj) {
        // Mostly inlets 0 to 8, and one time in sixteen -1 to 11, which reaches past both ends.
        const int inlet = in_.below(16) == 0 ? in_.below(13) - 1 : in_.below(9);
        const std::string_view selector = in_.pick(selectors);
        // Usually 0 to 5 atoms, one time in eight up to 39. They are drawn without regard to the
        // selector, so methods get wrong types and wrong counts.
        std::vector<host::t_atom> atoms(static_cast<std::size_t>(in_.below(8) == 0 ? in_.below(40) : in_.below(6)));
        for (host::t_atom& a : atoms) a = any_atom(in_);
        trace("send %d inlet %d: '%.*s'%s", index_of(obj), inlet, static_cast<int>(selector.size()),
              selector.data(), text_of(atoms).c_str());
        host::send(obj, inlet, selector, atoms);
    }

    void act() {
        instance& it = which();
        const int who = index_of(it);
        host::t_object* obj = it.obj;
        // The numbers of cases set the weights: messages take 4 of 24 and short ticks 2, while the
        // default is reached by 23 alone. Adding or moving a case changes what a saved input does,
        // as does changing the order of the draws.
        switch (in_.below(24)) {
        case 0:
        case 1:
        case 2:
        case 3:
            if (obj) message(obj);
            break;
        case 4:
            if (obj) {
                const int inlet = in_.below(10);
                const float v = any_float(in_);
                trace("float %d inlet %d: %.9g", who, inlet, static_cast<double>(v));
                host::send_float(obj, inlet, v);
            }
            break;
        case 5:
            if (obj) {
                const int inlet = in_.below(10);
                const std::int32_t v = any_int(in_);
                trace("int %d inlet %d: %d", who, inlet, v);
                host::send_int(obj, inlet, v);
            }
            break;
        case 6:
            if (obj) {
                const int inlet = in_.below(10);
                trace("bang %d inlet %d", who, inlet);
                host::send_bang(obj, inlet);
            }
            break;
        case 7:
        case 8:
            tick(1 + in_.below(8));
            break;
        case 9: {
            const int inlet = in_.below(2);
            // Set even while the slot has no object, and used once one is made there.
            signal_source& s = it.sig[inlet];
            s.mode = in_.below(3);
            s.value = any_float(in_);
            s.step = any_float(in_);
            trace("signal %d inlet %d: mode %d value %.9g step %.9g", who, inlet, s.mode,
                  static_cast<double>(s.value), static_cast<double>(s.step));
            break;
        }
        case 10:
            if (obj) {
                const int inlet = in_.below(2);
                const bool on = in_.coin();
                trace("connect %d inlet %d: %d", who, inlet, on);
                host::connect_signal(obj, inlet, on);
            }
            break;
        case 11: {
            // Mostly a size from the table, one time in eight any size from 1 to 9000, which goes
            // beyond the table's largest, 8192.
            const std::int32_t vs = in_.below(8) == 0 ? 1 + in_.u16() % 9000 : in_.pick(vector_sizes);
            const float sr = in_.below(8) == 0 ? any_float(in_) : in_.pick(sample_rates);
            trace("dsp start: vs %d sr %.9g", vs, static_cast<double>(sr));
            // Stays set for the rest of the input. A later start at a sane rate does not bring the
            // output checks back, since the objects may still hold values computed at the bad one.
            if (!sane_rate(sr)) insane_ = true;
            host::set_audio(vs, sr);
            host::dsp_start();
            break;
        }
        case 12:
            if (obj) {
                const bool own = in_.coin();
                // Zeros go in when the object is to have no settings of its own. Its rates come
                // only from the table, all of them sane, so insane_ needs no update here.
                const std::int32_t vs = own ? in_.pick(vector_sizes) : 0;
                const float sr = own ? in_.pick(sample_rates) : 0.0f;
                trace("object audio %d: vs %d sr %.9g", who, vs, static_cast<double>(sr));
                host::set_object_audio(obj, vs, sr);
            }
            break;
        case 13:
            trace("dsp stop");
            host::dsp_stop();
            break;
        case 14: {
            const std::string_view name = in_.pick(buffer_names);
            // From -1 to 5 channels, so negative and zero counts are asked for too.
            const std::int32_t nchans = in_.below(7) - 1;
            const std::int32_t frames = in_.pick(buffer_frames);
            const float sr = in_.below(8) == 0 ? any_float(in_) : in_.pick(buffer_rates);
            trace("buffer new %s: %d channels %d frames sr %.9g", name.data(), nchans, frames, static_cast<double>(sr));
            host::buffer_new(name, nchans, frames, sr);
            break;
        }
        case 15:
            fill(in_.pick(buffer_names));
            break;
        case 16: {
            const std::string_view name = in_.pick(buffer_names);
            const std::int32_t nchans = in_.below(7) - 1;
            const std::int32_t frames = in_.pick(buffer_frames);
            if (host::t_buffer* b = host::buffer_find(name)) {
                trace("buffer resize %s: %d channels %d frames", name.data(), nchans, frames);
                host::buffer_resize(b, nchans, frames);
            }
            break;
        }
        case 17: {
            const std::string_view name = in_.pick(buffer_names);
            trace("buffer delete %s", name.data());
            host::buffer_delete(name);
            break;
        }
        case 18:
            time_ += in_.u16();
            trace("time %d", time_);
            host::set_time(time_);
            break;
        case 19:
            if (obj) {
                trace("dblclick %d", who);
                host::find_method(obj, "dblclick").call<void>(obj);
            }
            break;
        case 20:
            if (obj) assist(obj);
            break;
        case 21:
            if (obj) {
                trace("free %d", who);
                host::freeobject(obj);
                // Cleared at once, because tick and check visit both slots after every action and
                // would otherwise use the freed object. The next time this action picks the slot
                // it makes a new one.
                it.obj = nullptr;
            } else {
                make(it);
            }
            break;
        case 22:
            tick(16 + in_.below(64));
            break;
        default:
            if (obj) {
                const std::string n = std::to_string(in_.below(4));
                trace("int %d inlet 0: %s", who, n.c_str());
                host::send_text(obj, 0, n);
            }
            break;
        }
    }

    // Buffers hold audio, or loud values up to 1e38: every finite sample the
    // cubic interpolation (which overshoots by at most a quarter) keeps finite.
    void fill(std::string_view name) {
        host::t_buffer* b = host::buffer_find(name);
        const int pattern = in_.below(7);
        // Drawn before the test for a missing buffer, so the action uses the same draws whether or
        // not the buffer exists and the rest of the input keeps its meaning.
        std::uint32_t noise = in_.u32();
        if (!b || b->b_size <= 0) return;
        trace("buffer fill %s: pattern %d noise %u", name.data(), pattern, noise);
        std::vector<float> v(static_cast<std::size_t>(b->b_size));
        for (std::size_t i = 0; i < v.size(); ++i) {
            switch (pattern) {
            case 0: v[i] = 1.0f; break;
            case 1: v[i] = i % 2 ? -1.0f : 1.0f; break;
            case 2: v[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i))); break;
            case 3:
                // Unsigned arithmetic wraps by definition. Read as signed and divided by 2^31, the
                // result lies from -1 to 1: a noise of 0 becomes 1013904223 and gives about 0.472.
                noise = noise * 1664525u + 1013904223u;
                v[i] = static_cast<float>(static_cast<std::int32_t>(noise)) / 2147483648.0f;
                break;
            case 4: v[i] = static_cast<float>(i % 100) / 100.0f; break;
            // Alternating signs give the steepest steps. With a quarter of overshoot the peak is
            // 1.25e38, still below the float limit of about 3.4e38.
            case 5: v[i] = i % 2 ? -1e38f : 1e38f; break;
            default:
                noise = noise * 1664525u + 1013904223u;
                v[i] = static_cast<float>(static_cast<std::int32_t>(noise)) / 2147483648.0f * 1e38f;
                break;
            }
        }
        host::buffer_fill(b, v);
    }

    void assist(host::t_object* obj) {
        std::array<char, 512> text{};
        // A marker in the last of the 512 bytes: the method may use the 511 before it, and a text
        // that runs into the last byte changes the marker. The buffer starts as zeros, so a
        // missing terminator means that all of them were overwritten.
        text.back() = '\x7f';
        const long kind = in_.below(4);
        const long index = in_.below(14) - 1;
        trace("assist %d: kind %ld index %ld", index_of(obj), kind, index);
        host::find_method(obj, "assist").call<void>(obj, static_cast<void*>(nullptr), kind, index, text.data());
        if (text.back() != '\x7f' || std::find(text.begin(), text.end(), '\0') == text.end())
            fail("assist wrote past its text");
    }

    void tick(int vectors) {
        if (host::dsp_running()) trace("tick %d", vectors);
        // Each live instance spends its vector's samples from the budget. Two instances at 4096
        // samples use 8192 per tick, so 131072 lasts for 16 ticks, and after that further tick
        // actions do nothing.
        for (int v = 0; v < vectors && budget_ > 0; ++v) {
            if (!host::dsp_running()) return;
            for (instance& it : inst_) {
                if (!it.obj) continue;
                // Inputs of both instances are filled before the single dsp_tick below, which runs
                // them together.
                for (int inlet = 0; inlet < 2; ++inlet) it.sig[inlet].fill(host::signal_in(it.obj, inlet), in_);
                budget_ -= static_cast<long>(host::signal_in(it.obj, 0).size());
            }
            host::dsp_tick();
            // No host runs at a rate of 0, below 0 or NaN: then only memory
            // safety and the pools are checked, not the values. (A buffer may
            // have any rate.)
            if (insane_) continue;
            for (instance& it : inst_)
                if (it.obj) check_outputs(it.obj, "after a tick");
        }
    }

    void check() {
        // The cast relies on the host object being the first member of t_vuri. The pools are
        // checked even after an insane rate, when the output checks are off.
        for (instance& it : inst_)
            if (it.obj) check_pool(reinterpret_cast<t_vuri*>(it.obj)->ctl.list, "after an action");
    }

    // Only a reference, so the reader must outlive the session.
    byte_reader& in_;
    std::array<instance, 2> inst_;
    std::int32_t time_ = 0;
    bool insane_ = false;
    long budget_ = sample_budget;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Registering and loading happen once per process, on the first input; the world is reset for
    // each one.
    static const bool loaded = [] {
        edor::register_module();
        quiet_console();
        return host::load("dir.edor~") != nullptr;
    }();
    if (!loaded) fail("dir.edor~ does not load");
    host::reset_world();
    // These counters are global and not part of any object, so they are zeroed by hand. Otherwise
    // the errors of earlier inputs could change how this one behaves, and a crash might not repeat
    // when its input is run alone.
    for (auto* v : {&vuri_reports().error_count, &vuri_reports().error_lasttime, &vuri_reports().limitwarning_count,
                    &vuri_reports().limitwarningr_lasttime, &vuri_reports().error_silent}) {
        v->store(0);
    }
    byte_reader in({data, size});
    // The session is a temporary that ends with this statement. It does not free its objects
    // itself; the reset below does, when no slot points to them any more.
    session(in).run();
    // Nothing of one input outlives it, so the fuzzer's leak check sees only real leaks.
    host::reset_world();
    return 0;
}
