// Argument reading, range checks and the once-a-second pool reports.
#include <cstdint>

#include "control/control.h"
#include "record/names.h"

t_vuri_reports& vuri_reports() { return host::world_local<t_vuri_reports>(); }

namespace {

// The clock may wrap: the difference is taken modulo 2^32, then read signed.
std::int32_t ms_since(std::int32_t then) {
    const auto now = static_cast<std::uint32_t>(host::gettime());
    return static_cast<std::int32_t>(now - static_cast<std::uint32_t>(then));
}

// Counts one failure; prints the count at most once a second.
void throttled_report(std::atomic<std::int32_t>& count, std::atomic<std::int32_t>& lasttime,
                      const char* format) {
    count.fetch_add(1, std::memory_order_relaxed);
    if (ms_since(lasttime.load(std::memory_order_relaxed)) <= 1000) return;
    if (vuri_reports().error_silent.load(std::memory_order_relaxed) == 0) {
        host::error(format, s_vuri_name, count.load(std::memory_order_relaxed));
    }
    count.store(0, std::memory_order_relaxed);
    lasttime.store(host::gettime(), std::memory_order_relaxed);
}

}  // namespace

float vuri_get_value(const host::t_atom* a) {
    switch (a->a_type) {
    case host::A_FLOAT:
        return a->a_w.w_float;
    case host::A_LONG:
        return static_cast<float>(a->a_w.w_long);
    default:
        host::error("%s: expected number argument", s_vuri_name);
        return 0.0f;
    }
}

double vuri_range_check(const char* name, double value, double min, double max, double replacement) {
    if (min <= value && value <= max) return value;
    host::error("%s: parameter '%s' (%.2e) out of range [%.2e .. %.2e] - set to %.2e", s_vuri_name, name,
                value, min, max, replacement);
    return replacement;
}

// The counts are the world's: in the chain's order, so that which instance
// prints, and what, does not depend on the threads that render them.
void vuri_error() {
    host::in_chain_order([] {
        t_vuri_reports& r = vuri_reports();
        throttled_report(r.error_count, r.error_lasttime, "%s: out of fogs (%d)");
    });
}

void vuri_limitwarning() {
    host::in_chain_order([] {
        t_vuri_reports& r = vuri_reports();
        throttled_report(r.limitwarning_count, r.limitwarningr_lasttime, "%s: fogs upper limit reached (%d)");
    });
}

void vuri_silent(t_vuri* x, std::int32_t n) {
    if (host::proxy_getinlet(&x->header.z_ob) != 0) return;
    vuri_reports().error_silent.store(n, std::memory_order_relaxed);
}
