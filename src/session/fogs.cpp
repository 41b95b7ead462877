/*
 * Finds fog starts by reading an instance's pool from outside: after a message by the growth in
 * used fogs, after a vector by the records that changed from free to used. Each after_ call relies
 * on its before_ call.
 */
#include "session/fogs.h"

#include "object/vuri.h"

namespace session {

namespace {

const t_fog_list& pool(const host::t_object* obj) { return reinterpret_cast<const t_vuri*>(obj)->ctl.list; }

// A record's place in the array, so one bit means the same record before and after a tick.
std::size_t index_of(const t_fog_list& list, const t_fog* fog) { return static_cast<std::size_t>(fog - list.fog.data()); }

}  // namespace

int fog_counter::used() const {
    const t_fog_list& list = pool(instance_);
    return list.max - list.nfree;
}

void fog_counter::after_message() {
    const int now = used();
    if (now > used_before_) started_ += now - used_before_;
}

void fog_counter::before_tick() {
    const t_fog_list& list = pool(instance_);
    free_before_.reset();
    for (const t_fog* f = list.free; f; f = f->next) free_before_.set(index_of(list, f));
}

void fog_counter::after_tick() {
    const t_fog_list& list = pool(instance_);
    for (const t_fog* f = list.used; f; f = f->next)
        if (free_before_.test(index_of(list, f))) ++started_;
}

}  // namespace session
