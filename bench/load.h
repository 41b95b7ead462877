// The benchmark load: instances of the object on a 4 s sampled source, fogs
// of 100 ms (25 ms rise, 25 ms decay, bandwidth 20 Hz) at transposition 0.75,
// the reading position scanning the first 3 s once every 3 s. Driven through
// the host layer, with the perform routines called directly.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/host.h"
#include "object/class.h"
#include "object/vuri.h"

namespace edor_bench {

inline constexpr int sr = 44100;
inline constexpr int vs = 64;

// A 220 Hz sine plus pink-ish noise (a few one-pole bands of white noise).
inline void fill_source(int channels) {
    const int frames = 4 * sr;
    host::t_buffer* b = host::buffer_new("sample1", channels, frames, float(sr));
    std::vector<float> s(static_cast<std::size_t>(frames) * channels);
    std::uint32_t seed = 12345u;
    std::array<double, 3> band{};
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const double white = double(seed >> 8) / double(1 << 24) - 0.5;
            band[0] = 0.997 * band[0] + 0.029 * white;
            band[1] = 0.96 * band[1] + 0.03 * white;
            band[2] = 0.6 * band[2] + 0.1 * white;
            const double pink = band[0] + band[1] + band[2] + 0.05 * white;
            const double sine = 0.5 * std::sin(2.0 * 3.141592653589793 * 220.0 * f / sr + c);
            s[static_cast<std::size_t>(f) * channels + c] = float(sine + 0.5 * pink);
        }
    }
    host::buffer_fill(b, s);
}

// The lowpass coefficient of the runs with the lowpass on.
inline constexpr double lowpass_on = 0.6;

// N fogs sounding at once, spread over as many instances as pools of 50 need,
// or over `instances`; the host's chain on `threads` threads, with batches of
// up to `batch` vectors.
class load {
public:
    load(int outputs, int buffer_channels, int fogs, bool lowpass = false, int instances = 0, int threads = 1,
         int batch = 1)
        : outputs_(outputs) {
        static const bool registered = (edor::register_module(), true);
        (void)registered;
        if (host::dsp_running()) host::dsp_stop();
        host::reset_world();
        host::set_console_sink([](host::line_kind, std::string_view) {});
        host::set_audio(vs, float(sr));
        host::set_dsp_threads(threads);
        host::set_dsp_batch(batch);
        fill_source(buffer_channels);
        if (instances <= 0) instances = (fogs + 49) / 50;
        const int per = fogs / instances;
        f0_ = per * 10.0f;  // 100 ms fogs: per overlap
        for (int i = 0; i < instances; ++i) {
            const std::string args = std::to_string(outputs) + " sample1 " + std::to_string(per + 10);
            std::vector<host::t_atom> atoms;
            for (std::size_t at = 0, end; at < args.size(); at = end + 1) {
                end = std::min(args.find(' ', at), args.size());
                atoms.push_back(host::atom_from_text(std::string_view(args).substr(at, end - at)));
            }
            host::t_object* obj = host::newinstance("dir.edor~", atoms);
            for (const char* m : {"env 100 1 20 2 1", "transp 0.75", "amp 0.005"}) host::send_text(obj, 0, m);
            host::send_text(obj, 0, i % 2 == 0 ? "f0phase 0" : "f0phase 0.5");
            if (lowpass) host::send_text(obj, 0, "lp " + std::to_string(std::log2(lowpass_on)));
            host::connect_signal(obj, 0, true);
            host::connect_signal(obj, 1, true);
            objects_.push_back(obj);
        }
        host::dsp_start();
        for (host::t_object* obj : objects_) {
            std::vector<host::t_int> w{0, reinterpret_cast<host::t_int>(obj),
                                       reinterpret_cast<host::t_int>(host::signal_in(obj, 0).data()),
                                       reinterpret_cast<host::t_int>(host::signal_in(obj, 1).data())};
            for (int k = 0; k < outputs; ++k)
                w.push_back(reinterpret_cast<host::t_int>(host::signal_out(obj, k).data()));
            w.push_back(vs);
            words_.push_back(std::move(w));
        }
        // Two seconds to reach the steady state.
        for (int v = 0; v < 2 * sr / vs; ++v) tick();
    }
    ~load() {
        host::dsp_stop();
        host::reset_world();
        host::set_console_sink(nullptr);
    }
    load(const load&) = delete;
    load& operator=(const load&) = delete;

    // One vector of every instance's perform routine, called here one after
    // the other, or through the host's chain (on its threads).
    void tick(bool through_chain = false) {
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            float* f0 = reinterpret_cast<float*>(words_[i][2]);
            float* offsets = reinterpret_cast<float*>(words_[i][3]);
            for (int j = 0; j < vs; ++j) {
                f0[j] = f0_;
                offsets[j] = float(5.0 + scan_ + j * step);
            }
            if (!through_chain) routine()(words_[i].data());
        }
        if (through_chain) host::dsp_tick();
        scan_ += vs * step;
        if (scan_ >= 2990.0) scan_ -= 2990.0;
    }

    // `count` vectors of the same inputs through the host's batches, each
    // vector's lines delivered after.
    void batch(int count) {
        for (host::t_object* obj : objects_) {
            const std::span<float> f0 = host::batch_signal_in(obj, 0), offsets = host::batch_signal_in(obj, 1);
            double scan = scan_;
            for (int v = 0; v < count; ++v) {
                for (int j = 0; j < vs; ++j) {
                    f0[static_cast<std::size_t>(v * vs + j)] = f0_;
                    offsets[static_cast<std::size_t>(v * vs + j)] = float(5.0 + scan + j * step);
                }
                scan += vs * step;
                if (scan >= 2990.0) scan -= 2990.0;
            }
        }
        host::dsp_run_batch(count);
        for (int v = 0; v < count; ++v) {
            host::dsp_deliver(v);
            scan_ += vs * step;
            if (scan_ >= 2990.0) scan_ -= 2990.0;
        }
    }

    // Fogs on the used lists now.
    int sounding() const {
        int n = 0;
        for (host::t_object* obj : objects_) {
            const t_ctl& c = reinterpret_cast<const t_vuri*>(obj)->ctl;
            n += c.list.max - c.list.nfree;
        }
        return n;
    }

    host::t_object* object(int i) const { return objects_[static_cast<std::size_t>(i)]; }
    int instances() const { return static_cast<int>(objects_.size()); }

private:
    host::t_perfroutine routine() const {
        switch (outputs_) {
        case 1: return vuri_dsp_perform1;
        case 2: return vuri_dsp_perform2;
        case 4: return vuri_dsp_perform4;
        case 6: return vuri_dsp_perform6;
        default: return vuri_dsp_perform10;
        }
    }

    // The first 3 s, once every 3 s, starting past the reading margin.
    static constexpr double step = 1000.0 / sr * (2990.0 / 3000.0);

    int outputs_;
    float f0_ = 0.0f;
    double scan_ = 0.0;  // ms past the start of the scan
    std::vector<host::t_object*> objects_;
    std::vector<std::vector<host::t_int>> words_;
};

}  // namespace edor_bench
