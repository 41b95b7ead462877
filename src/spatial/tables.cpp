// The shared gain tables, built once per process with the other shared state.
#include <cmath>

#include "render/reader.h"
#include "spatial/spatial.h"
#include "zuv/zuv.h"

std::array<float, 1024> zuv_sin_pan_table{};
std::array<float, 1024> zuv_sqrt_pan_table{};
std::array<float, 32768> zuv_sin_pos_table{};
std::array<float, 32768> zuv_sqrt_pos_table{};
std::array<float, 1025> zuv_sqrt_table{};

namespace {

int initialized = 0;

constexpr double half_pi = 1.5707963267948966;

// A window of n lobe entries starting at first, the rest zero: a sine lobe in
// sine, a rising and a falling square-root half meeting at the peak in root.
template <std::size_t N>
void fill_window(std::array<float, N>& sine, std::array<float, N>& root, int first, int lobe) {
    const int half = lobe / 2;
    const double c = 1.0 / half;
    for (int i = 0; i < lobe; ++i) sine[first + i] = static_cast<float>(std::sin((i * c) * half_pi));
    for (int i = 0; i < half; ++i) root[first + i] = static_cast<float>(std::sqrt(i * c));
    for (int i = 0; i < half; ++i) root[first + half + i] = static_cast<float>(std::sqrt(1.0 - i * c));
    for (int i = 0; i < first; ++i) sine[i] = root[i] = 0.0f;
    for (std::size_t i = first + lobe; i < N; ++i) sine[i] = root[i] = 0.0f;
}

}  // namespace

void zuv_init_utils() {
    if (initialized) return;
    initialized = 1;
    zuv_make_sampfilt_tab();
    zuv_rnd_init_pool();
    zuv_init_pan_tables();
    zuv_init_pos_tables();
    zuv_init_sqrt_table();
}

void zuv_init_pan_tables() { fill_window(zuv_sin_pan_table, zuv_sqrt_pan_table, 256, 512); }

void zuv_init_pos_tables() { fill_window(zuv_sin_pos_table, zuv_sqrt_pos_table, 12288, 8192); }

void zuv_init_sqrt_table() {
    for (int i = 0; i < 1024; ++i) zuv_sqrt_table[i] = static_cast<float>(std::sqrt(i * 0.0009765625));
    zuv_sqrt_table[1024] = 1.0f;
}
