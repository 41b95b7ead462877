/*
 * Implements three classes whose handlers write each call into the record, so that tests can read
 * back what the host delivered. load_probes registers the modules, and each module's main sets up
 * its class and binds handlers to selectors. The three constructors share probe_new, while the
 * handlers log through note, which adds the current inlet. For audio, probe_dsp stores the signals
 * and adds probe_perform to the chain.
 */
#include "probe.h"

#include <algorithm>
#include <cstdio>

using namespace host;

// Atomic because perform routines may run on several DSP threads at once. The host_test fixture
// sets both counters to 0 before each test.
std::atomic<int> probe_performs{0};
std::atomic<int> probe_frees{0};

namespace {

// Filled in by setup in the module mains and read by the constructors, so a module has to be
// loaded before an instance is made.
t_class* signal_class = nullptr;
t_class* int_class = nullptr;
t_class* float_class = nullptr;

// Reads the inlet at the time of the call, so an int 9 sent to inlet 3 is logged as "int 9@3".
void note(t_probe* x, const std::string& what) {
    x->log.push_back(what + "@" + std::to_string(proxy_getinlet(&x->header.z_ob)));
}

// Common constructor. `ticks` is not set here because newobject returns zeroed memory.
t_probe* probe_new(t_class* cls, short argc, t_atom* argv) {
    auto* x = static_cast<t_probe*>(newobject(cls));
    note(x, "new");
    x->highest_thread = 0;
    x->talk_id = 0;
    x->talks = false;
    z_dsp_setup(&x->header, 2);
    // The int outlet has to be made before the signal outlets, which makes it the rightmost one.
    x->int_out = intout(&x->header.z_ob);
    // Only an integer first argument sets the number of signal outlets; without one, or with a
    // float or symbol, there is one.
    const int outs = argc > 0 && argv[0].a_type == A_LONG ? argv[0].a_w.w_long : 1;
    for (int i = 0; i < outs; ++i) outlet_new(&x->header.z_ob, "signal");
    return x;
}

t_probe* signal_new(t_symbol*, short argc, t_atom* argv) { return probe_new(signal_class, argc, argv); }
t_probe* int_new(t_symbol*, short argc, t_atom* argv) { return probe_new(int_class, argc, argv); }
t_probe* float_new(t_symbol*, short argc, t_atom* argv) { return probe_new(float_class, argc, argv); }

// The free method is responsible for taking the object out of the DSP chain.
void probe_free(t_probe* x) {
    ++probe_frees;
    z_dsp_free(&x->header);
}

void probe_bang(t_probe* x) { note(x, "bang"); }
void probe_int(t_probe* x, std::int32_t v) { note(x, "int " + std::to_string(v)); }
void probe_float(t_probe* x, double v) {
    char text[64];
    std::snprintf(text, sizeof text, "float %g", v);
    note(x, text);
}
void probe_reset(t_probe* x) { note(x, "reset"); }
void probe_size(t_probe* x, std::int32_t v) { note(x, "size " + std::to_string(v)); }
void probe_limit(t_probe* x, std::int32_t a, std::int32_t b) {
    note(x, "limit " + std::to_string(a) + " " + std::to_string(b));
}
void probe_set(t_probe* x, t_symbol* s) { note(x, std::string("set ") + s->s_name); }

// Serves both "env" and "list", since the selector arrives in `s`. Each atom is written with a
// letter for its type, so "env 1 2.5 x" becomes "env i1 f2.500000 sx" and an integer can't pass
// for a float.
void probe_any(t_probe* x, t_symbol* s, short argc, t_atom* argv) {
    std::string text = s->s_name;
    for (short i = 0; i < argc; ++i) {
        const t_atom& a = argv[i];
        if (a.a_type == A_LONG) text += " i" + std::to_string(a.a_w.w_long);
        else if (a.a_type == A_FLOAT) text += " f" + std::to_string(a.a_w.w_float);
        else text += std::string(" s") + a.a_w.w_sym->s_name;
        argv[i] = atom_long(0);  // the atoms are the handler's own copy
    }
    note(x, text);
}

// Sends a message to itself on inlet 3, noting the inlet before and after.
void probe_nest(t_probe* x) {
    note(x, "nest");
    send_int(&x->header.z_ob, 3, 9);
    note(x, "nested");
}

void probe_emit(t_probe* x, std::int32_t v) { outlet_int(x->int_out, v); }

void probe_talk(t_probe* x, std::int32_t id) {
    x->talk_id = id;
    x->talks = true;
}

// Runs at each DSP start and replaces what the previous start recorded. `sp` holds the two inlets
// and then the signal outlets.
void probe_dsp(t_probe* x, t_signal** sp, short* counts) {
    // Counts signal outlets only, since the int outlet has no entry in `sp`: with three signal
    // outlets nsig is 5, not 6.
    const int nsig = 2 + [&] {
        int n = 0;
        for (int i = 0; i < outlet_count(&x->header.z_ob); ++i)
            n += outlet_is_signal(outlet_at(&x->header.z_ob, i)) ? 1 : 0;
        return n;
    }();
    x->signals.clear();
    for (int i = 0; i < nsig; ++i) x->signals.push_back(*sp[i]);
    x->counts.assign(counts, counts + 2);
    // Sized here so that probe_perform can assign by index without growing the vector.
    x->last_words.assign(5, 0);
    // sp[2] is the first signal outlet, so the object needs at least one.
    dsp_add(probe_perform, 4, reinterpret_cast<t_int>(x), reinterpret_cast<t_int>(sp[0]->s_vec),
            reinterpret_cast<t_int>(sp[2]->s_vec), static_cast<t_int>(sp[0]->s_n));
}

void probe_assist(t_probe*, long kind, long index, char* text) {
    std::snprintf(text, 64, "%ld %ld", kind, index);
}

// The args value tells the host how to unpack atoms for a handler, so it must agree with that
// handler's parameters: two_ints goes with probe_limit's two int32 values.
int signal_main() {
    setup(&signal_class, signal_new, probe_free, sizeof(t_probe));
    addmess(signal_class, "dsp", probe_dsp, args::host_only);
    addmess(signal_class, "assist", probe_assist, args::host_only);
    addbang(signal_class, probe_bang);
    addint(signal_class, probe_int);
    addfloat(signal_class, probe_float);
    addmess(signal_class, "reset", probe_reset, args::none);
    addmess(signal_class, "size", probe_size, args::one_int);
    addmess(signal_class, "limit", probe_limit, args::two_ints);
    addmess(signal_class, "set", probe_set, args::one_symbol);
    addmess(signal_class, "env", probe_any, args::any_atoms);
    addmess(signal_class, "nest", probe_nest, args::none);
    addmess(signal_class, "emit", probe_emit, args::one_int);
    addmess(signal_class, "talk", probe_talk, args::one_int);
    z_add_signalmethod();
    return 0;
}

int int_main() {
    setup(&int_class, int_new, probe_free, sizeof(t_probe));
    addint(int_class, probe_int);
    return 0;
}

// Has no int method, so tests can watch integers being converted, and has a list method that also
// takes lists of one number.
int float_main() {
    setup(&float_class, float_new, probe_free, sizeof(t_probe));
    addfloat(float_class, probe_float);
    addmess(float_class, "list", probe_any, args::any_atoms);
    return 0;
}

}  // namespace

// The static initializer runs once per process, which keeps repeated SetUp calls from registering
// the modules again.
void load_probes() {
    static const bool loaded = [] {
        register_module(probe_signal, signal_main);
        register_module(probe_int_only, int_main);
        register_module(probe_float_only, float_main);
        return load(probe_signal) && load(probe_int_only) && load(probe_float_only);
    }();
    (void)loaded;
}

t_int* probe_perform(t_int* w) {
    auto* x = reinterpret_cast<t_probe*>(w[1]);
    const float* in = reinterpret_cast<const float*>(w[2]);
    float* out = reinterpret_cast<float*>(w[3]);
    const auto n = static_cast<int>(w[4]);
    for (int i = 0; i < n; ++i) out[i] = in[i] + 1.0f;
    ++x->ticks;
    // Copies word 0 too, so tests can check the routine's own address.
    for (int i = 0; i < 5; ++i) x->last_words[static_cast<std::size_t>(i)] = w[i];
    x->highest_thread = std::max(x->highest_thread, dsp_thread_index());
    if (x->talks) {
        post("%d tick %lld", x->talk_id, static_cast<long long>(x->ticks));
        outlet_int(x->int_out, static_cast<std::int32_t>(x->ticks));
    }
    ++probe_performs;
    // Steps over the routine and its four arguments to the next entry in the chain; the 5 must
    // change along with the count given to dsp_add.
    return w + 5;
}

// Goes through newinstance like any other creation, passing the outlet count as a single integer
// atom.
t_probe* make_probe(int signal_outlets) {
    const t_atom arg = atom_long(signal_outlets);
    return reinterpret_cast<t_probe*>(newinstance(probe_signal, {&arg, 1}));
}
