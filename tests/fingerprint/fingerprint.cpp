// Renders scenes of the examples' kind through the host and prints one line
// per scene: its name, a hash of every output sample's bits, the sample
// counts. Run on two machines, equal lines mean equal output, bit for bit.
// The buffers come from recurrences and an integer generator, not from the
// C library, so only the object's own arithmetic (and its exp, cos, pow) can
// make two machines differ.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "object/class.h"

namespace {

int vs = 64;  // of the scene being run
constexpr float sr = 44100.0f;

// A sine-like tone: the two-term recurrence of a rotation, in double.
void tone_buffer(std::string_view name, int channels, int frames, double two_cos) {
    host::t_buffer* b = host::buffer_new(name, channels, frames, sr);
    std::vector<float> s(static_cast<std::size_t>(channels) * frames);
    double y1 = 0.0, y2 = -0.05;
    for (int i = 0; i < frames; ++i) {
        const double y = two_cos * y1 - y2;
        y2 = y1;
        y1 = y;
        for (int c = 0; c < channels; ++c) s[static_cast<std::size_t>(i) * channels + c] = static_cast<float>(y * (c + 1));
    }
    host::buffer_fill(b, s);
}

void noise_buffer(std::string_view name, int channels, int frames) {
    host::t_buffer* b = host::buffer_new(name, channels, frames, sr);
    std::vector<float> s(static_cast<std::size_t>(channels) * frames);
    std::uint32_t state = 12345;
    for (float& v : s) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<std::int32_t>(state)) * 0x1p-31f;
    }
    host::buffer_fill(b, s);
}

host::t_object* make(std::string_view args) {
    std::vector<host::t_atom> atoms;
    std::size_t i = 0;
    while (i < args.size()) {
        const std::size_t start = args.find_first_not_of(' ', i);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(args.find(' ', start), args.size());
        atoms.push_back(host::atom_from_text(args.substr(start, end - start)));
        i = end;
    }
    return host::newinstance("dir.edor~", atoms);
}

struct hash {
    std::uint64_t value = 14695981039346656037ull;  // FNV-1a
    long samples = 0;
    long sounding = 0;  // not zero: a scene that renders silence shows it
    void add(float x) {
        if (x != 0.0f) ++sounding;
        std::uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        for (int k = 0; k < 4; ++k) {
            value ^= (bits >> (8 * k)) & 0xffu;
            value *= 1099511628211ull;
        }
        ++samples;
    }
};

// Runs the instances for the given vectors; before each, at(v) may send
// messages and set the F0 and offset signals of the instances it drives.
hash run(const std::vector<host::t_object*>& objects, int vectors, const std::function<void(int)>& at) {
    host::dsp_start();
    hash h;
    for (int v = 0; v < vectors; ++v) {
        host::set_time(static_cast<std::int32_t>(v * 1000.0 * vs / sr));
        at(v);
        host::dsp_tick();
        for (host::t_object* obj : objects)
            for (int o = 0; o < host::signal_outlets(obj); ++o)
                for (float x : host::signal_out(obj, o)) h.add(x);
    }
    host::dsp_stop();
    return h;
}

void fill(host::t_object* obj, int inlet, float value) {
    for (float& x : host::signal_in(obj, inlet)) x = value;
}

// Formant voices on one F0 with a vibrato, in stereo.
hash vowel() {
    tone_buffer("sine", 1, 22050, 2.0 * 0.98999);
    struct formant {
        const char* transp;
        const char* env;
        const char* pan;
    };
    const formant formants[] = {{"transp 0.8", "env 30 3 80 12 15", "pan 0.5 0"},
                                {"transp 1.15", "env 30 3 90 12 15", "pan 0.25 0.3"},
                                {"transp 2.9", "env 30 3 120 12 15", "pan 0.1 -0.4"}};
    std::vector<host::t_object*> objects;
    for (const formant& f : formants) {
        host::t_object* obj = make("2 sine 20");
        host::send_text(obj, 0, f.transp);
        host::send_text(obj, 0, f.env);
        host::send_text(obj, 0, f.pan);
        host::connect_signal(obj, 0, true);
        objects.push_back(obj);
    }
    return run(objects, 700, [&](int v) {
        const float vibrato = static_cast<float>((v % 16) < 8 ? v % 8 : 8 - v % 8) * 0.75f;
        for (host::t_object* obj : objects) fill(obj, 0, 220.0f + vibrato);
        if (v == 350)
            for (host::t_object* obj : objects) host::send_text(obj, 0, "bw 70");
    });
}

// Noise grains with a falling lowpass, F0 and offset moving, in stereo.
hash texture() {
    noise_buffer("hiss", 2, 132300);
    host::t_object* obj = make("2 hiss 40");
    host::send_text(obj, 0, "env 60 1 0 1 1");
    host::send_text(obj, 0, "transp 0.8");
    host::send_text(obj, 0, "lp -1");
    host::connect_signal(obj, 0, true);
    host::connect_signal(obj, 1, true);
    return run({obj}, 1400, [&](int v) {
        fill(obj, 0, 8.0f + static_cast<float>(v) * 0.08f);
        fill(obj, 1, 10.0f + static_cast<float>(v) * 1.9f);
        if (v % 100 == 0) host::send_text(obj, 0, v % 200 ? "pan 0.5 -1" : "pan 0.486 -0.857");
        if (v == 700) host::send_text(obj, 0, "lp -0.3 4");
    });
}

// Ten outputs, fogs moving round the speaker cube.
hash cube() {
    tone_buffer("sine", 1, 17640, 2.0 * 0.9995);
    host::t_object* obj = make("10 sine 20");
    for (const char* m : {"env 120 5 4 3 10", "transp 0.66", "gain 0.7", "aux1 0", "aux2 0.2"})
        host::send_text(obj, 0, m);
    host::connect_signal(obj, 0, true);
    return run({obj}, 1000, [&](int v) {
        fill(obj, 0, 25.0f);
        if (v % 40 == 0) {
            char polar[64];
            std::snprintf(polar, sizeof polar, "polar %d %d 3", (v / 40) * 18 % 360 - 180, -40 + v / 40);
            host::send_text(obj, 0, polar);
        }
    });
}

// Bangs and delayed starts: six outputs on a four-channel buffer, four on a
// two-channel one.
hash bangs() {
    tone_buffer("four", 4, 30000, 2.0 * 0.97);
    tone_buffer("two", 2, 30000, 2.0 * 0.995);
    host::t_object* six = make("6 four 30");
    host::t_object* four = make("4 two 30");
    for (host::t_object* obj : {six, four}) host::send_text(obj, 0, "env 40 2 10 5 8");
    host::send_text(four, 0, "pan 0.3 0.5");
    return run({six, four}, 400, [&](int v) {
        for (host::t_object* obj : {six, four}) {
            if (v % 7 == 0) host::send_text(obj, 0, "bang");
            if (v % 11 == 0) host::send_text(obj, 0, "2.5");
            if (v % 50 == 0) host::send_text(obj, 0, "transp 1.3");
            if (v % 50 == 25) host::send_text(obj, 0, "transp 0.7");
        }
    });
}

// Every output count on one-channel buffers, and on two- and four-channel
// ones where they sound, F0s that start a few fogs at a time and many; then
// the same at a vector of 256.
hash widths() {
    tone_buffer("sine", 1, 22050, 2.0 * 0.993);
    noise_buffer("hiss", 1, 44100);
    tone_buffer("two", 2, 30000, 2.0 * 0.995);
    noise_buffer("four", 4, 30000);
    host::t_object* four = make("4 hiss 40");
    host::t_object* six = make("6 sine 40");
    std::vector<host::t_object*> objects{make("1 sine 40"), four, six, make("10 sine 40"), make("2 two 40"),
                                         make("6 four 40"), make("2 sine 40"),
                                         make("4 two 40")};
    for (host::t_object* obj : objects) {
        host::send_text(obj, 0, "env 50 2 20 4 6");
        host::send_text(obj, 0, "pan 0.4 0.2");
        host::connect_signal(obj, 0, true);
    }
    host::send_text(four, 0, "lp -0.5 3");
    host::send_text(six, 0, "transp 1.7");
    const int vectors = 44100 * 3 / vs;
    return run(objects, vectors, [&](int v) {
        const float f0 = (v * vs / 11025) % 2 ? 45.0f : 300.0f;
        for (host::t_object* obj : objects) fill(obj, 0, f0);
    });
}

hash widths_at_256() {
    vs = 256;
    host::set_audio(vs, sr);
    const hash h = widths();
    vs = 64;
    host::set_audio(vs, sr);
    return h;
}

}  // namespace

int main() {
    edor::register_module();
    if (!std::getenv("EDOR_FINGERPRINT_CONSOLE")) host::set_console_sink([](host::line_kind, std::string_view) {});
    host::set_audio(vs, sr);
    const std::pair<const char*, hash (*)()> scenes[] = {
        {"vowel", vowel},   {"texture", texture}, {"cube", cube},
        {"bangs", bangs},   {"widths", widths},   {"widths_at_256", widths_at_256}};
    for (const auto& [name, scene] : scenes) {
        const hash h = scene();
        host::reset_world();
        std::printf("%s %016llx %ld samples, %ld sounding\n", name, static_cast<unsigned long long>(h.value),
                    h.samples, h.sounding);
    }
    return 0;
}
