// The DSP chain: signal vectors per object, perform routines run once per
// tick, or several vectors of them per batch.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "host/internal.h"

namespace host {

namespace {

dsp_state& dw() { return here().dsp; }

// Added to nsig_in, this gives the number of signals an object has; plain outlets get none.
int signal_outlet_count(const object_state& st) {
    return static_cast<int>(std::count_if(st.outlets.begin(), st.outlets.end(),
                                          [](const auto& o) { return o->is_signal; }));
}

void release_signals(object_state& st) {
    st.samples = {};
    st.signals = {};
    st.signal_n = 0;
    st.batch_samples = {};
    st.batch_inlets = {};
}

// Allocates the object's signals and calls its dsp method.
void start_object(t_object* obj) {
    dsp_state& w = dw();
    object_state& st = *obj->o_state;
    // An override of 0 or less means the world's setting. A negative world setting gives vectors
    // of length 0.
    const std::int32_t vs = st.vs_override > 0 ? st.vs_override : w.vector_size.load();
    const float sr = st.sr_override > 0 ? st.sr_override : w.sample_rate.load();
    const std::int32_t n = std::max<std::int32_t>(vs, 0);
    const std::size_t count = static_cast<std::size_t>(st.nsig_in + signal_outlet_count(st));

    // One block for all the signals, inlets first, then signal outlets. Two inlets and one outlet
    // at 64 samples take 192 floats, and the outlet starts at float 128.
    st.samples.assign(count * static_cast<std::size_t>(n), 0.0f);
    st.signals.resize(count);
    st.signal_n = n;
    std::vector<t_signal*> pointers(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Routines may keep s_vec or the t_signal itself, so samples and signals must not be
        // resized while they are in a chain. The pointers array lives just for the dsp call.
        st.signals[i] = t_signal{n, st.samples.data() + i * static_cast<std::size_t>(n), sr};
        pointers[i] = &st.signals[i];
    }
    std::vector<short> connections(static_cast<std::size_t>(st.nsig_in), 0);
    // connected can be longer or shorter than the inlets, since connect_signal grows it to
    // whatever inlet it is given; an inlet without an entry counts as unconnected.
    for (std::size_t i = 0; i < connections.size() && i < st.connected.size(); ++i)
        connections[i] = st.connected[i] ? 1 : 0;
    const std::size_t batch = static_cast<std::size_t>(w.batch.load());
    // Room for a whole batch of each signal: three signals, a batch of 4 and 64 samples make 768
    // floats. w.batch must therefore be set before the object is started.
    st.batch_samples.assign(count * batch * static_cast<std::size_t>(n), 0.0f);
    st.batch_inlets.clear();
    for (std::size_t i = 0; i < connections.size(); ++i)
        if (connections[i]) st.batch_inlets.push_back(static_cast<std::int32_t>(i));

    // dsp_addv stamps the routines it receives with this owner, which is how they are later
    // grouped into tasks and found for removal.
    w.building_for = obj;
    getfn(obj, gensym("dsp")).call<void>(obj, pointers.data(), connections.data());
    w.building_for = nullptr;
}

// The chain cut into runs of one object's routines (under tick_mutex).
void make_tasks(dsp_state& w) {
    w.tasks.clear();
    // One thread vector by vector (an audio thread's chain) runs no tasks:
    // a chain changed there allocates nothing for them.
    if (!w.pool && w.batch.load() < 2) return;
    // Neighbouring entries with the same owner form one task: owners A, A, B give the ranges 0 to
    // 2 and 2 to 3, ends excluded. Tasks hold indices, so they must be made again after each
    // change to the chain.
    for (std::size_t i = 0; i < w.chain.size();) {
        std::size_t end = i + 1;
        while (end < w.chain.size() && w.chain[end].owner == w.chain[i].owner) ++end;
        // Stores are reused by position and added when there are more tasks than before. Each sits
        // behind a unique_ptr, so the pointers in earlier tasks survive the list growing.
        if (w.stores.size() <= w.tasks.size()) w.stores.push_back(std::make_unique<held_store>());
        w.tasks.push_back({i, end, w.chain[i].owner, w.stores[w.tasks.size()].get()});
        i = end;
    }
}

// The world's state comes in as context, not from dw(). The hold_in sends what this thread prints
// or sends into the task's own store, so tasks on different threads do not mix their output.
void run_task(void* context, int index) {
    dsp_state& w = *static_cast<dsp_state*>(context);
    const chain_task& t = w.tasks[static_cast<std::size_t>(index)];
    hold_in held(*t.lines);
    for (std::size_t i = t.first; i < t.last; ++i) w.chain[i].routine(w.chain[i].words.data());
}

// One object's vectors of a batch, its signals going through its batch vectors.
void run_batch_task(void* context, int index) {
    dsp_state& w = *static_cast<dsp_state*>(context);
    const chain_task& t = w.tasks[static_cast<std::size_t>(index)];
    object_state& st = *t.owner->o_state;
    const std::size_t n = static_cast<std::size_t>(st.signal_n);
    const std::size_t batch = static_cast<std::size_t>(w.batch.load(std::memory_order_relaxed));
    // Vectors of one signal lie side by side: with a batch of 4 and 64 samples, signal 1, vector 2
    // starts at (1 * 4 + 2) * 64 = float 384. batch_signal_in and batch_signal_out count the same
    // way.
    const auto vector_of = [&](std::size_t signal, int j) {
        return st.batch_samples.data() + (signal * batch + static_cast<std::size_t>(j)) * n;
    };
    hold_in held(*t.lines);
    for (int j = 0; j < w.batch_count; ++j) {
        if (w.hook.before_vector) w.hook.before_vector(w.hook.context, t.owner, j);
        // Routines hold the addresses given to them by the dsp method, so each vector is copied
        // into s_vec rather than the routines being pointed elsewhere. Unconnected inlets are not
        // touched. This follows before_vector, which may still write the input.
        for (const std::int32_t k : st.batch_inlets)
            std::memcpy(st.signals[static_cast<std::size_t>(k)].s_vec, vector_of(static_cast<std::size_t>(k), j),
                        n * sizeof(float));
        for (std::size_t i = t.first; i < t.last; ++i) w.chain[i].routine(w.chain[i].words.data());
        for (std::size_t k = static_cast<std::size_t>(st.nsig_in); k < st.signals.size(); ++k)
            std::memcpy(vector_of(k, j), st.signals[k].s_vec, n * sizeof(float));
        // Marks where this vector's output ends, so that dsp_deliver(j) can find it.
        t.lines->end_vector();
        if (w.hook.after_vector) w.hook.after_vector(w.hook.context, t.owner, j);
    }
}

// The tasks on the pool's threads, or on this one.
void run_tasks(dsp_state& w, void (*task)(void*, int)) {
    const int count = static_cast<int>(w.tasks.size());
    // Drops whatever the last batch left undelivered, and brings each store's vector marks back to
    // 0.
    for (const chain_task& t : w.tasks) t.lines->clear();
    if (w.pool && count >= 2 && count <= tick_pool::max_tasks) {
        w.pool->run(count, task, &w);
    } else {
        for (int i = 0; i < count; ++i) task(&w, i);
    }
}

}  // namespace

std::int32_t dsp_threads() { return dw().threads.load(std::memory_order_relaxed); }

// Just noted here; dsp_start makes the threads. 0 or a negative number becomes 1.
void set_dsp_threads(int n) { dw().threads_wanted = std::clamp(n, 1, max_dsp_threads); }

void set_dsp_batch(int vectors) { dw().batch_wanted = std::clamp(vectors, 1, max_dsp_batch); }

int dsp_batch() { return dw().batch.load(std::memory_order_relaxed); }

std::mutex& tick_mutex() { return here().tick_mutex; }

void dsp_add(t_perfroutine f, int n, ...) {
    // Each variable argument is read as a t_int, so callers must pass values of that width. A
    // negative n reads nothing and is then refused by dsp_addv.
    std::vector<t_int> words(static_cast<std::size_t>(std::max(n, 0)));
    va_list ap;
    va_start(ap, n);
    for (t_int& word : words) word = va_arg(ap, t_int);
    va_end(ap);
    dsp_addv(f, n, words.data());
}

// While this is set, dsp_addv gives routines to the collector instead of the chain being built,
// and does so even when no build is under way.
dsp_collector*& embedded_collector() { return dw().collector; }

void dsp_addv(t_perfroutine f, int n, const t_int* words) {
    if (dsp_collector* c = embedded_collector()) {
        if (f && n >= 0 && (n == 0 || words)) c->add(c->target, f, words, n);
        return;
    }
    dsp_state& w = dw();
    // Outside a build there is no list to add to, and the call is ignored.
    if (!w.building || !f || n < 0 || (n > 0 && !words)) return;
    chain_entry e{w.building_for, f, {}};
    e.words.reserve(static_cast<std::size_t>(n) + 1);
    // The routine goes first, so its arguments begin at w[1]: three arguments make four words.
    e.words.push_back(reinterpret_cast<t_int>(f));
    e.words.insert(e.words.end(), words, words + n);
    w.building->push_back(std::move(e));
}

std::int32_t sys_getblksize() { return dw().vector_size.load(std::memory_order_relaxed); }

float sys_getsr() { return dw().sample_rate.load(std::memory_order_relaxed); }

// Takes effect when an object is next started; signals already made keep their size and rate.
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
    dsp_state& w = dw();
    if (w.running) dsp_stop();
    // The threads first: the dsp methods ask how many there are.
    if (w.threads_wanted != w.threads.load()) {
        w.pool.reset();
        if (w.threads_wanted > 1) w.pool = std::make_unique<tick_pool>(w.threads_wanted, &here());
        w.threads.store(w.threads_wanted);
    }
    // Must come before the objects are started, as start_object sizes their batch vectors by it.
    w.batch.store(w.batch_wanted);
    std::vector<chain_entry> chain;
    // The chain is built in a local list without the tick mutex, because a dsp method that frees
    // an object gets to dsp_forget, which locks that mutex. The finished list is moved in under
    // the lock.
    w.building = &chain;
    // A copy: a dsp method must not change the list under our feet.
    const std::vector<t_object*> objects = live_instances();
    for (t_object* obj : objects)
        if (obj->o_class->is_signal && obj->o_state && !obj->o_state->held) {
            start_object(obj);
            obj->o_state->in_chain = true;
        }
    w.building = nullptr;

    std::lock_guard lock(tick_mutex());
    w.chain = std::move(chain);
    make_tasks(w);
    w.running = true;
}

void dsp_stop() {
    dsp_state& w = dw();
    // Declared outside the locked block, so the old entries are freed after ticks can go on.
    // Signals are released last, once no chain entry points into them.
    std::vector<chain_entry> old;
    {
        std::lock_guard lock(tick_mutex());
        old.swap(w.chain);
        w.tasks.clear();
        w.running = false;
    }
    for (t_object* obj : live_instances())
        if (obj->o_state && !obj->o_state->held) {
            release_signals(*obj->o_state);
            obj->o_state->in_chain = false;
        }
}

bool dsp_running() { return dw().running.load(); }

struct dsp_prepared::routines {
    std::vector<chain_entry> entries;
    t_object* owner = nullptr;
    std::int32_t vector_size = 0;
};

dsp_prepared::dsp_prepared() = default;
dsp_prepared::~dsp_prepared() = default;
dsp_prepared::dsp_prepared(dsp_prepared&&) noexcept = default;
dsp_prepared& dsp_prepared::operator=(dsp_prepared&&) noexcept = default;

dsp_prepared dsp_prepare(t_object* obj) {
    dsp_state& w = dw();
    dsp_prepared p;
    if (!obj || !obj->o_class->is_signal || !obj->o_state) return p;
    p.r_ = std::make_unique<dsp_prepared::routines>();
    p.r_->owner = obj;
    p.r_->vector_size = w.vector_size.load();
    // Makes dsp_start and dsp_stop pass the object by, so the signals its prepared routines point
    // to are not replaced or released before the commit.
    obj->o_state->held = true;
    w.building = &p.r_->entries;
    start_object(obj);
    w.building = nullptr;
    return p;
}

void dsp_reserve(std::size_t routines) {
    dsp_state& w = dw();
    std::lock_guard lock(tick_mutex());
    // Capacity is counted from the present size, so reserving twice without a commit in between
    // does not add up.
    w.chain.reserve(w.chain.size() + routines);
}

bool dsp_commit(dsp_prepared& p) {
    dsp_state& w = dw();
    if (!p.r_ || !w.running || p.r_->vector_size != w.vector_size.load()) return false;
    std::lock_guard lock(tick_mutex());
    // Refuses rather than let push_back reallocate. With 10 entries and a capacity of 12, an
    // object with two routines gets in and one with three does not.
    if (w.chain.capacity() - w.chain.size() < p.r_->entries.size()) return false;
    for (chain_entry& e : p.r_->entries) w.chain.push_back(std::move(e));
    // The emptied list keeps its capacity, which is why a committed dsp_prepared can later serve
    // as the `keep` of dsp_unlink.
    p.r_->entries.clear();
    make_tasks(w);
    object_state& st = *p.r_->owner->o_state;
    st.held = false;
    st.in_chain = true;
    return true;
}

dsp_prepared dsp_room(t_object* obj) {
    dsp_state& w = dw();
    dsp_prepared p;
    if (!obj) return p;
    p.r_ = std::make_unique<dsp_prepared::routines>();
    p.r_->owner = obj;
    p.r_->vector_size = w.vector_size.load();
    std::lock_guard lock(tick_mutex());
    // dsp_unlink fills `keep` up to its capacity, so the routines are counted now, under the lock.
    p.r_->entries.reserve(static_cast<std::size_t>(
        std::count_if(w.chain.begin(), w.chain.end(), [obj](const chain_entry& e) { return e.owner == obj; })));
    return p;
}

void dsp_unlink(t_object* obj, dsp_prepared& keep) {
    dsp_state& w = dw();
    if (!obj || !obj->o_state) return;
    std::lock_guard lock(tick_mutex());
    // Their words move out, so that erasing them frees nothing here.
    if (keep.r_)
        for (chain_entry& e : w.chain)
            if (e.owner == obj && keep.r_->entries.size() < keep.r_->entries.capacity())
                keep.r_->entries.push_back(std::move(e));
    // Moving an entry out leaves its owner pointer as it was, so the emptied entries are still
    // found here. Those that did not fit in `keep` are freed by this erase.
    std::erase_if(w.chain, [obj](const chain_entry& e) { return e.owner == obj; });
    make_tasks(w);
    // With in_chain false, a later dsp_forget returns before it locks the tick mutex, so freeing
    // the object does not wait for a tick.
    obj->o_state->in_chain = false;
    obj->o_state->held = true;
}

void dsp_add_object(t_object* obj) {
    dsp_state& w = dw();
    if (!w.running || !obj || !obj->o_class->is_signal || !obj->o_state) return;
    std::vector<chain_entry> added;
    w.building = &added;
    start_object(obj);
    w.building = nullptr;
    std::lock_guard lock(tick_mutex());
    w.chain.insert(w.chain.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    make_tasks(w);
    obj->o_state->in_chain = true;
}

void dsp_tick() {
    dsp_state& w = dw();
    std::lock_guard lock(tick_mutex());
    // Without a pool, or with too few or too many tasks for it, the chain runs here entry by
    // entry, and output is not put in the tasks' stores.
    if (!w.pool || w.tasks.size() < 2 || w.tasks.size() > tick_pool::max_tasks) {
        for (chain_entry& e : w.chain) {
            w.performing.store(e.owner, std::memory_order_relaxed);
            e.routine(e.words.data());
        }
        w.performing.store(nullptr, std::memory_order_relaxed);
        return;
    }
    run_tasks(w, run_task);
    // In the chain's order, whichever thread ran what; each object's lines
    // are delivered as its own.
    for (const chain_task& t : w.tasks) {
        w.performing.store(w.chain[t.first].owner, std::memory_order_relaxed);
        t.lines->release();
    }
    w.performing.store(nullptr, std::memory_order_relaxed);
}

bool dsp_run_batch(int count, batch_hook hook) {
    dsp_state& w = dw();
    std::lock_guard lock(tick_mutex());
    if (!w.running || count < 1 || count > w.batch.load() || w.tasks.empty()) return false;
    // Tasks receive just a context and an index, so the count and hook reach them through the
    // state.
    w.batch_count = count;
    w.hook = hook;
    run_tasks(w, run_batch_task);
    return true;
}

void dsp_deliver(int vector) {
    dsp_state& w = dw();
    std::lock_guard lock(tick_mutex());
    for (const chain_task& t : w.tasks) {
        w.performing.store(t.owner, std::memory_order_relaxed);
        // A vector number outside the last batch delivers nothing, as release checks it against
        // the marks made.
        t.lines->release(vector);
    }
    w.performing.store(nullptr, std::memory_order_relaxed);
}

t_object* performing_object() { return dw().performing.load(std::memory_order_relaxed); }

void dsp_forget(t_object* obj) {
    dsp_state& w = dw();
    // One never in the chain, or unlinked already: the chain is not touched
    // (it may be running on another thread).
    if (!w.building && obj->o_state && !obj->o_state->in_chain) return;
    // Covers an object freed while a chain is being built, for example by a dsp method: its
    // routines must leave the unfinished list as well as the running chain.
    if (w.building) std::erase_if(*w.building, [obj](const chain_entry& e) { return e.owner == obj; });
    std::lock_guard lock(tick_mutex());
    std::erase_if(w.chain, [obj](const chain_entry& e) { return e.owner == obj; });
    make_tasks(w);
}

std::span<float> signal_in(t_object* obj, int inlet) {
    if (!obj || !obj->o_state || !dw().running) return {};
    object_state& st = *obj->o_state;
    // The second size test catches an object with inlets whose signals have not been made, such as
    // one created after the DSP started.
    if (inlet < 0 || inlet >= st.nsig_in || static_cast<std::size_t>(inlet) >= st.signals.size()) return {};
    return {st.signals[static_cast<std::size_t>(inlet)].s_vec, static_cast<std::size_t>(st.signal_n)};
}

std::span<float> batch_signal_in(t_object* obj, int inlet) {
    if (!obj || !obj->o_state || !dw().running) return {};
    object_state& st = *obj->o_state;
    const std::size_t length = static_cast<std::size_t>(dw().batch.load()) * static_cast<std::size_t>(st.signal_n);
    // A negative inlet wraps round here, but the test below rejects it before the offset is used.
    // With a batch of 4 and 64 samples, inlet 1 covers floats 256 to 511.
    const std::size_t at = static_cast<std::size_t>(inlet) * length;
    if (inlet < 0 || inlet >= st.nsig_in || at + length > st.batch_samples.size()) return {};
    return {st.batch_samples.data() + at, length};
}

std::span<const float> batch_signal_out(t_object* obj, int outlet) {
    if (!obj || !obj->o_state || !dw().running || outlet < 0) return {};
    object_state& st = *obj->o_state;
    const std::size_t length = static_cast<std::size_t>(dw().batch.load()) * static_cast<std::size_t>(st.signal_n);
    // Outlets follow the inlets, and the index counts signal outlets alone. With two signal inlets
    // and 256 floats per signal, outlet 0 starts at float 512.
    const std::size_t at = (static_cast<std::size_t>(st.nsig_in) + static_cast<std::size_t>(outlet)) * length;
    if (at + length > st.batch_samples.size()) return {};
    return {st.batch_samples.data() + at, length};
}

std::span<const float> signal_out(t_object* obj, int outlet) {
    if (!obj || !obj->o_state || !dw().running || outlet < 0) return {};
    object_state& st = *obj->o_state;
    const std::size_t i = static_cast<std::size_t>(st.nsig_in) + static_cast<std::size_t>(outlet);
    if (i >= st.signals.size()) return {};
    return {st.signals[i].s_vec, static_cast<std::size_t>(st.signal_n)};
}

}  // namespace host
