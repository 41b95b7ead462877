// Host time: whatever the driver last set in this world.
#include <atomic>

#include "host/internal.h"

namespace host {

std::int32_t gettime() { return here().now_ms.load(std::memory_order_relaxed); }

void set_time(std::int32_t ms) { here().now_ms.store(ms, std::memory_order_relaxed); }

}  // namespace host
