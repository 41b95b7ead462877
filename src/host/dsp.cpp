// The DSP chain: signal vectors per object, perform routines run once per tick.
#include <algorithm>
#include <cstdarg>

#include "host/internal.h"

namespace host {

namespace {

// words[0] is the routine itself, so the routine's w[1] is its first argument.
struct chain_entry {
    t_object* owner;
    t_perfroutine routine;
    std::vector<t_int> words;
};

struct dsp_world {
    std::atomic<std::int32_t> vector_size{64};
    std::atomic<float> sample_rate{44100.0f};
    std::atomic<bool> running{false};
    std::vector<chain_entry> chain;  // under tick_mutex while running

    // While dsp_start calls the dsp methods (control thread only).
    std::vector<chain_entry>* building = nullptr;
    t_object* building_for = nullptr;
    std::atomic<t_object*> performing{nullptr};  // whose routine dsp_tick runs now
};

dsp_world& dw() {
    static dsp_world w;
    return w;
}

int signal_outlet_count(const object_state& st) {
    return static_cast<int>(std::count_if(st.outlets.begin(), st.outlets.end(),
                                          [](const auto& o) { return o->is_signal; }));
}

void release_signals(object_state& st) {
    st.samples = {};
    st.signals = {};
    st.signal_n = 0;
}

// Allocates the object's signals and calls its dsp method.
void start_object(t_object* obj) {
    dsp_world& w = dw();
    object_state& st = *obj->o_state;
    const std::int32_t vs = st.vs_override > 0 ? st.vs_override : w.vector_size.load();
    const float sr = st.sr_override > 0 ? st.sr_override : w.sample_rate.load();
    const std::int32_t n = std::max<std::int32_t>(vs, 0);
    const std::size_t count = static_cast<std::size_t>(st.nsig_in + signal_outlet_count(st));

    st.samples.assign(count * static_cast<std::size_t>(n), 0.0f);
    st.signals.resize(count);
    st.signal_n = n;
    std::vector<t_signal*> pointers(count);
    for (std::size_t i = 0; i < count; ++i) {
        st.signals[i] = t_signal{n, st.samples.data() + i * static_cast<std::size_t>(n), sr};
        pointers[i] = &st.signals[i];
    }
    std::vector<short> connections(static_cast<std::size_t>(st.nsig_in), 0);
    for (std::size_t i = 0; i < connections.size() && i < st.connected.size(); ++i)
        connections[i] = st.connected[i] ? 1 : 0;

    w.building_for = obj;
    getfn(obj, gensym("dsp")).call<void>(obj, pointers.data(), connections.data());
    w.building_for = nullptr;
}

}  // namespace

std::mutex& tick_mutex() {
    static std::mutex m;
    return m;
}

void dsp_add(t_perfroutine f, int n, ...) {
    std::vector<t_int> words(static_cast<std::size_t>(std::max(n, 0)));
    va_list ap;
    va_start(ap, n);
    for (t_int& word : words) word = va_arg(ap, t_int);
    va_end(ap);
    dsp_addv(f, n, words.data());
}

dsp_collector*& embedded_collector() {
    static dsp_collector* c = nullptr;
    return c;
}

void dsp_addv(t_perfroutine f, int n, const t_int* words) {
    if (dsp_collector* c = embedded_collector()) {
        if (f && n >= 0 && (n == 0 || words)) c->add(c->target, f, words, n);
        return;
    }
    dsp_world& w = dw();
    if (!w.building || !f || n < 0 || (n > 0 && !words)) return;
    chain_entry e{w.building_for, f, {}};
    e.words.reserve(static_cast<std::size_t>(n) + 1);
    e.words.push_back(reinterpret_cast<t_int>(f));
    e.words.insert(e.words.end(), words, words + n);
    w.building->push_back(std::move(e));
}

std::int32_t sys_getblksize() { return dw().vector_size.load(std::memory_order_relaxed); }

float sys_getsr() { return dw().sample_rate.load(std::memory_order_relaxed); }

void set_audio(std::int32_t vector_size, float sample_rate) {
    dw().vector_size.store(vector_size);
    dw().sample_rate.store(sample_rate);
}

void set_object_audio(t_object* obj, std::int32_t vector_size, float sample_rate) {
    if (!obj || !obj->o_state) return;
    obj->o_state->vs_override = vector_size;
    obj->o_state->sr_override = sample_rate;
}

void connect_signal(t_object* obj, int inlet, bool connected) {
    if (!obj || !obj->o_state || inlet < 0) return;
    std::vector<bool>& c = obj->o_state->connected;
    if (static_cast<std::size_t>(inlet) >= c.size()) c.resize(static_cast<std::size_t>(inlet) + 1, false);
    c[static_cast<std::size_t>(inlet)] = connected;
}

void dsp_start() {
    dsp_world& w = dw();
    if (w.running) dsp_stop();
    std::vector<chain_entry> chain;
    w.building = &chain;
    // A copy: a dsp method must not change the list under our feet.
    const std::vector<t_object*> objects = live_instances();
    for (t_object* obj : objects)
        if (obj->o_class->is_signal && obj->o_state) start_object(obj);
    w.building = nullptr;

    std::lock_guard lock(tick_mutex());
    w.chain = std::move(chain);
    w.running = true;
}

void dsp_stop() {
    dsp_world& w = dw();
    std::vector<chain_entry> old;
    {
        std::lock_guard lock(tick_mutex());
        old.swap(w.chain);
        w.running = false;
    }
    for (t_object* obj : live_instances())
        if (obj->o_state) release_signals(*obj->o_state);
}

bool dsp_running() { return dw().running.load(); }

void dsp_tick() {
    dsp_world& w = dw();
    std::lock_guard lock(tick_mutex());
    for (chain_entry& e : w.chain) {
        w.performing.store(e.owner, std::memory_order_relaxed);
        e.routine(e.words.data());
    }
    w.performing.store(nullptr, std::memory_order_relaxed);
}

t_object* performing_object() { return dw().performing.load(std::memory_order_relaxed); }

void dsp_forget(t_object* obj) {
    dsp_world& w = dw();
    if (w.building) std::erase_if(*w.building, [obj](const chain_entry& e) { return e.owner == obj; });
    std::lock_guard lock(tick_mutex());
    std::erase_if(w.chain, [obj](const chain_entry& e) { return e.owner == obj; });
}

std::span<float> signal_in(t_object* obj, int inlet) {
    if (!obj || !obj->o_state || !dw().running) return {};
    object_state& st = *obj->o_state;
    if (inlet < 0 || inlet >= st.nsig_in || static_cast<std::size_t>(inlet) >= st.signals.size()) return {};
    return {st.signals[static_cast<std::size_t>(inlet)].s_vec, static_cast<std::size_t>(st.signal_n)};
}

std::span<const float> signal_out(t_object* obj, int outlet) {
    if (!obj || !obj->o_state || !dw().running || outlet < 0) return {};
    object_state& st = *obj->o_state;
    const std::size_t i = static_cast<std::size_t>(st.nsig_in) + static_cast<std::size_t>(outlet);
    if (i >= st.signals.size()) return {};
    return {st.signals[i].s_vec, static_cast<std::size_t>(st.signal_n)};
}

}  // namespace host
