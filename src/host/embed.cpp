// Embedding: one object's chain run by another host, and buffers that mirror its tables.
#include <algorithm>
#include <cstring>

#include "host/internal.h"

namespace host {

// Gathers one object's perform routines into a private list and replays them, and copies strided
// samples into buffers. build() installs a collector, the object's dsp method hands its routines
// to it, and this function stores each with its own argument words for run(). A build() that
// returns false leaves the list empty, so run() then does nothing.
void dsp_chain::add(void* self, t_perfroutine f, const t_int* words, int n) {
    entry e{f, {}};
    e.words.reserve(static_cast<std::size_t>(n) + 1);
    // Word 0 is the routine itself, so its arguments start at w[1].
    e.words.push_back(reinterpret_cast<t_int>(f));
    e.words.insert(e.words.end(), words, words + n);
    static_cast<dsp_chain*>(self)->entries_.push_back(std::move(e));
}

bool dsp_chain::build(t_object* obj, std::span<t_signal* const> signals, std::span<const short> connections) {
    entries_.clear();
    if (!obj || !obj->o_class || !obj->o_state || !obj->o_class->is_signal) return false;
    const std::size_t nin = static_cast<std::size_t>(signal_inlets(obj));
    const std::size_t nout = static_cast<std::size_t>(signal_outlets(obj));
    if (signals.size() != nin + nout || connections.size() != nin) return false;
    if (std::find(signals.begin(), signals.end(), nullptr) != signals.end()) return false;
    const t_method dsp = getfn(obj, gensym("dsp"));
    if (!dsp) return false;

    // The dsp method takes mutable arrays; it gets copies.
    std::vector<t_signal*> sp(signals.begin(), signals.end());
    std::vector<short> counts(connections.begin(), connections.end());
    dsp_collector collector{&dsp_chain::add, this};
    dsp_collector*& current = embedded_collector();
    // Kept so that a build() nested inside this dsp method gives the outer collector back.
    dsp_collector* outer = current;
    current = &collector;
    dsp.call<void>(obj, sp.data(), counts.data());
    current = outer;
    return true;
}

void dsp_chain::run() {
    for (entry& e : entries_) e.routine(e.words.data());
}

int signal_inlets(const t_object* obj) {
    return obj && obj->o_state && obj->o_state->has_signal_header ? obj->o_state->nsig_in : 0;
}

int signal_outlets(const t_object* obj) {
    if (!obj || !obj->o_state) return 0;
    const auto& outs = obj->o_state->outlets;
    return static_cast<int>(std::count_if(outs.begin(), outs.end(), [](const auto& o) { return o->is_signal; }));
}

void buffer_write(t_buffer* b, std::int32_t first, const void* source, std::size_t stride, std::int32_t count) {
    if (!b || !source || stride < sizeof(float) || first < 0 || count <= 0) return;
    std::lock_guard lock(tick_mutex());
    // Tested under the lock, because buffer changes take it too and may replace the samples.
    if (!b->b_samples || first >= b->b_size) return;
    // With b_size 10, first 8 and count 5, n is 2: the excess is dropped.
    const std::int32_t n = std::min(count, b->b_size - first);
    const auto* in = static_cast<const unsigned char*>(source);
    float* out = b->b_samples + first;
    // Copied bytewise, since a stride may leave source values unaligned for float.
    for (std::int32_t i = 0; i < n; ++i) std::memcpy(out + i, in + static_cast<std::size_t>(i) * stride, sizeof(float));
}

}  // namespace host
