#include <cstdint>

#include "host/object.h"
#include "record/bits.h"
#include "render/reader.h"

float* zuv_sampfilt_tab = nullptr;

namespace {

constexpr int rows = 256;
constexpr long table_bytes = rows * 4 * sizeof(float);

// Two units in the last place from the float nearest to -1/6: the weights
// depend on this exact value.
constexpr float k = -0.1666667f;
static_assert(bits_as<std::uint32_t>(k) == 0xBE2AAAADu);

void fill_row(float* w, int r) {
    const float f = static_cast<float>(r) * 0.00390625f;
    w[0] = ((f * k) * (1.0f - f)) * (2.0f - f);
    w[1] = (2.0f - f) * ((1.0f - f) * ((f + 1.0f) * 0.5f));
    w[2] = (2.0f - f) * (f * ((f + 1.0f) * 0.5f));
    w[3] = (1.0f - f) * (f * ((f + 1.0f) * k));
}

}  // namespace

int zuv_make_sampfilt_tab() {
    if (zuv_sampfilt_tab) return 1;
    auto* tab = static_cast<float*>(host::getbytes(table_bytes));
    if (!tab) return 0;
    for (int r = 0; r < rows; ++r) fill_row(tab + 4 * r, r);
    zuv_sampfilt_tab = tab;
    return 1;
}
