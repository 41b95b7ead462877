// The host layer: a small patching-host runtime for signal objects.
//
// Two sides. The object side is what an external calls (symbols, atoms, class
// set-up, outlets, console, clock, memory, DSP chain, buffer~). The driver side
// is what a program that hosts objects calls (load a module, make instances,
// send messages to inlets, start the DSP, tick vectors, manage buffers).
//
// Threads: by default everything runs on one thread, messages between vectors.
// A driver may also send messages from a second thread while another ticks;
// the host's own tables are safe for that, the objects must be too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace host {

using t_int = std::intptr_t;  // one word of a perform routine's argument array

struct t_object;
struct t_class;
struct t_outlet;
struct object_state;  // host-side bookkeeping of one instance (opaque)

// ---------------------------------------------------------------- symbols

struct t_symbol {
    const char* s_name;  // the text, NUL-terminated, lives as long as the process
    t_object* s_thing;   // the object bound to this name, or null
};

// The unique symbol of a text. Thread-safe.
t_symbol* gensym(std::string_view text);

// ---------------------------------------------------------------- atoms

enum atom_type : short { A_NOTHING = 0, A_LONG = 1, A_FLOAT = 2, A_SYM = 3 };

union t_word {
    std::int32_t w_long;
    float w_float;
    t_symbol* w_sym;
};

struct t_atom {
    short a_type;  // an atom_type
    t_word a_w;
};

t_atom atom_long(std::int32_t v);
t_atom atom_float(float v);
t_atom atom_sym(t_symbol* s);

// Text to atom as a message box reads it: "7" integer, "7.0", "7.", "-0.5",
// "1e3" float (single precision, "1e39" is infinity), anything else a symbol.
t_atom atom_from_text(std::string_view text);

// ---------------------------------------------------------------- objects

struct t_object {
    t_class* o_class;
    object_state* o_state;
};

// Header of a signal object: the object, the inlet of the message being
// delivered (what proxy_getinlet returns) and the signal inlet count.
struct t_pxobject {
    t_object z_ob;
    std::int32_t z_in;
    std::int32_t z_nsig_in;
};

// The class name of an object ("buffer~" for buffers).
t_symbol* class_name(const t_object* obj);

// Inlet on which the current message arrived; 0 outside a message.
std::int32_t proxy_getinlet(const t_object* obj);

// ---------------------------------------------------------------- classes

// Registration kinds. Each kind admits one handler signature; a handler
// whose signature does not fit its kind does not compile.
namespace args {
struct none_t {};        // void f(T*)
struct one_int_t {};     // void f(T*, int32_t)
struct two_ints_t {};    // void f(T*, int32_t, int32_t)
struct one_symbol_t {};  // void f(T*, t_symbol*)
struct any_atoms_t {};   // void f(T*, t_symbol* selector, short argc, t_atom* argv)
struct host_only_t {};   // any signature; only the host calls it (dsp, assist, dblclick)
inline constexpr none_t none{};
inline constexpr one_int_t one_int{};
inline constexpr two_ints_t two_ints{};
inline constexpr one_symbol_t one_symbol{};
inline constexpr any_atoms_t any_atoms{};
inline constexpr host_only_t host_only{};
}  // namespace args

enum class method_kind { none, one_int, two_ints, one_symbol, any_atoms, host_only, bang, integer, floating };

using erased_fn = void (*)();

struct t_method_entry {
    t_symbol* selector;
    method_kind kind;
    erased_fn fn;     // the handler, cast back to its own type by thunk
    erased_fn thunk;  // a function of the kind's uniform signature
    const std::type_info* host_signature;  // host_only: typeid of R(*)(A...) without the object
};

namespace detail {
using new_fn = t_object* (*)(erased_fn fn, t_symbol* s, short argc, t_atom* argv);
using construct_fn = void (*)(void* memory);
using destroy_fn = void (*)(void* memory);
using free_thunk = void (*)(erased_fn fn, t_object* obj);

void setup_class(t_class** cls, std::size_t size, erased_fn new_method, new_fn new_thunk,
                 erased_fn free_method, free_thunk free_thunk, construct_fn construct,
                 destroy_fn destroy);
void add_method(t_class* cls, t_method_entry entry);

template <class T>
T* as(t_object* obj) {
    return reinterpret_cast<T*>(obj);
}
}  // namespace detail

// Makes the class of the module being loaded (its name is the module's).
// new_method receives the class symbol and the creation atoms and returns the
// record (from newobject) or null; free_method runs before the host releases it.
template <class T>
void setup(t_class** cls, T* (*new_method)(t_symbol*, short, t_atom*), void (*free_method)(T*),
           std::size_t size) {
    static_assert(std::is_standard_layout_v<T>, "an object record must be standard layout");
    detail::setup_class(
        cls, size, reinterpret_cast<erased_fn>(new_method),
        [](erased_fn fn, t_symbol* s, short argc, t_atom* argv) -> t_object* {
            return reinterpret_cast<t_object*>(
                reinterpret_cast<T* (*)(t_symbol*, short, t_atom*)>(fn)(s, argc, argv));
        },
        reinterpret_cast<erased_fn>(free_method),
        [](erased_fn fn, t_object* obj) {
            if (fn) reinterpret_cast<void (*)(T*)>(fn)(detail::as<T>(obj));
        },
        [](void* memory) { new (memory) T{}; },
        [](void* memory) { static_cast<T*>(memory)->~T(); });
}

// Uniform thunk signatures, one per kind.
using thunk_none = void (*)(erased_fn, t_object*);
using thunk_long = void (*)(erased_fn, t_object*, std::int32_t);
using thunk_two = void (*)(erased_fn, t_object*, std::int32_t, std::int32_t);
using thunk_sym = void (*)(erased_fn, t_object*, t_symbol*);
using thunk_gimme = void (*)(erased_fn, t_object*, t_symbol*, short, t_atom*);
using thunk_float = void (*)(erased_fn, t_object*, double);

template <class T>
void addmess(t_class* c, const char* sel, void (*fn)(T*), args::none_t) {
    thunk_none th = [](erased_fn f, t_object* o) { reinterpret_cast<void (*)(T*)>(f)(detail::as<T>(o)); };
    detail::add_method(c, {gensym(sel), method_kind::none, reinterpret_cast<erased_fn>(fn),
                           reinterpret_cast<erased_fn>(th), nullptr});
}
template <class T>
void addmess(t_class* c, const char* sel, void (*fn)(T*, std::int32_t), args::one_int_t) {
    thunk_long th = [](erased_fn f, t_object* o, std::int32_t v) {
        reinterpret_cast<void (*)(T*, std::int32_t)>(f)(detail::as<T>(o), v);
    };
    detail::add_method(c, {gensym(sel), method_kind::one_int, reinterpret_cast<erased_fn>(fn),
                           reinterpret_cast<erased_fn>(th), nullptr});
}
template <class T>
void addmess(t_class* c, const char* sel, void (*fn)(T*, std::int32_t, std::int32_t), args::two_ints_t) {
    thunk_two th = [](erased_fn f, t_object* o, std::int32_t a, std::int32_t b) {
        reinterpret_cast<void (*)(T*, std::int32_t, std::int32_t)>(f)(detail::as<T>(o), a, b);
    };
    detail::add_method(c, {gensym(sel), method_kind::two_ints, reinterpret_cast<erased_fn>(fn),
                           reinterpret_cast<erased_fn>(th), nullptr});
}
template <class T>
void addmess(t_class* c, const char* sel, void (*fn)(T*, t_symbol*), args::one_symbol_t) {
    thunk_sym th = [](erased_fn f, t_object* o, t_symbol* s) {
        reinterpret_cast<void (*)(T*, t_symbol*)>(f)(detail::as<T>(o), s);
    };
    detail::add_method(c, {gensym(sel), method_kind::one_symbol, reinterpret_cast<erased_fn>(fn),
                           reinterpret_cast<erased_fn>(th), nullptr});
}
template <class T>
void addmess(t_class* c, const char* sel, void (*fn)(T*, t_symbol*, short, t_atom*), args::any_atoms_t) {
    thunk_gimme th = [](erased_fn f, t_object* o, t_symbol* s, short argc, t_atom* argv) {
        reinterpret_cast<void (*)(T*, t_symbol*, short, t_atom*)>(f)(detail::as<T>(o), s, argc, argv);
    };
    detail::add_method(c, {gensym(sel), method_kind::any_atoms, reinterpret_cast<erased_fn>(fn),
                           reinterpret_cast<erased_fn>(th), nullptr});
}
template <class T, class R, class... A>
void addmess(t_class* c, const char* sel, R (*fn)(T*, A...), args::host_only_t) {
    using thunk = R (*)(erased_fn, t_object*, A...);
    thunk th = [](erased_fn f, t_object* o, A... a) -> R {
        return reinterpret_cast<R (*)(T*, A...)>(f)(detail::as<T>(o), a...);
    };
    detail::add_method(c, {gensym(sel), method_kind::host_only, reinterpret_cast<erased_fn>(fn),
                           reinterpret_cast<erased_fn>(th), &typeid(R (*)(A...))});
}
template <class T>
void addbang(t_class* c, void (*fn)(T*)) {
    thunk_none th = [](erased_fn f, t_object* o) { reinterpret_cast<void (*)(T*)>(f)(detail::as<T>(o)); };
    detail::add_method(c, {gensym("bang"), method_kind::bang, reinterpret_cast<erased_fn>(fn),
                           reinterpret_cast<erased_fn>(th), nullptr});
}
template <class T>
void addint(t_class* c, void (*fn)(T*, std::int32_t)) {
    thunk_long th = [](erased_fn f, t_object* o, std::int32_t v) {
        reinterpret_cast<void (*)(T*, std::int32_t)>(f)(detail::as<T>(o), v);
    };
    detail::add_method(c, {gensym("int"), method_kind::integer, reinterpret_cast<erased_fn>(fn),
                           reinterpret_cast<erased_fn>(th), nullptr});
}
template <class T>
void addfloat(t_class* c, void (*fn)(T*, double)) {
    thunk_float th = [](erased_fn f, t_object* o, double v) {
        reinterpret_cast<void (*)(T*, double)>(f)(detail::as<T>(o), v);
    };
    detail::add_method(c, {gensym("float"), method_kind::floating, reinterpret_cast<erased_fn>(fn),
                           reinterpret_cast<erased_fn>(th), nullptr});
}

// The class being set up is a signal object (its instances take part in DSP).
void z_add_signalmethod();

// A handle on one of an object's methods, as getfn finds it.
class t_method {
public:
    t_method() = default;
    explicit t_method(const t_method_entry* e) : entry_(e) {}
    explicit operator bool() const { return entry_ != nullptr; }
    const t_method_entry* entry() const { return entry_; }

    // Calls a host-only method with its own argument types; a call whose
    // types differ from the registered signature does nothing and returns R{}.
    template <class R = void, class... A>
    R call(t_object* obj, A... a) const {
        if (!entry_ || entry_->kind != method_kind::host_only || *entry_->host_signature != typeid(R (*)(A...))) {
            if constexpr (std::is_void_v<R>) return; else return R{};
        }
        return reinterpret_cast<R (*)(erased_fn, t_object*, A...)>(entry_->thunk)(entry_->fn, obj, a...);
    }

private:
    const t_method_entry* entry_ = nullptr;
};

// An object's method by selector; empty when it has none.
t_method getfn(t_object* obj, t_symbol* selector);

// A zero-filled record of the class's size (the record's own type value-
// initialised), its header set up. Only from within the class's new method.
void* newobject(t_class* cls);

// ---------------------------------------------------------------- inlets, outlets

// Gives a signal object n signal inlets (inlet 0 is its own).
void z_dsp_setup(t_pxobject* obj, short n);
// Detaches a signal object from the DSP chain.
void z_dsp_free(t_pxobject* obj);

// Outlets are placed right to left: the first one made is the rightmost.
t_outlet* intout(t_object* obj);
t_outlet* outlet_new(t_object* obj, const char* type);  // "signal", or null for messages
void outlet_int(t_outlet* out, std::int32_t value);

// ---------------------------------------------------------------- console

enum class line_kind { post, error };

// One console line each, printf-style, at most 1023 characters (longer ones are cut).
void post(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Where lines go; called with each complete line, from the thread that printed it.
using console_sink = std::function<void(line_kind, std::string_view)>;
void set_console_sink(console_sink sink);  // null: lines go to standard error

// Captures every line while it lives (tests). Thread-safe.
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

// While one lives on a thread, that thread's lines and the values its outlets
// send are held back and delivered, in order, when the last one ends: lets a
// handler print or send while it holds a lock that the audio thread also
// takes. Holds at most 64 items; the rest are dropped.
class console_hold {
public:
    console_hold();
    ~console_hold();
    console_hold(const console_hold&) = delete;
    console_hold& operator=(const console_hold&) = delete;
};

// ---------------------------------------------------------------- clock

// Host time in ms (may wrap). In a renderer: the start of the current vector.
std::int32_t gettime();
void set_time(std::int32_t ms);

// ---------------------------------------------------------------- memory

// Byte counts are 16-bit signed: a count outside 1..32767 gives null.
void* getbytes(long count);
void freebytes(void* p, long count);
long bytes_in_use();                 // bytes given by getbytes and not freed
void fail_getbytes(bool fail);       // tests: make every getbytes give null

// ---------------------------------------------------------------- DSP

struct t_signal {
    std::int32_t s_n;  // samples per vector
    float* s_vec;      // the vector
    float s_sr;        // sample rate, Hz
};

using t_perfroutine = t_int* (*)(t_int* w);

// Adds a perform routine with n argument words (only from a dsp method).
void dsp_add(t_perfroutine f, int n, ...);
void dsp_addv(t_perfroutine f, int n, const t_int* words);

// The host's global audio settings.
std::int32_t sys_getblksize();
float sys_getsr();

// ---------------------------------------------------------------- buffer~

// A named sample buffer. The host never frees the record of a buffer that has
// existed: deleting one releases its samples and leaves the record empty
// (no channels, no samples), so an object holding the record stays safe. The
// samples are replaced only between vectors.
struct t_buffer {
    t_object b_obj;
    std::int32_t b_nchans;  // channels per frame
    float* b_samples;       // frames, channels interleaved; null when empty
    std::int32_t b_size;    // floats: frames x channels
    float b_sr;             // sample rate, Hz
    t_symbol* b_name;
    std::int32_t b_dblclicks;  // how often "dblclick" was received (the host has no window to open)
};

// ================================================================ driver side

// A module's entry point, run once per process by load.
using module_main = int (*)();
void register_module(std::string_view name, module_main entry);
// Loads a module (runs its entry point the first time); null if unknown.
t_class* load(std::string_view name);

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

// Calls "dsp" on every signal object and builds the chain. Signal vectors are
// allocated here, zero-filled, never in a tick.
void dsp_start();
void dsp_stop();
bool dsp_running();
// Runs every perform routine once. Buffer changes wait for a tick to end.
void dsp_tick();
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

// For a driver whose buffer changes run on an audio thread: a record for
// NAME made now, left unbound (the name has no buffer~ until one is made),
// so that buffer_adopt and buffer_release of it allocate nothing later.
void buffer_reserve(std::string_view name);
// buffer_new with samples made elsewhere: `samples` (nchans x frames floats)
// moves in, and what the buffer held comes back in it, to be freed off the
// audio thread. Null, and nothing moves, when the counts are invalid.
t_buffer* buffer_adopt(std::string_view name, std::int32_t nchans, float sample_rate, std::vector<float>& samples);
// buffer_delete that hands the samples back in `samples`, which comes in
// empty (what it held would be freed here).
void buffer_release(std::string_view name, std::vector<float>& samples);

// Removes every instance, buffer binding and chain (tests). Classes stay loaded.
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

// Symbols in the order gensym made them: how many, and those from index first on.
std::size_t symbol_count();
std::vector<t_symbol*> symbols_since(std::size_t first);

// Copies count floats into a buffer's samples from float index first on,
// reading one float every stride bytes of source (a table whose elements are
// wider than a float). Clipped to the buffer; waits for a tick to end, as
// buffer changes do.
void buffer_write(t_buffer* b, std::int32_t first, const void* source, std::size_t stride, std::int32_t count);

}  // namespace host
