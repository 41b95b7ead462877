// One render of the benchmark load on one renderer path, for counting its
// instructions under an emulator (bench/arm_instructions.sh): 100 fogs on a
// one-channel buffer into one output (mono), or on a two-channel buffer into
// two (two). Prints a hash of every output sample's bits, so that two paths
// can be compared bit for bit. Seconds 0 renders only the setup (the source,
// the instances and the load's two seconds to the steady state), whose count
// the script subtracts.
//
// usage: bench_arm_render plain|fma|lanes mono|two SECONDS
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "load.h"
#include "render/render.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: bench_arm_render plain|fma|lanes mono|two SECONDS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return usage();
    const std::string_view path = argv[1], kind = argv[2];
    const int seconds = std::atoi(argv[3]);
    if (path == "plain")
        vuri_render_path = vuri_path_plain;
    else if (path == "fma")
        vuri_render_path = vuri_path_fma;
    else if (path == "lanes")
        vuri_render_path = vuri_path_lanes;
    else
        return usage();
    if ((kind != "mono" && kind != "two") || seconds < 0 || seconds > 60) return usage();
    if (vuri_render_path > vuri_best_render_path()) {
        std::fprintf(stderr, "bench_arm_render: this processor cannot run the %s path\n", argv[1]);
        return 1;
    }
    const int outputs = kind == "mono" ? 1 : 2;
    edor_bench::load l(outputs, outputs, 100);

    // A multiply-xor per output sample: a few instructions, the same on both
    // paths, against the thousands 100 fogs cost per sample (well under 1 %
    // of either count). Each step is one to one in the hash and in the
    // sample, so any one sample that differs changes the result.
    std::uint64_t hash = 0;
    long samples = 0, sounding = 0;
    const int vectors = seconds * edor_bench::sr / edor_bench::vs;
    for (int v = 0; v < vectors; ++v) {
        l.tick();
        for (int i = 0; i < l.instances(); ++i) {
            for (int k = 0; k < outputs; ++k) {
                for (const float x : host::signal_out(l.object(i), k)) {
                    std::uint32_t bits;
                    std::memcpy(&bits, &x, sizeof bits);
                    hash = (hash ^ bits) * 0x9e3779b97f4a7c15ull;
                    sounding += x != 0.0f;
                }
                samples += edor_bench::vs;
            }
        }
    }
    std::printf("hash %016" PRIx64 " samples %ld sounding %ld\n", hash, samples, sounding);
    return 0;
}
