// The host layer, as a program hosting objects sees it: load a module, make
// instances, send messages to inlets, start the DSP, tick vectors, manage
// buffers, watch the console and the memory; and the embedding of one
// object's routines in another host's chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/object.h"

namespace host {

struct world_state;

// ---------------------------------------------------------------- worlds

// Everything the host keeps for one engine: its instances and chain, its
// clock, console, buffers and bindings, its memory count, its modules'
// world_local state. Symbols, classes and modules are the process's, shared
// by every world (gensym and load are thread-safe; a class does not change
// once loaded). A thread runs in the world of the innermost world_scope
// alive on it, else in the process's first world (which lives until exit).
// Several worlds may run at once, each on its own threads.
class world {
public:
    world();
    // Frees the world's instances and buffers (the routines they leave hold no world).
    ~world();
    world(const world&) = delete;
    world& operator=(const world&) = delete;

private:
    friend class world_scope;
    std::unique_ptr<world_state> state_;
};

// While one lives, the calling thread's host calls go to `w`: a driver sets
// one on every thread that sends messages to, ticks or frees in a world it
// made (the host's own workers are set already). Takes no lock, allocates
// nothing.
class world_scope {
public:
    explicit world_scope(world& w);
    ~world_scope();
    world_scope(const world_scope&) = delete;
    world_scope& operator=(const world_scope&) = delete;

private:
    world_state* previous_;
};

// ---------------------------------------------------------------- console

// Where this world's lines go; called with each complete line, from the
// thread that printed it.
using console_sink = std::function<void(line_kind, std::string_view)>;
void set_console_sink(console_sink sink);  // null: lines go to standard error

// Captures every line of the world it was made in while it lives (tests). Thread-safe.
class console_capture {
public:
    struct line {
        line_kind kind;
        std::string text;
        bool operator==(const line&) const = default;
    };
    console_capture();
    ~console_capture();
    console_capture(const console_capture&) = delete;
    console_capture& operator=(const console_capture&) = delete;
    std::vector<line> lines() const;
    std::vector<std::string> texts() const;
    void clear();

private:
    struct impl;
    impl* impl_;
};

// ---------------------------------------------------------------- clock

// Sets what gettime returns (a renderer: the start of the next vector).
void set_time(std::int32_t ms);

// ---------------------------------------------------------------- memory

long bytes_in_use();                 // bytes given by getbytes and not freed
void fail_getbytes(bool fail);       // tests: make every getbytes give null

// ---------------------------------------------------------------- objects and the DSP

// Loads a module (runs its entry point the first time); null if unknown.
t_class* load(std::string_view name);

// The selectors a loaded class takes from a patch or a score (not those only
// the host sends); empty for a class not loaded.
std::vector<std::string> message_names(std::string_view class_name_text);

// Creation as from an object box: loads the class if needed; null on failure.
t_object* newinstance(std::string_view class_name_text, std::span<const t_atom> args);
void freeobject(t_object* obj);

// Sends a message to inlet k. Bang, int, float and list go to their handlers;
// a number selector (int or float) with one atom is that number. Arguments are
// checked against the registered kind; a mismatch prints
// "<class>: bad arguments for message \"<sel>\"" and calls nothing, an unknown
// or host-only selector "<class>: doesn't understand \"<sel>\"".
void send(t_object* obj, int inlet, t_symbol* selector, std::span<const t_atom> args);
void send(t_object* obj, int inlet, std::string_view selector, std::span<const t_atom> args = {});
void send_int(t_object* obj, int inlet, std::int32_t v);
void send_float(t_object* obj, int inlet, double v);
void send_bang(t_object* obj, int inlet);
// A message box's atoms, as a message box sends them: a number alone is that
// number, numbers first make a list, a word first is the selector.
void send_atoms(t_object* obj, int inlet, std::span<const t_atom> atoms);
// A message box's content: "bang", "3", "0.5 1 0" (a list), "env 100 1 80 2 1".
void send_text(t_object* obj, int inlet, std::string_view text);

// Outlets by position, left to right.
int outlet_count(const t_object* obj);
t_outlet* outlet_at(const t_object* obj, int index);
bool outlet_is_signal(const t_outlet* out);
void listen(t_outlet* out, std::function<void(std::int32_t)> listener);

// Calls a host-only method ("assist", "dblclick") by selector.
t_method find_method(t_object* obj, std::string_view selector);

// Audio settings used by the next DSP start.
void set_audio(std::int32_t vector_size, float sample_rate);
// One object runs at its own vector size and rate (0 for the global settings).
void set_object_audio(t_object* obj, std::int32_t vector_size, float sample_rate);
// Marks a signal inlet as connected (count 1) or not (0) for the next DSP start.
void connect_signal(t_object* obj, int inlet, bool connected);

// Threads that run the chain, from the next DSP start: the caller of
// dsp_tick and n - 1 workers of the host's (n is clamped to 1 to
// max_dsp_threads). Each object's routines run on one of them, in the chain's
// order; what they print or send reaches the console and listeners after the
// tick, in the chain's order. Objects must not share signals. Idle workers
// sleep. 1, the default (and after reset_world): all on the caller.
void set_dsp_threads(int n);
// How many times, since the process started, a worker of any world took up
// a tick or a batch (whether it had spun or slept for it): a chain the caller
// runs alone adds none.
std::uint64_t dsp_worker_wakeups();

// Calls "dsp" on every signal object and builds the chain. Signal vectors are
// allocated here, zero-filled, never in a tick.
void dsp_start();
void dsp_stop();
bool dsp_running();
// While the DSP runs: an object made since its start joins the end of the
// chain, as the next DSP start would place it. Allocates; call between ticks.
// (freeobject takes an object out of the chain.)
void dsp_add_object(t_object* obj);

// An object joins a running chain in two halves, for a driver whose ticks run
// on an audio thread: its signals and routines made on another thread (which
// allocates), then committed between ticks on the audio thread (which does
// not). Until then, and once unlinked, DSP starts and stops pass it by.
class dsp_prepared {
public:
    dsp_prepared();
    ~dsp_prepared();
    dsp_prepared(dsp_prepared&&) noexcept;
    dsp_prepared& operator=(dsp_prepared&&) noexcept;

private:
    friend dsp_prepared dsp_prepare(t_object* obj);
    friend bool dsp_commit(dsp_prepared& p);
    friend dsp_prepared dsp_room(t_object* obj);
    friend void dsp_unlink(t_object* obj, dsp_prepared& keep);
    struct routines;
    std::unique_ptr<routines> r_;
};
// Not on the audio thread; the object must not be in the chain.
dsp_prepared dsp_prepare(t_object* obj);
// Room in the running chain for this many more routines, so that commits
// allocate nothing (a DSP start forgets it). Not on the audio thread.
void dsp_reserve(std::size_t routines);
// Audio thread, between ticks: false, nothing changed, when there is no room
// reserved or the vector size changed since dsp_prepare.
bool dsp_commit(dsp_prepared& p);
// Room for the routines an object has in the running chain, for
// dsp_unlink to move them into. Not on the audio thread.
dsp_prepared dsp_room(t_object* obj);
// Audio thread, between ticks: the object's routines leave the chain, into
// `keep` (from dsp_room, or a committed dsp_prepare) as far as it has room,
// so that nothing is freed here; its memory stays, for freeobject on another
// thread.
void dsp_unlink(t_object* obj, dsp_prepared& keep);
// Runs every perform routine once. Buffer changes wait for a tick to end.
void dsp_tick();

// Batches: several vectors of each object's routines in one go, so that the
// threads meet once a batch instead of once a vector. Vectors a batch may
// hold, from the next DSP start: 1 (the default, and after reset_world)
// to max_dsp_batch; each object keeps that many vectors of its signals.
inline constexpr int max_dsp_batch = 64;
void set_dsp_batch(int vectors);
int dsp_batch();
// Called on the thread that runs an object's routines, before and after
// each of its vectors of a batch (`vector` counts from 0): what a driver
// does per object and vector, on the object's thread.
struct batch_hook {
    void (*before_vector)(void* context, t_object* obj, int vector) = nullptr;
    void (*after_vector)(void* context, t_object* obj, int vector) = nullptr;
    void* context = nullptr;
};
// Runs `count` vectors (1 to dsp_batch()) of every object's routines, each
// object's all on one thread, one vector after the other: before vector j
// (and after before_vector) its connected signal inlets get
// batch_signal_in's vector j, after it its signal outlets are kept in
// batch_signal_out's. What they print or send is
// held per vector until dsp_deliver(j), and dropped by the next batch or
// tick. Allocates nothing. False, and nothing runs, when count is out of
// range or the chain is empty.
bool dsp_run_batch(int count, batch_hook hook = {});
// Delivers what the routines printed, sent or left for the chain's order in
// vector `vector` of the last batch, object by object in the chain's order
// (performing_object() tells whose). Call it for each vector in turn.
void dsp_deliver(int vector);
// An object's signals for a batch: dsp_batch() vectors of one inlet or
// outlet, one after the other (empty when not running).
std::span<float> batch_signal_in(t_object* obj, int inlet);
std::span<const float> batch_signal_out(t_object* obj, int outlet);
// The object whose perform routine dsp_tick is running, or null (outside a
// tick): tells a console sink which object printed.
t_object* performing_object();
// An object's signal vectors of the running chain (empty when not in it).
std::span<float> signal_in(t_object* obj, int inlet);
std::span<const float> signal_out(t_object* obj, int outlet);

// Buffers. Creating a name that exists gives that same record a new format
// and samples, so objects bound to it hear the new sound; a name made again
// after deletion gets its old record back. Samples start at zero.
t_buffer* buffer_new(std::string_view name, std::int32_t nchans, std::int32_t frames, float sample_rate);
t_buffer* buffer_find(std::string_view name);  // null if none bound to the name
void buffer_fill(t_buffer* b, std::span<const float> interleaved);  // up to b_size floats
void buffer_resize(t_buffer* b, std::int32_t nchans, std::int32_t frames);  // keeps what fits, zeros the rest
void buffer_delete(std::string_view name);

// For a driver whose buffer changes run on an audio thread: sample memory
// made elsewhere and handed in, and a record for NAME made now, left unbound
// (the name has no buffer~ until one is made), so that buffer_adopt and
// buffer_release of it allocate and free nothing.
struct sample_memory_free {
    void operator()(float* p) const noexcept { std::free(p); }
};
using sample_memory = std::unique_ptr<float[], sample_memory_free>;
// `count` floats (at least one), zero; null when there is no memory.
sample_memory sample_memory_new(std::int64_t count);
void buffer_reserve(std::string_view name);
// buffer_new with samples made elsewhere: `samples` (nchans x frames floats)
// moves in, and what the buffer held comes back in it, to be freed off the
// audio thread. Null, and nothing moves, when the counts are invalid.
t_buffer* buffer_adopt(std::string_view name, std::int32_t nchans, std::int32_t frames, float sample_rate,
                       sample_memory& samples);
// buffer_delete that hands the samples back (null when there were none).
sample_memory buffer_release(std::string_view name);

// Binds a name to an object in this world (null unbinds); false past the
// names a world may bind (6144). Buffers bind their names themselves.
bool bind_symbol(const t_symbol* s, t_object* obj);

// Removes every instance, buffer binding and chain of this world, and sets
// its audio, threads, batch, clock and memory failure back (tests). Classes
// and the world's world_local state stay.
void reset_world();


// ================================================================ embedding
//
// For a driver that is itself a plug-in of another host (the Pd external): it
// runs one object's perform routines inside that host's own DSP chain, on that
// host's signal vectors, and mirrors that host's tables into buffers.

// The routines one object's dsp method adds, kept apart from the host's chain.
// Holds the object's pointer: clear it before the object is freed.
class dsp_chain {
public:
    // Calls the object's "dsp" method with its signals (one per signal inlet,
    // then one per signal outlet) and one connection count per signal inlet;
    // keeps what it adds with dsp_add in place of what the chain held. False,
    // the chain empty, when the counts do not fit the object or it has no "dsp".
    bool build(t_object* obj, std::span<t_signal* const> signals, std::span<const short> connections);
    // Runs each routine once, in the order added. Allocates nothing.
    void run();
    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }

private:
    struct entry {
        t_perfroutine routine;
        std::vector<t_int> words;  // words[0] is the routine, so its w[1] is the first argument
    };
    static void add(void* self, t_perfroutine f, const t_int* words, int n);
    std::vector<entry> entries_;
};

// Signal inlets (as z_dsp_setup gave them) and signal outlets of an object.
int signal_inlets(const t_object* obj);
int signal_outlets(const t_object* obj);

// Symbols in the order gensym made them (by any world): how many, and those from index first on.
std::size_t symbol_count();
std::vector<t_symbol*> symbols_since(std::size_t first);

// Copies count floats into a buffer's samples from float index first on,
// reading one float every stride bytes of source (a table whose elements are
// wider than a float). Clipped to the buffer; waits for a tick to end, as
// buffer changes do.
void buffer_write(t_buffer* b, std::int32_t first, const void* source, std::size_t stride, std::int32_t count);

}  // namespace host
