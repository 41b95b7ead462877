// Bytes as a MIDI file, or as raw channel messages, played through one of a
// few patches. The reader must never crash and refuse a bad file with a
// text; the mapping must make only statements to the patch's instances, at
// finite times, whose score lines read back as the same statements.
#include <cmath>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "midi/mapping.h"
#include "midi/patch.h"
#include "midi/smf.h"
#include "support.h"

using edor_fuzz::fail;

namespace {

const char* const patches[] = {
    // one voice of five formants, mono with legato and glide; the mod wheel moves it
    "new f1\nnew f2\nnew f3\nnew f4\nnew f5\nmidi mono legato glide 40\nmidi pitch * sig 0 $f $g\n"
    "midi velocity 0.1 1 * gain $x\nmidi off * sig 0 0\nmidi cc 1 0.64 0.36 1 transp $x\n"
    "midi cc14 1 0.5 2 exp 2 transp $x\nmidi bend 1 2 3 lp $x\nmidi program 0 * env 30 3 80 12 15\n",
    // two voices of two, stealing
    "new a1\nnew a2\nnew b1\nnew b2\nmidi voice a1 a2\nmidi voice b1 b2\nmidi pitch 1 transp $t\n"
    "midi on * bang\nmidi off 2 stop\nmidi bendrange 12\n",
    // poly without stealing, one channel, another tuning
    "new c1\nnew c2\nnew c3\nmidi voice c1\nmidi voice c2\nmidi voice c3\nmidi poly nosteal\nmidi channel 10\n"
    "midi tuning 432 19\nmidi pitch * sig 0 $f\nmidi on * $n\nmidi off * sig 0 0\n",
};

struct patched {
    session::score score;
    midi::patch patch;
    std::set<std::string> names;
};

const patched& patch_of(std::size_t i) {
    static const std::vector<patched> all = [] {
        std::vector<patched> out;
        for (const char* text : patches) {
            patched p;
            session::parsed_score parsed = session::parse_score(text, "fuzz.score");
            if (!parsed.errors.empty()) fail("patch: %s", parsed.errors[0].what.c_str());
            p.score = parsed.value;
            midi::patch_reading r = midi::read_patch(p.score);
            if (!r.errors.empty()) fail("patch: %s", r.errors[0].what.c_str());
            p.patch = r.value;
            for (const session::statement& n : p.score.instances) p.names.insert(n.name);
            out.push_back(std::move(p));
        }
        return out;
    }();
    return all[i % all.size()];
}

void check(const patched& p, const std::vector<session::statement>& made) {
    for (const session::statement& s : made) {
        if (!p.names.count(s.name)) fail("a statement to \"%s\"", s.name.c_str());
        if (!std::isfinite(s.time_ms) || s.time_ms < 0.0) fail("a statement at %g ms", s.time_ms);
        if (s.kind != session::statement_kind::message && s.kind != session::statement_kind::signal)
            fail("a statement of kind %d", static_cast<int>(s.kind));
        const std::string line = midi::score_line(s);
        const session::parsed_score back = session::parse_score("new " + s.name + "\n" + line, "back.score");
        if (!back.errors.empty() || back.value.events.size() != 1)
            fail("\"%s\" does not read back: %s", line.c_str(), back.errors.empty() ? "" : back.errors[0].what.c_str());
        const session::statement& b = back.value.events[0];
        if (b.time_ms != s.time_ms || b.text != s.text || b.value != s.value || b.ramp_ms != s.ramp_ms ||
            b.inlet != s.inlet)
            fail("\"%s\" reads back as another statement", line.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const patched& p = patch_of(data[0]);
    const std::span<const std::uint8_t> rest(data + 2, size - 2);
    std::vector<session::statement> made;
    if (data[1] & 1) {
        // Raw messages, as a live port delivers them: status and data bytes forced into range.
        midi::mapper m(p.patch);
        struct keep final : midi::statement_sink {
            std::vector<session::statement>& made;
            explicit keep(std::vector<session::statement>& m) : made(m) {}
            void put(const midi::prepared& pr, const midi::values& v, double at) override {
                session::statement s = pr.shape;
                if (!midi::fill(pr, v, s)) return;
                s.time_ms = at;
                made.push_back(std::move(s));
            }
        } sink(made);
        double ms = 0.0;
        for (std::size_t i = 0; i + 3 < rest.size(); i += 4) {
            ms += rest[i] * 0.5;
            m.play({ms, {static_cast<std::uint8_t>(0x80 | (rest[i + 1] % 0x70)), static_cast<std::uint8_t>(rest[i + 2] & 0x7F),
                         static_cast<std::uint8_t>(rest[i + 3] & 0x7F)}},
                   sink);
            if (made.size() > 20000) break;
        }
        m.release_all(ms, sink);
    } else {
        const session::result<midi::midi_file> f = midi::read_midi(rest);
        if (!f) {
            if (f.error().empty()) fail("a refused file without a reason");
            return 0;
        }
        double last = 0.0;
        for (const midi::timed_message& e : f->events) {
            if (!std::isfinite(e.ms) || e.ms < last) fail("events out of time order: %g after %g", e.ms, last);
            if (e.what.status < 0x80 || e.what.status >= 0xF0 || e.what.data1 > 127 || e.what.data2 > 127)
                fail("a message %02x %02x %02x", e.what.status, e.what.data1, e.what.data2);
            last = e.ms;
        }
        if (f->events.size() > 2000) return 0;  // the mapping's checks are slow; the reader is what matters here
        made = midi::map_file(p.patch, *f);
    }
    check(p, made);
    return 0;
}
