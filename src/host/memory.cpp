// Memory with the 16-bit signed byte counts objects pass.
#include <atomic>
#include <cstdlib>

#include "host/internal.h"

namespace host {

namespace {
constexpr long largest_count = 32767;
}  // namespace

void* getbytes(long count) {
    // Tested while still signed: a negative count cast to size_t would ask for a huge block.
    if (count < 1 || count > largest_count || here().failing_getbytes.load(std::memory_order_relaxed)) return nullptr;
    void* p = std::malloc(static_cast<std::size_t>(count));
    if (p) here().bytes_in_use.fetch_add(count, std::memory_order_relaxed);
    return p;
}

// The block doesn't record its size, so count must repeat what getbytes was given, in the same
// world, or bytes_in_use drifts.
void freebytes(void* p, long count) {
    if (!p) return;
    std::free(p);
    here().bytes_in_use.fetch_sub(count, std::memory_order_relaxed);
}

long bytes_in_use() { return here().bytes_in_use.load(std::memory_order_relaxed); }

// Holds for this world until called with false.
void fail_getbytes(bool fail) { here().failing_getbytes.store(fail, std::memory_order_relaxed); }

}  // namespace host
