// Cost of the perform routines per vector, of the phasor and of one fog start,
// beside a lean loop that does only a fog's per-sample arithmetic; at the end
// the engine's cost as a ratio to that loop, and the real-time headroom.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/engine.h"
#include "load.h"
#include "render/reader.h"

namespace {

using edor_bench::load;
using edor_bench::sr;
using edor_bench::vs;

// Seconds per fog-sample, printed as a time.
benchmark::Counter per_sample(double samples) {
    return benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_perform(benchmark::State& state) {
    const int outputs = int(state.range(0));
    const int channels = int(state.range(1));
    const int fogs = int(state.range(2));
    load l(outputs, channels, fogs);
    double fog_samples = 0.0;
    double vectors = 0.0;
    for (auto _ : state) {
        l.tick();
        fog_samples += l.sounding() * vs;
        vectors += 1.0;
    }
    state.counters["fogs"] = fog_samples / vs / vectors;
    state.counters["per_fog_sample"] = per_sample(fog_samples);
}

// Outputs and buffer channels whose fogs sound: the others read nothing.
void perform_args(benchmark::internal::Benchmark* b) {
    const int combos[][2] = {{1, 1}, {2, 1}, {2, 2}, {4, 1}, {4, 2}, {6, 1}, {6, 4}, {10, 1}};
    for (const auto& c : combos)
        for (int fogs : {1, 10, 50, 100}) b->Args({c[0], c[1], fogs});
    b->ArgNames({"outputs", "buffer_channels", "fogs"});
}
BENCHMARK(BM_perform)->Apply(perform_args);

// The phasor over one vector of F0 that never wraps.
void BM_phasor(benchmark::State& state) {
    load l(1, 1, 1);
    host::t_object* obj = l.object(0);
    auto* x = reinterpret_cast<t_vuri*>(obj);
    std::vector<float> f0(vs, 1e-6f), offsets(vs, 0.0f);
    for (auto _ : state) {
        vuri_run_phasor(x, f0.data(), offsets.data(), vs);
        benchmark::ClobberMemory();
    }
    state.counters["per_sample"] = per_sample(double(state.iterations()) * vs);
}
BENCHMARK(BM_phasor);

// One fog start: the trigger, the update of derived values (when dirty) and
// the onset; the fog goes straight back to the pool, untimed work aside.
void BM_fog_start(benchmark::State& state) {
    const bool dirty = state.range(0) != 0;
    load l(1, 1, 1);
    auto* x = reinterpret_cast<t_vuri*>(l.object(0));
    t_ctl* ctl = &x->ctl;
    for (auto _ : state) {
        ctl->dirty = dirty ? 1 : 0;
        vuri_trigger(x, 3, 1e-5);
        vuri_retire_fog(&ctl->list, &ctl->list.used);
    }
}
BENCHMARK(BM_fog_start)->Arg(0)->Arg(1)->ArgName("update");

// The lean reference: 100 grains, each sample a 4-tap cubic with three fused
// multiply-adds in float, the double lowpass, the decay multiply, the cosine
// recurrence and one multiply-add into the output. Grains read the source
// directly and restart every 100 ms.
struct grain {
    std::int32_t base;  // frame
    std::int32_t p;     // 16.16 frames past base
    std::int32_t step;
    int age;            // samples
    double a, a1, lp_decay, y;
    double level, decay;
    double c, y1, y2;
};

struct lean_load {
    std::vector<float> source;
    std::vector<grain> grains;
    std::vector<float> out = std::vector<float>(vs);
    std::vector<float> scratch = std::vector<float>(vs);

    lean_load() {
        const int frames = 4 * sr;
        source.resize(frames);
        std::uint32_t seed = 1;
        for (int f = 0; f < frames; ++f) {
            seed = seed * 1664525u + 1013904223u;
            source[f] = float(0.5 * std::sin(2.0 * 3.141592653589793 * 220.0 * f / sr) +
                              0.1 * (double(seed >> 8) / double(1 << 24) - 0.5));
        }
        for (int g = 0; g < 100; ++g) {
            grain gr{};
            gr.age = g * 44;
            restart(gr, g * 1300);
            grains.push_back(gr);
        }
    }

    static void restart(grain& g, int base) {
        const double w = 3.141592653589793 / (0.025 * sr);
        g.base = base;
        g.p = 0;
        g.step = std::int32_t(0.75 * 65536.0);
        g.a = 1.0;
        g.a1 = 0.0;
        g.lp_decay = 1.0;
        g.y = 0.0;
        g.level = 0.005;
        g.decay = std::exp(-3.141592653589793 * 20.0 / sr);
        g.c = 2.0 * std::cos(w);
        g.y1 = 0.5 * std::cos(3.141592653589793 - w);
        g.y2 = 0.5 * std::cos(3.141592653589793 - 2.0 * w);
    }

    // Moves every grain on by one vector, restarting those 100 ms old.
    void advance() {
        for (grain& g : grains) {
            g.base += g.p >> 16;
            g.p &= 0xffff;
            g.age += vs;
            if (g.age >= sr / 10) {
                g.age = 0;
                restart(g, (g.base + 7919) % (3 * sr));
            }
        }
    }
};

__attribute__((target_clones("fma", "default"))) void lean_vector(lean_load& l) {
    const float* tab = zuv_sampfilt_tab;
    float* out = l.out.data();
    for (grain& g : l.grains) {
        const float* src = l.source.data() + g.base;
        std::int32_t p = g.p;
        double a = g.a, a1 = g.a1, ylp = g.y, level = g.level, y1 = g.y1, y2 = g.y2;
        for (int j = 0; j < vs; ++j, p += g.step) {
            const float* x = src + (p >> 16);
            const float* w = tab + 4 * ((p >> 8) & 255);
            float s = w[1] * x[1];
            s = std::fma(w[0], x[0], s);
            s = std::fma(w[2], x[2], s);
            s = std::fma(w[3], x[3], s);
            ylp = a * s - a1 * ylp;
            a = a * g.lp_decay;
            a1 = a - 1.0;
            const double y = g.c * y1 - y2;
            y2 = y1;
            y1 = y;
            level = level * g.decay;
            out[j] = float(out[j] + level * (y + 0.5) * double(float(ylp)));
        }
        g.p = p;
        g.a = a, g.a1 = a1, g.y = ylp, g.level = level, g.y1 = y1, g.y2 = y2;
    }
}

// The same with the sample going through a scratch vector between reading and shaping.
__attribute__((target_clones("fma", "default"))) void lean_vector_scratch(lean_load& l) {
    const float* tab = zuv_sampfilt_tab;
    float* out = l.out.data();
    float* tmp = l.scratch.data();
    for (grain& g : l.grains) {
        const float* src = l.source.data() + g.base;
        std::int32_t p = g.p;
        double a = g.a, a1 = g.a1, ylp = g.y;
        for (int j = 0; j < vs; ++j, p += g.step) {
            const float* x = src + (p >> 16);
            const float* w = tab + 4 * ((p >> 8) & 255);
            float s = w[1] * x[1];
            s = std::fma(w[0], x[0], s);
            s = std::fma(w[2], x[2], s);
            s = std::fma(w[3], x[3], s);
            ylp = a * s - a1 * ylp;
            a = a * g.lp_decay;
            a1 = a - 1.0;
            tmp[j] = float(ylp);
        }
        g.p = p;
        g.a = a, g.a1 = a1, g.y = ylp;
        double level = g.level, y1 = g.y1, y2 = g.y2;
        for (int j = 0; j < vs; ++j) {
            const double y = g.c * y1 - y2;
            y2 = y1;
            y1 = y;
            level = level * g.decay;
            out[j] = float(out[j] + level * (y + 0.5) * tmp[j]);
        }
        g.level = level, g.y1 = y1, g.y2 = y2;
    }
}

template <void (*Vector)(lean_load&)>
void BM_lean(benchmark::State& state) {
    zuv_make_sampfilt_tab();
    lean_load l;
    for (auto _ : state) {
        for (float& o : l.out) o = 0.0f;
        Vector(l);
        l.advance();
        benchmark::DoNotOptimize(l.out.data());
    }
    state.counters["per_fog_sample"] = per_sample(double(state.iterations()) * vs * double(l.grains.size()));
}
BENCHMARK(BM_lean<lean_vector>)->Name("BM_lean_reference");
BENCHMARK(BM_lean<lean_vector_scratch>)->Name("BM_lean_reference_scratch");

// Keeps the figures the summary needs as the runs are reported.
class summary_reporter : public benchmark::ConsoleReporter {
public:
    struct figures {
        double per_fog_sample = 0.0;  // s
        double fogs = 0.0;
        double per_vector = 0.0;      // s
    };
    std::map<std::string, figures> runs;

    // Colours only on a terminal.
    summary_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& r : reports) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            std::string name = r.run_name.str();
            figures f;
            if (auto it = r.counters.find("per_fog_sample"); it != r.counters.end()) f.per_fog_sample = it->second;
            if (auto it = r.counters.find("fogs"); it != r.counters.end()) f.fogs = it->second;
            f.per_vector = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            runs[name] = f;
        }
    }

    const figures* find(const std::string& name) const {
        const auto it = runs.find(name);
        return it == runs.end() ? nullptr : &it->second;
    }
};

std::string perform_name(int outputs, int channels, int fogs) {
    return "BM_perform/outputs:" + std::to_string(outputs) + "/buffer_channels:" + std::to_string(channels) +
           "/fogs:" + std::to_string(fogs);
}

void print_summary(const summary_reporter& rep) {
    const auto* lean = rep.find("BM_lean_reference");
    const auto* lean_scratch = rep.find("BM_lean_reference_scratch");
    std::printf("\n== summary (ns per fog-sample; ratios within this run)\n");
    if (lean) std::printf("lean reference loop:                 %6.3f\n", lean->per_fog_sample * 1e9);
    if (lean_scratch) std::printf("lean reference loop, scratch vector: %6.3f\n", lean_scratch->per_fog_sample * 1e9);
    const auto* mono = rep.find(perform_name(1, 1, 100));
    for (int outputs : {1, 2, 4, 6, 10}) {
        const auto* r = rep.find(perform_name(outputs, 1, 100));
        if (!r) continue;
        std::printf("engine, %2d output%s, 100 fogs:        %6.3f", outputs, outputs == 1 ? " " : "s",
                    r->per_fog_sample * 1e9);
        if (lean) std::printf("  = %.3f x lean", r->per_fog_sample / lean->per_fog_sample);
        if (lean_scratch) std::printf(", %.3f x lean with scratch", r->per_fog_sample / lean_scratch->per_fog_sample);
        if (mono && outputs != 1) std::printf(", %.3f x mono", r->per_fog_sample / mono->per_fog_sample);
        std::printf("\n");
    }
    // Per vector: a fixed part and a part per fog, from the 1- and 100-fog runs.
    const double period = double(vs) / sr;
    for (int outputs : {1, 10}) {
        const auto* one = rep.find(perform_name(outputs, 1, 1));
        const auto* hundred = rep.find(perform_name(outputs, 1, 100));
        if (!one || !hundred || hundred->fogs <= one->fogs) continue;
        const double per_fog = (hundred->per_vector - one->per_vector) / (hundred->fogs - one->fogs);
        const double fixed = one->per_vector - per_fog * one->fogs;
        std::printf("headroom, %2d output%s: %.0f fogs at once on one core at %d Hz, vector %d "
                    "(%.3f us per vector fixed, %.1f ns per fog per vector)\n",
                    outputs, outputs == 1 ? " " : "s", (period - fixed) / per_fog, sr, vs, fixed * 1e6,
                    per_fog * 1e9);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter);
    benchmark::Shutdown();
    return 0;
}
