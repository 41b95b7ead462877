// buffer~: named sample buffers whose records outlive their samples.
#include <algorithm>
#include <limits>
#include <cstdlib>
#include <memory>

#include "host/internal.h"

namespace host {

namespace {

void buffer_dblclick(t_buffer* b) { ++b->b_dblclicks; }

t_class* buffer_class() {
    static t_class* cls = [] {
        static t_class c;
        c.name = gensym("buffer~");
        c.size = sizeof(t_buffer);
        addmess(&c, "dblclick", buffer_dblclick, args::host_only);
        return &c;
    }();
    return cls;
}

using samples_ptr = sample_memory;

// `count` zero samples, or null when there is no memory. No exception: a
// build without them fails the same way.
samples_ptr zeros(std::int64_t count) {
    return samples_ptr(static_cast<float*>(std::calloc(static_cast<std::size_t>(std::max<std::int64_t>(count, 1)), sizeof(float))));
}

using slot = buffer_slot;

// This world's. Another thread may reserve one while the DSP runs: they are
// looked at and added to under the tick mutex.
std::deque<slot>& slots() { return here().buffer_slots; }

slot* slot_of(const t_buffer* b) {
    for (slot& s : slots())
        if (&s.record == b) return &s;
    return nullptr;
}

// frames x nchans as a float count, or -1 when the counts are invalid.
std::int64_t float_count(std::int32_t nchans, std::int32_t frames) {
    if (nchans < 0 || frames < 0) return -1;
    const std::int64_t n = std::int64_t{nchans} * frames;
    return n > std::numeric_limits<std::int32_t>::max() ? -1 : n;
}

// Called with the tick mutex held.
void empty_slot(slot& s) {
    s.samples.reset();
    s.record.b_samples = nullptr;
    s.record.b_nchans = 0;
    s.record.b_size = 0;
    if (s.bound && s.record.b_name && symbol_thing(s.record.b_name) == &s.record.b_obj)
        bind_symbol(s.record.b_name, nullptr);
    s.bound = false;
}

// A record for the name: an unbound one of that name if any, else a new one.
slot& free_slot(t_symbol* name) {
    for (slot& s : slots())
        if (!s.bound && s.record.b_name == name) return s;
    slot& s = slots().emplace_back();
    s.record.b_obj.o_class = buffer_class();
    s.record.b_obj.o_state = &s.state;
    s.record.b_name = name;
    return s;
}

// Puts `samples` into the record of `name`, handing back in `samples` the
// memory the record held. Replacing keeps the record, so objects bound to the
// name hear the new sound; a name made again after deletion gets its old
// record back.
t_buffer* install(std::string_view name, std::int32_t nchans, std::int64_t size, float sample_rate,
                  samples_ptr& samples) {
    t_symbol* sym = gensym(name);
    // Made before the tick mutex: it may wait for the bindings' mutex.
    bindings::entry* binding = binding_of(sym);
    if (!binding) return nullptr;
    std::lock_guard lock(tick_mutex());
    t_object* old = binding->thing.load(std::memory_order_relaxed);
    slot* previous = old && old->o_class == buffer_class() ? slot_of(reinterpret_cast<t_buffer*>(old)) : nullptr;
    slot& s = previous ? *previous : free_slot(sym);
    s.samples.swap(samples);
    s.record.b_nchans = nchans;
    s.record.b_size = static_cast<std::int32_t>(size);
    s.record.b_samples = size > 0 ? s.samples.get() : nullptr;
    s.record.b_sr = sample_rate;
    s.bound = true;
    binding->thing.store(&s.record.b_obj, std::memory_order_release);
    return &s.record;
}

}  // namespace

t_buffer* buffer_new(std::string_view name, std::int32_t nchans, std::int32_t frames, float sample_rate) {
    const std::int64_t size = float_count(nchans, frames);
    if (size < 0) return nullptr;
    samples_ptr samples = zeros(size);
    if (!samples) return nullptr;
    // The memory it replaces is freed here, outside the tick mutex.
    return install(name, nchans, size, sample_rate, samples);
}

t_buffer* buffer_find(std::string_view name) {
    t_object* thing = symbol_thing(gensym(name));
    if (!thing || thing->o_class != buffer_class()) return nullptr;
    return reinterpret_cast<t_buffer*>(thing);
}

void buffer_fill(t_buffer* b, std::span<const float> interleaved) {
    std::lock_guard lock(tick_mutex());
    if (!b || !slot_of(b)) return;
    const std::size_t n = std::min(interleaved.size(), static_cast<std::size_t>(std::max(b->b_size, 0)));
    std::copy_n(interleaved.begin(), n, b->b_samples);
}

void buffer_resize(t_buffer* b, std::int32_t nchans, std::int32_t frames) {
    std::unique_lock lock(tick_mutex());
    slot* s = b ? slot_of(b) : nullptr;
    const std::int64_t size = float_count(nchans, frames);
    if (!s || size < 0) return;
    samples_ptr samples = zeros(size);
    if (!samples) return;
    const std::int32_t old_nchans = b->b_nchans;
    const std::int32_t old_frames = old_nchans > 0 ? b->b_size / old_nchans : 0;
    const std::int32_t keep_frames = std::min(frames, old_frames);
    const std::int32_t keep_chans = std::min(nchans, old_nchans);
    for (std::int32_t f = 0; f < keep_frames; ++f)
        for (std::int32_t c = 0; c < keep_chans; ++c)
            samples[static_cast<std::size_t>(f) * nchans + c] = s->samples[static_cast<std::size_t>(f) * old_nchans + c];

    samples_ptr old;
    old.swap(s->samples);
    s->samples = std::move(samples);
    b->b_nchans = nchans;
    b->b_size = static_cast<std::int32_t>(size);
    b->b_samples = size > 0 ? s->samples.get() : nullptr;
    lock.unlock();  // the old memory is freed outside it
}

void buffer_delete(std::string_view name) {
    t_buffer* b = buffer_find(name);
    std::lock_guard lock(tick_mutex());
    slot* s = b ? slot_of(b) : nullptr;
    if (!s) return;
    empty_slot(*s);
}

sample_memory sample_memory_new(std::int64_t count) { return zeros(count); }

void buffer_reserve(std::string_view name) {
    t_symbol* sym = gensym(name);
    if (!binding_of(sym)) return;
    std::lock_guard lock(tick_mutex());
    const t_object* thing = symbol_thing(sym);
    if (thing && thing->o_class == buffer_class()) return;
    free_slot(sym);
}

t_buffer* buffer_adopt(std::string_view name, std::int32_t nchans, std::int32_t frames, float sample_rate,
                       sample_memory& samples) {
    const std::int64_t size = float_count(nchans, frames);
    if (size < 0 || !samples) return nullptr;
    return install(name, nchans, size, sample_rate, samples);
}

sample_memory buffer_release(std::string_view name) {
    t_buffer* b = buffer_find(name);
    std::lock_guard lock(tick_mutex());
    slot* s = b ? slot_of(b) : nullptr;
    if (!s) return nullptr;
    sample_memory samples = std::move(s->samples);
    empty_slot(*s);
    return samples;
}

void buffers_clear() {
    std::lock_guard lock(tick_mutex());
    for (slot& s : slots())
        if (s.bound) empty_slot(s);
}

}  // namespace host
