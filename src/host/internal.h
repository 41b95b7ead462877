// What the host layer's own files share; not part of the interface.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"

namespace host {

struct t_class {
    t_symbol* name = nullptr;
    std::size_t size = 0;
    erased_fn new_method = nullptr;
    detail::new_fn new_thunk = nullptr;
    erased_fn free_method = nullptr;
    detail::free_thunk free_thunk = nullptr;
    detail::construct_fn construct = nullptr;
    detail::destroy_fn destroy = nullptr;
    std::deque<t_method_entry> methods;  // a deque: getfn hands out stable pointers
    bool is_signal = false;
};

struct t_outlet {
    t_object* owner = nullptr;
    bool is_signal = false;
    std::vector<std::function<void(std::int32_t)>> listeners;
};

struct object_state {
    std::atomic<std::int32_t> inlet{0};  // of the message being delivered
    bool has_signal_header = false;      // z_dsp_setup was called: the record is a t_pxobject
    std::int32_t nsig_in = 0;
    std::vector<std::unique_ptr<t_outlet>> outlets;  // in creation order: the rightmost first
    std::vector<bool> connected;                     // by signal inlet, for the next DSP start
    std::int32_t vs_override = 0;                    // 0: the global settings
    float sr_override = 0;

    // The running chain's signals: one per signal inlet, then one per signal outlet.
    std::vector<float> samples;
    std::vector<t_signal> signals;
    std::int32_t signal_n = 0;
    bool in_chain = false;  // its routines are in the running chain
    bool held = false;      // made or taken out apart from the chain: DSP starts pass it by
    // With batches: each signal's vectors of a batch, one signal after the
    // other, and the inlets connected at the DSP start (those a batch feeds).
    std::vector<float> batch_samples;
    std::vector<std::int32_t> batch_inlets;
};

struct world_state;

// Live instances of the current world in creation order (its control thread only).
std::vector<t_object*>& live_instances();

// The current world's: held by every tick; chain and buffer changes take it too.
std::mutex& tick_mutex();

// Removes an object's perform routines from the running chain.
void dsp_forget(t_object* obj);

// Unbinds and empties every buffer (the records stay).
void buffers_clear();

// While a console_hold lives on this thread, keeps an outlet's value to be
// sent when the hold ends (in order with the held lines); false otherwise.
bool hold_outlet_value(t_outlet* out, std::int32_t value);
void call_listeners(t_outlet* out, std::int32_t value);

// Round to nearest single, overflowing to infinity without undefined behaviour.
float to_float(double v);

// While set, dsp_add hands its routines to this instead of the host's chain
// (an embedded chain being built; control thread only).
struct dsp_collector {
    void (*add)(void* target, t_perfroutine f, const t_int* words, int n);
    void* target;
};
dsp_collector*& embedded_collector();

// Threads that share the work of a tick: the caller of run() and threads - 1
// workers, which run in `world`. Nothing is allocated in run().
class tick_pool {
public:
    tick_pool(int threads, world_state* world);
    ~tick_pool();
    tick_pool(const tick_pool&) = delete;
    tick_pool& operator=(const tick_pool&) = delete;

    int threads() const { return static_cast<int>(shares_.size()); }
    // Calls task(context, i) once for each i in [0, count), on any of the
    // threads; returns when every call has returned. count: up to max_tasks.
    static constexpr int max_tasks = 0xffff;
    void run(int count, void (*task)(void*, int), void* context);
    // How long a waiting thread spins before it sleeps: about what waking a
    // sleeper costs. Longer burns a core per thread between batches (the
    // caller mixes and writes meanwhile); shorter saves nothing.
    static constexpr std::chrono::microseconds spin_window{5};

private:
    void work(int index);
    void take_tasks(int index, std::uint64_t gen);

    // A thread's share of the tasks: the generation, the end and the next
    // index. Any thread may take from any share.
    struct alignas(64) share {
        std::atomic<std::uint64_t> word{0};
    };
    std::vector<share> shares_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<void (*)(void*, int)> task_{nullptr};
    std::atomic<void*> context_{nullptr};
    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint64_t> done_{0};  // tasks of the generation returned
    std::atomic<int> asleep_{0};          // workers asleep on generation_
    std::atomic<int> caller_asleep_{0};   // on done_
    std::atomic<bool> stopping_{false};
    world_state* world_;
    std::vector<std::thread> workers_;  // last: they start once the rest is made
};

// Lines, outlet values and calls kept in a fixed room, in order, to be
// delivered later: what one object printed, sent or left for later
// (in_chain_order) in a tick or a batch of vectors shared by threads.
class held_store {
public:
    held_store();
    ~held_store();
    held_store(const held_store&) = delete;
    held_store& operator=(const held_store&) = delete;
    // Delivers what it holds, in order, and empties.
    void release();
    // A batch: what was kept since the last mark is vector k's, the k-th
    // mark's (up to max_dsp_batch marks).
    void end_vector();
    // Delivers what vector k holds, in order; the store stays as it is.
    void release(int vector);
    void clear();

private:
    friend class hold_in;
    friend void keep(held_store& store, line_kind kind, t_outlet* outlet, std::int32_t value, std::string_view text);
    friend void in_chain_order(void (*fn)());
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Adds a line (outlet null) or an outlet's value to the store; past its room, nothing.
void keep(held_store& store, line_kind kind, t_outlet* outlet, std::int32_t value, std::string_view text);

// While one lives on a thread, that thread's lines and outlet values go into
// the store, whether a console_hold lives or not.
class hold_in {
public:
    explicit hold_in(held_store& store);
    ~hold_in();
    hold_in(const hold_in&) = delete;
    hold_in& operator=(const hold_in&) = delete;

private:
    held_store* previous_;
};

// ---------------------------------------------------------------- the world

// words[0] is the routine itself, so the routine's w[1] is its first argument.
struct chain_entry {
    t_object* owner;
    t_perfroutine routine;
    std::vector<t_int> words;
};

// One object's routines: the part of a tick or a batch one thread runs.
struct chain_task {
    std::size_t first, last;  // entries of the chain
    t_object* owner;
    held_store* lines;
};

struct dsp_state {
    std::atomic<std::int32_t> vector_size{64};
    std::atomic<float> sample_rate{44100.0f};
    std::atomic<bool> running{false};
    std::vector<chain_entry> chain;  // under tick_mutex while running

    int threads_wanted = 1;               // from the next DSP start
    std::atomic<std::int32_t> threads{1};  // of the running chain
    std::unique_ptr<tick_pool> pool;       // when threads > 1
    std::vector<chain_task> tasks;         // the chain by object

    int batch_wanted = 1;                // from the next DSP start
    std::atomic<std::int32_t> batch{1};  // of the running chain
    int batch_count = 0;                 // vectors of the batch being run
    batch_hook hook;
    std::vector<std::unique_ptr<held_store>> stores;  // grow only

    // While dsp_start calls the dsp methods (control thread only).
    std::vector<chain_entry>* building = nullptr;
    t_object* building_for = nullptr;
    std::atomic<t_object*> performing{nullptr};  // whose routine dsp_tick runs now
    dsp_collector* collector = nullptr;          // an embedded chain being built
};

struct capture_target {
    const void* owner;
    void* target;
    void (*add)(void* target, line_kind kind, std::string_view text);
};

struct console_state {
    std::mutex mutex;
    console_sink sink;
    std::vector<capture_target> captures;  // the newest last
};

// One buffer~ record and what the host keeps beside it.
struct buffer_slot {
    t_buffer record{};
    sample_memory samples;
    object_state state;
    bool bound = false;
};

// What each name is bound to, read without a lock: a name, once in, keeps
// its entry (its object may become null); entries are added under the mutex.
struct bindings {
    static constexpr std::size_t slots = std::size_t{1} << 13;
    static constexpr std::size_t room = slots / 4 * 3;  // names a world may bind
    struct entry {
        std::atomic<const t_symbol*> name{nullptr};
        std::atomic<t_object*> thing{nullptr};
    };
    std::array<entry, slots> table{};
    std::size_t used = 0;
    std::mutex mutex;
};

// A module's state of this world (world_local).
struct local_entry {
    std::atomic<const detail::local_kind*> kind{nullptr};
    void* data = nullptr;
};

// Everything the host keeps for one world.
struct world_state {
    world_state();
    ~world_state();
    world_state(const world_state&) = delete;
    world_state& operator=(const world_state&) = delete;

    std::mutex tick_mutex;
    std::vector<t_object*> instances;  // live, in creation order
    dsp_state dsp;
    console_state console;
    std::atomic<std::int32_t> now_ms{0};
    std::atomic<long> bytes_in_use{0};
    std::atomic<bool> failing_getbytes{false};
    // Slots never move and are never freed while the world lives: objects may
    // hold their records. Added to under the tick mutex.
    std::deque<buffer_slot> buffer_slots;
    bindings things;
    static constexpr int max_locals = 32;
    std::array<local_entry, max_locals> locals{};
    std::atomic<int> local_count{0};
    std::mutex locals_mutex;
};

// The world the calling thread runs in: the one a world_scope set, else the
// process's first.
world_state& here();
// The calling thread's world (null: the process's first); a worker sets it once.
extern thread_local world_state* current_world;

// The binding entry of a name in this world, made if need be (which may
// wait for the bindings' mutex); null past their room.
bindings::entry* binding_of(const t_symbol* s);

// Frees every instance, unbinds every buffer and stops the chain.
void empty_world();

}  // namespace host
