// Host time: whatever the driver last set.
#include <atomic>

#include "host/internal.h"

namespace host {

namespace {
std::atomic<std::int32_t> now_ms{0};
}

std::int32_t gettime() { return now_ms.load(std::memory_order_relaxed); }

void set_time(std::int32_t ms) { now_ms.store(ms, std::memory_order_relaxed); }

}  // namespace host
