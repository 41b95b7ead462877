// Cost of the perform routines per vector, of the phasor and of one fog start,
// beside a lean loop that does only a fog's per-sample arithmetic and the same
// loop with grains in lanes, eight or sixteen at a time (each checked bit for
// bit against it before any run); at the end the engine's cost as a ratio to
// them, sixteen at a time against eight, and the real-time headroom.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/engine.h"
#include "lean.h"
#include "load.h"
#include "render/reader.h"

namespace {

using edor_bench::load;
using edor_bench::lowpass_on;
using edor_bench::sr;
using edor_bench::vs;

// Seconds per fog-sample, printed as a time.
benchmark::Counter per_sample(double samples) {
    // The rate flag divides the count by the run's measured time and the invert flag turns the
    // quotient over, so 6400 samples in 64 us come out as 10 ns each.
    return benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_perform(benchmark::State& state) {
    const int outputs = int(state.range(0));
    const int channels = int(state.range(1));
    const int fogs = int(state.range(2));
    load l(outputs, channels, fogs, state.range(3) != 0);
    // Work is counted from the fogs that sound after each tick, not from the number asked for, so
    // the cost per fog-sample holds even when some of them are not sounding.
    double fog_samples = 0.0;
    double vectors = 0.0;
    for (auto _ : state) {
        l.tick();
        fog_samples += l.sounding() * vs;
        vectors += 1.0;
    }
    // The mean number of sounding fogs per vector: ticks with 98, 100 and 99 of them give 99. The
    // headroom fit in print_summary uses this mean in place of the nominal count.
    state.counters["fogs"] = fog_samples / vs / vectors;
    state.counters["per_fog_sample"] = per_sample(fog_samples);
}

// Outputs and buffer channels whose fogs sound: the others read nothing.
void perform_args(benchmark::internal::Benchmark* b) {
    const int combos[][2] = {{1, 1}, {2, 1}, {2, 2}, {4, 1}, {4, 2}, {6, 1}, {6, 4}, {10, 1}};
    for (const auto& c : combos) {
        // Each pair gets four runs without lowpass and one with it at 100 fogs. The summary needs
        // the 100-fog runs of both kinds and, for its line through two points, the 1-fog run
        // without lowpass.
        for (int fogs : {1, 10, 50, 100}) b->Args({c[0], c[1], fogs, 0});
        b->Args({c[0], c[1], 100, 1});
    }
    // These names become part of each run's name, which perform_name rebuilds to look the run up.
    // If the two differ, find returns null and the summary line is silently left out.
    b->ArgNames({"outputs", "buffer_channels", "fogs", "lowpass"});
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
        // Makes the compiler assume that memory is read here, so the phasor's writes cannot be
        // dropped as unused.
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
        // Written on each pass in both variants, so that a pass never depends on what the previous
        // trigger left in the flag.
        ctl->dirty = dirty ? 1 : 0;
        vuri_trigger(x, 3, 1e-5);
        // Without this each pass would leave one more fog in use and the pool would run out over
        // the many iterations.
        vuri_retire_fog(&ctl->list, &ctl->list.used);
    }
}
BENCHMARK(BM_fog_start)->Arg(0)->Arg(1)->ArgName("update");

// The vector routine comes as an ordinary argument, so that main can register versions chosen at
// run time. BM_lean wraps the same body for routines fixed at compile time.
void run_lean(benchmark::State& state, void (*vector)(edor_bench::lean_load&)) {
    zuv_make_sampfilt_tab();
    edor_bench::lean_load l(int(state.range(0)), state.range(1) ? lowpass_on : 1.0);
    for (auto _ : state) {
        // Clearing and advancing stay inside the timed loop, so the figure per fog-sample includes
        // a share of both.
        l.clear_outputs();
        vector(l);
        l.advance();
        // Marks the output's address as used, so the mixing is not removed as work whose result
        // nobody reads.
        benchmark::DoNotOptimize(l.out[0].data());
    }
    state.counters["per_fog_sample"] = per_sample(double(state.iterations()) * vs * double(l.grains.size()));
}
template <void (*Vector)(edor_bench::lean_load&)>
void BM_lean(benchmark::State& state) {
    run_lean(state, Vector);
}
void lean_args(benchmark::internal::Benchmark* b) {
    for (int outputs : {1, 10})
        for (int lowpass : {0, 1}) b->Args({outputs, lowpass});
    b->ArgNames({"outputs", "lowpass"});
}
// The given name replaces the template's own and is the key that print_summary passes to
// lean_name.
BENCHMARK(BM_lean<edor_bench::lean_vector>)->Name("BM_lean_reference")->Apply(lean_args);
BENCHMARK(BM_lean<edor_bench::lean_vector_scratch>)->Name("BM_lean_reference_scratch")->Args({1, 0})->ArgNames({"outputs", "lowpass"});

// Keeps the figures the summary needs as the runs are reported.
class summary_reporter : public benchmark::ConsoleReporter {
public:
    // A figure stays 0 when a run has no such counter, as with the lean runs, which report no
    // number of fogs.
    struct figures {
        double per_fog_sample = 0.0;  // s
        double fogs = 0.0;
        double per_vector = 0.0;      // s
    };
    std::map<std::string, figures> runs;

    // Colours only on a terminal.
    summary_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    // With repetitions the library reports the single runs first and their aggregates after. The
    // median carries the same run name, so it overwrites the repetitions in the map; other
    // aggregates such as mean and deviation are skipped, as they would overwrite it in turn.
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& r : reports) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            std::string name = r.run_name.str();
            figures f;
            if (auto it = r.counters.find("per_fog_sample"); it != r.counters.end()) f.per_fog_sample = it->second;
            if (auto it = r.counters.find("fogs"); it != r.counters.end()) f.fogs = it->second;
            // The adjusted time is per iteration in the run's own unit, and dividing by the units
            // per second gives seconds: 1500 ns / 1e9 is 1.5e-6 s. For BM_perform one iteration is
            // one vector.
            f.per_vector = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            runs[name] = f;
        }
    }

    // Null means that the run did not take place, for instance because a filter left it out, so
    // callers must test the result before using it.
    const figures* find(const std::string& name) const {
        const auto it = runs.find(name);
        return it == runs.end() ? nullptr : &it->second;
    }
};

// Must spell the name just as the library builds it, with the arguments in the order in which
// perform_args passes them.
std::string perform_name(int outputs, int channels, int fogs, int lowpass = 0) {
    return "BM_perform/outputs:" + std::to_string(outputs) + "/buffer_channels:" + std::to_string(channels) +
           "/fogs:" + std::to_string(fogs) + "/lowpass:" + std::to_string(lowpass);
}

std::string lean_name(const char* which, int outputs, int lowpass) {
    return std::string(which) + "/outputs:" + std::to_string(outputs) + "/lowpass:" + std::to_string(lowpass);
}

// Each line is printed only if the runs it needs are there, so a filtered run still gives a
// partial summary. Times are kept in seconds and scaled by 1e9 for printing.
void print_summary(const summary_reporter& rep) {
    std::printf("\n== summary (ns per fog-sample; ratios within this run)\n");
    for (int outputs : {1, 10})
        for (int lowpass : {0, 1}) {
            const auto* plain = rep.find(lean_name("BM_lean_reference", outputs, lowpass));
            const auto* lanes = rep.find(lean_name("BM_lane_yardstick", outputs, lowpass));
            const auto* engine = rep.find(perform_name(outputs, 1, 100, lowpass));
            std::printf("%2d output%s, lowpass %s:", outputs, outputs == 1 ? " " : "s", lowpass ? "on " : "off");
            if (plain) std::printf("  lean loop %6.3f", plain->per_fog_sample * 1e9);
            if (lanes) std::printf("  lane yardstick %6.3f", lanes->per_fog_sample * 1e9);
            if (engine) std::printf("  engine %6.3f", engine->per_fog_sample * 1e9);
            if (engine && lanes) std::printf("  = %.3f x yardstick", engine->per_fog_sample / lanes->per_fog_sample);
            std::printf("\n");
        }
    // Sixteen grains at a time against eight.
    for (const char* sixteen : {"BM_lane_yardstick16", "BM_lane_yardstick_avx512"})
        for (int outputs : {1, 10})
            for (int lowpass : {0, 1}) {
                const auto* eight = rep.find(lean_name("BM_lane_yardstick", outputs, lowpass));
                const auto* wide = rep.find(lean_name(sixteen, outputs, lowpass));
                // Skips a width that was not registered, as on a machine without AVX-512.
                if (!eight || !wide) continue;
                std::printf("%2d output%s, lowpass %s: 16 grains at a time (%s) %6.3f = %.3f x 8 at a time\n", outputs,
                            outputs == 1 ? " " : "s", lowpass ? "on " : "off",
                            sixteen == std::string("BM_lane_yardstick16") ? "two AVX2 groups of 8" : "AVX-512",
                            wide->per_fog_sample * 1e9, wide->per_fog_sample / eight->per_fog_sample);
            }
    // What the conversions of exact mixing cost: the yardstick's mixing alone,
    // with and without rounding each sum to float.
    for (int outputs : {1, 10}) {
        const auto* rounded = rep.find(lean_name("BM_lane_mixing_rounded", outputs, 0));
        const auto* unrounded = rep.find(lean_name("BM_lane_mixing_unrounded", outputs, 0));
        const auto* lanes = rep.find(lean_name("BM_lane_yardstick", outputs, 0));
        if (!rounded || !unrounded || !lanes) continue;
        // Both runs do the same mixing except for the rounding, so their difference is its cost:
        // 0.30 ns against 0.24 ns leaves 0.06 ns, which is 12 % of a yardstick of 0.50 ns.
        const double conversions = rounded->per_fog_sample - unrounded->per_fog_sample;
        std::printf("%2d output%s: mixing alone %6.3f, without its float conversions %6.3f: the conversions take "
                    "%.0f %% of the yardstick\n",
                    outputs, outputs == 1 ? " " : "s", rounded->per_fog_sample * 1e9, unrounded->per_fog_sample * 1e9,
                    100.0 * conversions / lanes->per_fog_sample);
    }
    if (const auto* s = rep.find("BM_lean_reference_scratch/outputs:1/lowpass:0"))
        std::printf("lean loop through a scratch vector, mono:   %6.3f\n", s->per_fog_sample * 1e9);
    for (int lowpass : {0, 1}) {
        const auto* mono = rep.find(perform_name(1, 1, 100, lowpass));
        if (!mono) continue;
        // One output from one channel is missing here because it is the divisor of each ratio.
        const int combos[][2] = {{2, 1}, {2, 2}, {4, 1}, {4, 2}, {6, 1}, {6, 4}, {10, 1}};
        for (const auto& c : combos) {
            const auto* r = rep.find(perform_name(c[0], c[1], 100, lowpass));
            if (!r) continue;
            std::printf("engine, %2d outputs, %d-channel buffer, lowpass %s: %6.3f  = %.3f x mono\n", c[0], c[1],
                        lowpass ? "on " : "off", r->per_fog_sample * 1e9, r->per_fog_sample / mono->per_fog_sample);
        }
    }
    // Per vector: a fixed part and a part per fog, from the 1- and 100-fog runs.
    const double period = double(vs) / sr;
    const int combos[][2] = {{1, 1}, {10, 1}, {2, 2}, {4, 2}, {6, 4}};
    for (const auto& c : combos) {
        const auto* one = rep.find(perform_name(c[0], c[1], 1));
        const auto* hundred = rep.find(perform_name(c[0], c[1], 100));
        // The slope divides by the difference in sounding fogs, so that must be above zero.
        if (!one || !hundred || hundred->fogs <= one->fogs) continue;
        // A straight line through two points. If 1 fog takes 2 us and 100 fogs take 101 us, a fog
        // costs 1 us and the fixed part is 1 us; a vector period of 1333 us then has room for
        // (1333 - 1) / 1 = 1332 fogs.
        const double per_fog = (hundred->per_vector - one->per_vector) / (hundred->fogs - one->fogs);
        const double fixed = one->per_vector - per_fog * one->fogs;
        std::printf("headroom, %2d output%s, %d-channel buffer: %.0f fogs at once on one core at %d Hz, vector %d "
                    "(%.3f us per vector fixed, %.1f ns per fog per vector)\n",
                    c[0], c[0] == 1 ? " " : "s", c[1], (period - fixed) / per_fog, sr, vs, fixed * 1e6,
                    per_fog * 1e9);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Made here as well as in run_lean, because the exactness checks below run before any
    // benchmark does.
    zuv_make_sampfilt_tab();
    if (edor_bench::lean_lanes_run()) {
        struct version {
            const char* name;
            void (*vector)(edor_bench::lean_load&);
        };
        std::vector<version> versions = {{"BM_lane_yardstick", edor_bench::lean_vector_lanes},
                                         {"BM_lane_yardstick16", edor_bench::lean_vector_lanes16}};
        if (edor_bench::lean_avx512_run())
            versions.push_back({"BM_lane_yardstick_avx512", edor_bench::lean_vector_avx512});
        else
            std::printf("no AVX-512 here: no 16-lane AVX-512 yardstick\n");
        for (const version& v : versions)
            for (int outputs : {1, 10})
                for (int lowpass : {0, 1}) {
                    // Checked for each combination before it is registered. A mismatch ends the
                    // program with status 1 before anything is timed, so no ratio is printed
                    // against a yardstick that computes something else.
                    if (!edor_bench::lean_lanes_exact(v.vector, outputs, lowpass ? lowpass_on : 1.0)) {
                        std::fprintf(stderr, "%s, %d outputs, lowpass %d: not bit-identical to the lean loop\n",
                                     v.name, outputs, lowpass);
                        return 1;
                    }
                    // The routine's pointer is copied into the registration, so the versions list
                    // may go out of scope before the benchmarks run. The same name is registered
                    // four times, and the arguments keep the run names apart.
                    benchmark::RegisterBenchmark(v.name, run_lean, v.vector)
                        ->Args({outputs, lowpass})
                        ->ArgNames({"outputs", "lowpass"});
                }
        // These do the mixing alone, so they are not compared with the full lean loop. They are
        // registered without lowpass, the only case the summary looks up.
        for (int outputs : {1, 10}) {
            benchmark::RegisterBenchmark("BM_lane_mixing_rounded", BM_lean<edor_bench::lean_mixing<true>>)
                ->Args({outputs, 0})
                ->ArgNames({"outputs", "lowpass"});
            benchmark::RegisterBenchmark("BM_lane_mixing_unrounded", BM_lean<edor_bench::lean_mixing<false>>)
                ->Args({outputs, 0})
                ->ArgNames({"outputs", "lowpass"});
        }
    } else {
        std::printf("no AVX2 here: no lane yardstick\n");
    }
    // Prints the usual table and fills the map on the way, so print_summary has to come after the
    // run.
    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter);
    benchmark::Shutdown();
    return 0;
}
