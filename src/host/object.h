// The host layer, as an object sees it: symbols, atoms, class set-up and
// dispatch, outlets, console, clock, memory, the DSP chain and buffer~.
// Everything an external calls, and nothing a program hosting it calls (that
// is host/driver.h).
//
// Threads: by default everything runs on one thread, messages between vectors.
// A driver may also send messages from a second thread while another ticks;
// the host's own tables are safe for that, the objects must be too.
//
// Worlds: everything but symbols and classes belongs to the world the calling
// thread runs in (a driver's, see host/driver.h): the chain, the clock, the
// console, the buffers and what a name is bound to. Several worlds may run
// at once, each on its own threads; a module keeps what would be its globals
// in world_local.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace host {

using t_int = std::intptr_t;  // one word of a perform routine's argument array

struct t_object;
struct t_class;
struct t_outlet;
struct object_state;  // host-side bookkeeping of one instance (opaque)

// ---------------------------------------------------------------- symbols

// Shared by every world.
struct t_symbol {
    const char* s_name;  // the text, NUL-terminated, lives as long as the process
};

// The unique symbol of a text. Thread-safe.
t_symbol* gensym(std::string_view text);

// The object bound to a name in this world (a buffer~ by its name), or null.
// Takes no lock and allocates nothing.
t_object* symbol_thing(const t_symbol* s);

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
// The value in double precision of a text atom_from_text reads as a number
// (correctly rounded: strtod's), or nothing for a symbol, made or not.
std::optional<double> number_value(std::string_view text);
// A decimal number's text (as atom_from_text reads one) as strtod reads it,
// correctly rounded; without the C library where 15 digits and a power of
// ten up to 22 say it exactly.
double read_decimal(std::string_view text);
// Whether the decimal n * 10^-k reads (correctly rounded) as v, a positive
// finite double; exactly, in integers. Null when it cannot tell (v and k so
// far apart that the integers would not hold the products).
std::optional<bool> decimal_reads_as(std::uint64_t n, int k, double v);

// Truncates toward zero into int32, saturating at the bounds; NaN gives the
// lower bound (a plain cast of an out-of-range double is undefined). The one
// double-to-integer conversion of the host and of the objects.
constexpr std::int32_t trunc_int32(double x) {
    if (!(x > -2147483649.0)) return INT32_MIN;  // also NaN
    if (x >= 2147483648.0) return INT32_MAX;
    return static_cast<std::int32_t>(x);
}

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

// Calls fn now; in a tick whose objects run on several threads, after the
// tick instead, in the chain's order with the lines: for what a perform
// routine does with state that all instances share (a process-wide count),
// so that it happens in the same order whatever the thread count.
void in_chain_order(void (*fn)());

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

// ---------------------------------------------------------------- memory

// Byte counts are 16-bit signed: a count outside 1..32767 gives null.
void* getbytes(long count);
void freebytes(void* p, long count);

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

// Threads that may run perform routines at the same time (1 to
// max_dsp_threads, from the last DSP start on), and which of them runs this
// one (0 to dsp_threads() - 1). One object's routines always run on one
// thread at a time; what instances share in a perform routine they need one
// of per thread.
inline constexpr int max_dsp_threads = 64;
std::int32_t dsp_threads();
std::int32_t dsp_thread_index();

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

// ---------------------------------------------------------------- world state

namespace detail {
struct local_kind {
    std::size_t size;
    std::size_t alignment;
    void (*construct)(void* memory);
    void (*destroy)(void* memory);
};
void* world_local(const local_kind& kind);
}  // namespace detail

// What a module keeps once per world where it would keep a global: T is
// value-initialised the first time this world asks for it, and destroyed
// with the world. The first ask allocates: make it from a new or dsp method,
// never first from a perform routine. Later asks take no lock and allocate
// nothing.
template <class T>
T& world_local() {
    static constexpr detail::local_kind kind{sizeof(T), alignof(T), [](void* p) { new (p) T{}; },
                                             [](void* p) { static_cast<T*>(p)->~T(); }};
    return *static_cast<T*>(detail::world_local(kind));
}

// ---------------------------------------------------------------- modules

// A module's entry point, run once per process when a driver loads it (in
// whichever world loads it first: classes are shared); a module makes itself
// known under its class's name.
using module_main = int (*)();
void register_module(std::string_view name, module_main entry);

}  // namespace host
