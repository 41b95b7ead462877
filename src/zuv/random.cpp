// The linear-congruential generator and the pool of registered states.
#include <cstdint>

#include "host/object.h"
#include "zuv/zuv.h"

// Steps random states owned by callers and keeps pointers to the registered ones, so that one call
// can reseed them together. The pool is a linked list of fixed-size chunks in which a null slot is
// free, and count is its capacity, not the number registered. A state has to be deregistered
// before its memory goes, because zuv_rnd_seed_all writes through the stored pointers.
t_zuv_rnd_pool zuv_the_rnd_pool = {0, nullptr};

namespace {

// The ANSI C example constants, wrapping modulo 2^32; the result keeps all 31 bits.
std::int32_t rnd_step(std::int32_t state) {
    // Unsigned because the product soon passes 31 bits, and signed overflow is undefined.
    const std::uint32_t next = static_cast<std::uint32_t>(state) * 1103515245u + 12345u;
    return static_cast<std::int32_t>(next & 0x7fffffffu);
}

t_zuv_rnd_chunk* new_chunk() {
    auto* chunk = static_cast<t_zuv_rnd_chunk*>(host::getbytes(sizeof(t_zuv_rnd_chunk)));
    if (!chunk) return nullptr;
    chunk->next = nullptr;
    for (auto& slot : chunk->slots) slot = nullptr;
    return chunk;
}

// Appends one chunk of empty slots; null without memory.
t_zuv_rnd_chunk* grow(t_zuv_rnd_pool& pool) {
    t_zuv_rnd_chunk* chunk = new_chunk();
    if (!chunk) return nullptr;
    t_zuv_rnd_chunk** tail = &pool.chunks;
    while (*tail) tail = &(*tail)->next;
    *tail = chunk;
    pool.count += zuv_rnd_chunk_slots;
    return chunk;
}

// The highest slot holding value (null finds the highest free one).
std::int32_t** last_slot_holding(t_zuv_rnd_pool& pool, const std::int32_t* value) {
    std::int32_t** found = nullptr;
    for (t_zuv_rnd_chunk* c = pool.chunks; c; c = c->next) {
        for (auto& slot : c->slots) {
            if (slot == value) found = &slot;
        }
    }
    return found;
}

}  // namespace

void zuv_rnd_seed(std::int32_t* state, std::int32_t value) { *state = value; }

std::int32_t zuv_rnd_next(std::int32_t* state) {
    *state = rnd_step(*state);
    return *state;
}

void zuv_rnd_init_pool() {
    // Frees the old chunks first so that a repeated call leaks nothing; it also forgets every
    // registration.
    zuv_rnd_free_pool();
    grow(zuv_the_rnd_pool);
}

void zuv_rnd_free_pool() {
    t_zuv_rnd_chunk* c = zuv_the_rnd_pool.chunks;
    while (c) {
        t_zuv_rnd_chunk* next = c->next;
        host::freebytes(c, sizeof(t_zuv_rnd_chunk));
        c = next;
    }
    zuv_the_rnd_pool = {0, nullptr};
}

void zuv_rnd_register_state(std::int32_t* state) {
    t_zuv_rnd_pool& pool = zuv_the_rnd_pool;
    if (std::int32_t** slot = last_slot_holding(pool, nullptr)) {
        *slot = state;
        return;
    }
    // Reached when no slot is free. Without memory the state stays unregistered and
    // zuv_rnd_seed_all passes it by.
    if (t_zuv_rnd_chunk* chunk = grow(pool)) chunk->slots[0] = state;
}

void zuv_rnd_deregister_state(std::int32_t* state) {
    if (!state) return;
    // Clears one slot per call, so a state registered twice needs two calls.
    if (std::int32_t** slot = last_slot_holding(zuv_the_rnd_pool, state)) *slot = nullptr;
}

void zuv_rnd_seed_all(std::int32_t seed, std::int32_t stride) {
    std::int32_t current = seed;
    for (t_zuv_rnd_chunk* c = zuv_the_rnd_pool.chunks; c; c = c->next) {
        for (std::int32_t* state : c->slots) {
            if (!state) continue;
            *state = current;
            // Free slots use up no steps. With seed 1 and stride 1 the first state gets 1 and the
            // next 1103527590; a stride of 0 gives them all the seed.
            for (std::int32_t i = 0; i < stride; ++i) current = rnd_step(current);
        }
    }
}

std::int32_t* zuv_rnd_slot(std::int32_t index) {
    if (index < 0 || index >= zuv_the_rnd_pool.count) return nullptr;
    t_zuv_rnd_chunk* c = zuv_the_rnd_pool.chunks;
    for (std::int32_t i = index / zuv_rnd_chunk_slots; i > 0 && c; --i) c = c->next;
    return c ? c->slots[index % zuv_rnd_chunk_slots] : nullptr;
}
