#include <cmath>

#include "pd/arrays.h"
#include "pd/console.h"

namespace edor_pd {

namespace {

// A Pd object of its own, only to own the clock.
struct t_keeper {
    t_pd k_pd;
    t_clock* k_clock;
};

t_keeper* keeper = nullptr;

void keeper_tick(t_keeper*) {
    console_flush();
    arrays_sync();
}

}  // namespace

namespace {

// Pd's logical time in samples since it started (exact: Pd counts time in
// units that divide a sample at the usual rates).
double logical_frames() { return std::round(clock_gettimesincewithunits(0, 1, 1)); }

void set_time_at(double frame) {
    const double ms = std::trunc(frame * 1000.0 / sys_getsr());
    host::set_time(static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(ms))));
}

}  // namespace

void set_message_time() {
    const double vs = sys_getblksize();
    set_time_at(std::floor(logical_frames() / vs) * vs);
}

void set_perform_time() { set_time_at(logical_frames() - sys_getblksize()); }

void later() {
    if (keeper) clock_delay(keeper->k_clock, 0);
}

void later_setup() {
    if (keeper) return;
    t_class* cls = class_new(gensym("dir.edor~ keeper"), nullptr, nullptr, sizeof(t_keeper), CLASS_PD, A_NULL);
    keeper = reinterpret_cast<t_keeper*>(pd_new(cls));
    keeper->k_clock = clock_new(keeper, reinterpret_cast<t_method>(keeper_tick));
}

}  // namespace edor_pd
