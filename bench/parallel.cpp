// Instances rendered on several threads: 16 instances of 50 sounding fogs
// each through the host's chain on 1, 2, 4 and 8 threads (and 4 on 4, 2 on
// 2), the threads meeting once a vector (ticks) or once a batch of 16; at
// the end the parallel efficiency (the time on one thread, vector by vector,
// over T times the time on T threads).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "load.h"

namespace {

using edor_bench::load;
using edor_bench::vs;

constexpr int fogs_each = 50;
constexpr int batched = 16;
constexpr int combos[][2] = {{1, 1}, {2, 2}, {10, 1}};  // outputs, buffer channels
// Each instance count here needs its one-thread run from chain_args, which lists 16, 4 and 2; a
// count without one drops out of the summary.
constexpr int spreads[][2] = {{16, 2}, {16, 4}, {16, 8}, {4, 4}, {2, 2}};  // instances, threads

void BM_chain(benchmark::State& state) {
    const int outputs = int(state.range(0));
    const int channels = int(state.range(1));
    const int instances = int(state.range(2));
    const int threads = int(state.range(3));
    const int batch = int(state.range(4));
    // The load takes the total and shares it out again: 16 * 50 = 800 fogs over 16 instances gives
    // 50 each.
    load l(outputs, channels, instances * fogs_each, false, instances, threads, batch);
    double fogs = 0.0;
    // One pass is one vector with batch 1 and a whole batch otherwise, so times of the two kinds
    // compare only after scaling by the batch size.
    for (auto _ : state) {
        if (batch == 1)
            l.tick(true);
        else
            l.batch(batch);
        fogs += l.sounding();
    }
    state.counters["fogs"] = fogs / double(state.iterations());
}
void chain_args(benchmark::internal::Benchmark* b) {
    for (const auto& c : combos) {
        for (int instances : {16, 4, 2}) b->Args({c[0], c[1], instances, 1, 1});
        for (const auto& s : spreads)
            for (int batch : {1, batched}) b->Args({c[0], c[1], s[0], s[1], batch});
    }
    // Wall time, because the CPU time of the calling thread leaves out what the other threads
    // render. It also puts /real_time at the end of the run names.
    b->ArgNames({"outputs", "buffer_channels", "instances", "threads", "batch"})->UseRealTime();
}
BENCHMARK(BM_chain)->Apply(chain_args);

class summary_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> per_iteration;  // s, wall: a vector or a batch
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        // With repetitions, their median.
        for (const Run& r : reports) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            // The first repetition is kept until a median overwrites it; without repetitions the
            // single run stays. The name carries no median suffix, so both land on one key.
            if (median || (r.run_type == Run::RT_Iteration && !per_iteration.contains(r.run_name.str())))
                per_iteration[r.run_name.str()] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        }
    }
};

// Must spell the name as the library builds it from the arguments, ArgNames and UseRealTime in
// chain_args. A mismatch raises no error: the lookup fails and the row is left out.
std::string run_name(const int* combo, int instances, int threads, int batch) {
    return "BM_chain/outputs:" + std::to_string(combo[0]) + "/buffer_channels:" + std::to_string(combo[1]) +
           "/instances:" + std::to_string(instances) + "/threads:" + std::to_string(threads) +
           "/batch:" + std::to_string(batch) + "/real_time";
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    summary_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\n== summary: instances of %d fogs, wall time per vector; parallel efficiency against one "
                "thread vector by vector, meeting once a vector and once every %d (ratios within this run; %u "
                "cores)\n",
                fogs_each, batched, std::thread::hardware_concurrency());
    for (const auto& c : combos) {
        for (const auto& s : spreads) {
            const auto& runs = rep.per_iteration;
            const auto one = runs.find(run_name(c, s[0], 1, 1));
            const auto ticks = runs.find(run_name(c, s[0], s[1], 1));
            const auto batches = runs.find(run_name(c, s[0], s[1], batched));
            // A filter on the command line can leave runs out; a row needs all three.
            if (one == runs.end() || ticks == runs.end() || batches == runs.end()) continue;
            // With 800 us on one thread and 250 us on four, the efficiency is 800 / (4 * 250) = 80
            // %. A batch time covers 16 vectors, so the one-thread time is multiplied by 16 first:
            // 3200 us a batch on four threads gives 12800 / 12800 = 100 %.
            std::printf("%2d output%s, %d-channel buffer, %2d instances on %d threads: %6.1f us on 1, "
                        "efficiency %3.0f %% by vectors, %3.0f %% by batches\n",
                        c[0], c[0] == 1 ? " " : "s", c[1], s[0], s[1], one->second * 1e6,
                        100.0 * one->second / (s[1] * ticks->second), 100.0 * one->second * batched / (s[1] * batches->second));
        }
    }
    benchmark::Shutdown();
    return 0;
}
