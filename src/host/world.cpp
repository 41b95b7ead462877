// Worlds: the current one of each thread, what names are bound to in it, a
// module's state in it, and emptying one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/internal.h"

namespace host {

thread_local world_state* current_world = nullptr;

world_state& here() {
    if (world_state* w = current_world) return *w;
    // Never destroyed: a worker or an object may still print at exit.
    static world_state* const first = std::make_unique<world_state>().release();
    return *first;
}

world_state::world_state() = default;

world_state::~world_state() {
    // Newest first: a module's state made later may use one made before.
    for (int i = local_count.load() - 1; i >= 0; --i) {
        local_entry& e = locals[static_cast<std::size_t>(i)];
        const detail::local_kind* kind = e.kind.load();
        kind->destroy(e.data);
        std::free(e.data);
    }
}

void empty_world() {
    dsp_stop();
    // Newest first, so an object is freed before the ones made before it.
    while (!live_instances().empty()) freeobject(live_instances().back());
    buffers_clear();
}

void reset_world() {
    empty_world();
    set_audio(64, 44100.0f);
    set_dsp_threads(1);
    set_dsp_batch(1);
    set_time(0);
    fail_getbytes(false);
}

world::world() : state_(std::make_unique<world_state>()) {}

world::~world() {
    world_scope scope(*this);
    empty_world();
    // The workers go before the module state their routines may use.
    state_->dsp.pool.reset();
    // The module state is destroyed with the record, still in this world (it
    // may free memory of the world's count).
    state_.reset();
}

world_scope::world_scope(world& w) : previous_(current_world) { current_world = w.state_.get(); }

world_scope::~world_scope() { current_world = previous_; }

namespace {

std::size_t first_slot(const t_symbol* s) {
    return (reinterpret_cast<std::uintptr_t>(s) >> 4) * 0x9e3779b97f4a7c15u % bindings::slots;
}

// The entry of a name, or null.
bindings::entry* entry_of(bindings& b, const t_symbol* s) {
    for (std::size_t i = first_slot(s), k = 0; k < bindings::slots; ++k, i = (i + 1) % bindings::slots) {
        const t_symbol* name = b.table[i].name.load(std::memory_order_acquire);
        if (name == s) return &b.table[i];
        if (!name) return nullptr;
    }
    return nullptr;
}

}  // namespace

t_object* symbol_thing(const t_symbol* s) {
    if (!s) return nullptr;
    const bindings::entry* e = entry_of(here().things, s);
    return e ? e->thing.load(std::memory_order_acquire) : nullptr;
}

bindings::entry* binding_of(const t_symbol* s) {
    bindings& b = here().things;
    if (bindings::entry* e = entry_of(b, s)) return e;
    std::lock_guard lock(b.mutex);
    if (bindings::entry* e = entry_of(b, s)) return e;  // made meanwhile
    if (b.used >= bindings::room) return nullptr;
    std::size_t i = first_slot(s);
    while (b.table[i].name.load(std::memory_order_relaxed)) i = (i + 1) % bindings::slots;
    b.table[i].name.store(s, std::memory_order_release);
    ++b.used;
    return &b.table[i];
}

bool bind_symbol(const t_symbol* s, t_object* obj) {
    if (!s) return false;
    if (!obj) {
        if (bindings::entry* e = entry_of(here().things, s)) e->thing.store(nullptr, std::memory_order_release);
        return true;
    }
    bindings::entry* e = binding_of(s);
    if (e) e->thing.store(obj, std::memory_order_release);
    return e != nullptr;
}

namespace detail {

void* world_local(const local_kind& kind) {
    world_state& w = here();
    const int n = w.local_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (w.locals[static_cast<std::size_t>(i)].kind.load(std::memory_order_relaxed) == &kind)
            return w.locals[static_cast<std::size_t>(i)].data;
    std::lock_guard lock(w.locals_mutex);
    const int now = w.local_count.load(std::memory_order_relaxed);
    for (int i = n; i < now; ++i)
        if (w.locals[static_cast<std::size_t>(i)].kind.load(std::memory_order_relaxed) == &kind)
            return w.locals[static_cast<std::size_t>(i)].data;
    if (now == world_state::max_locals) {
        std::fputs("host: too many kinds of world_local state\n", stderr);
        std::abort();
    }
    const std::size_t alignment = std::max(kind.alignment, alignof(std::max_align_t));
    const std::size_t bytes = (std::max<std::size_t>(kind.size, 1) + alignment - 1) / alignment * alignment;
    void* data = std::aligned_alloc(alignment, bytes);
    if (!data) {
        std::fputs("host: no memory for a world_local state\n", stderr);
        std::abort();
    }
    kind.construct(data);
    local_entry& e = w.locals[static_cast<std::size_t>(now)];
    e.data = data;
    e.kind.store(&kind, std::memory_order_relaxed);
    w.local_count.store(now + 1, std::memory_order_release);
    return data;
}

}  // namespace detail

}  // namespace host
