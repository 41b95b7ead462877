// Instances rendered on several threads: 16 instances of 50 sounding fogs
// each, one vector of all of them through the host's chain, on one thread and
// on eight; at the end the parallel efficiency (time on one thread over eight
// times the time on eight).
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

constexpr int instances = 16;
constexpr int fogs_each = 50;

void BM_chain(benchmark::State& state) {
    const int outputs = int(state.range(0));
    const int channels = int(state.range(1));
    const int threads = int(state.range(2));
    load l(outputs, channels, instances * fogs_each, false, instances, threads);
    double fog_samples = 0.0;
    for (auto _ : state) {
        l.tick(true);
        fog_samples += l.sounding() * vs;
    }
    state.counters["fogs"] = fog_samples / vs / double(state.iterations());
}
void chain_args(benchmark::internal::Benchmark* b) {
    const int combos[][2] = {{1, 1}, {2, 2}, {10, 1}};
    for (const auto& c : combos)
        for (int threads : {1, 2, 4, 8}) b->Args({c[0], c[1], threads});
    b->ArgNames({"outputs", "buffer_channels", "threads"})->UseRealTime();
}
BENCHMARK(BM_chain)->Apply(chain_args);

class summary_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> per_vector;  // s, wall
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& r : reports)
            per_vector[r.run_name.str()] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    summary_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\n== summary: %d instances of %d fogs, wall time per vector (ratios within this run; %u cores)\n",
                instances, fogs_each, std::thread::hardware_concurrency());
    const int combos[][2] = {{1, 1}, {2, 2}, {10, 1}};
    for (const auto& c : combos) {
        const std::string name = "BM_chain/outputs:" + std::to_string(c[0]) +
                                 "/buffer_channels:" + std::to_string(c[1]) + "/threads:";
        const auto one = rep.per_vector.find(name + "1/real_time");
        const auto eight = rep.per_vector.find(name + "8/real_time");
        if (one == rep.per_vector.end() || eight == rep.per_vector.end()) continue;
        std::printf("%2d output%s, %d-channel buffer: %.1f us on 1 thread, %.1f us on 8: %.2f x faster, "
                    "parallel efficiency %.0f %%\n",
                    c[0], c[0] == 1 ? " " : "s", c[1], one->second * 1e6, eight->second * 1e6,
                    one->second / eight->second, 100.0 * one->second / (8.0 * eight->second));
    }
    benchmark::Shutdown();
    return 0;
}
