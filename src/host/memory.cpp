// Memory with the 16-bit signed byte counts objects pass.
#include <atomic>
#include <cstdlib>

#include "host/internal.h"

namespace host {

namespace {
// Wraps malloc and free with a size limit, a switch that forces failure and a running byte total,
// which balances only if freebytes gets the same count as getbytes did.
constexpr long largest_count = 32767;
std::atomic<long> in_use{0};
std::atomic<bool> failing{false};
}  // namespace

void* getbytes(long count) {
    if (count < 1 || count > largest_count || failing.load(std::memory_order_relaxed)) return nullptr;
    void* p = std::malloc(static_cast<std::size_t>(count));
    if (p) in_use.fetch_add(count, std::memory_order_relaxed);
    return p;
}

void freebytes(void* p, long count) {
    // Null leaves the total alone, as a failed getbytes added nothing.
    if (!p) return;
    std::free(p);
    in_use.fetch_sub(count, std::memory_order_relaxed);
}

long bytes_in_use() { return in_use.load(std::memory_order_relaxed); }

void fail_getbytes(bool fail) { failing.store(fail, std::memory_order_relaxed); }

}  // namespace host
