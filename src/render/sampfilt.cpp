/*
 * Builds once the table of cubic weights that the readers index by the top eight bits of a
 * position's fraction.
 */
#include <cstdint>

#include "host/object.h"
#include "record/bits.h"
#include "render/reader.h"

float* zuv_sampfilt_tab = nullptr;

namespace {

constexpr int rows = 256;
constexpr long table_bytes = rows * 4 * sizeof(float);

static_assert(bits_as<std::uint32_t>(vuri_sixth) == 0xBE2AAAADu);

// Row 128 is f = 0.5: about -0.0625, 0.5625, 0.5625, -0.0625.
void fill_row(float* w, int r) { vuri_cubic_weights(static_cast<float>(r) * 0.00390625f, w); }

}  // namespace

int zuv_make_sampfilt_tab() {
    if (zuv_sampfilt_tab) return 1;
    auto* tab = static_cast<float*>(host::getbytes(table_bytes));
    if (!tab) return 0;
    for (int r = 0; r < rows; ++r) fill_row(tab + 4 * r, r);
    // Set only when filled, since readers take non-null as ready.
    zuv_sampfilt_tab = tab;
    return 1;
}
