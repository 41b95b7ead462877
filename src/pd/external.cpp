// The Pd class dir.edor~: a Pd object around one instance of the host's object.
// Everything runs in the process's first host world, the world of the one Pd
// instance a process that Pd runs (a Pd built for several instances would
// want one world each, entered in every entry point and clock callback).
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "object/class.h"
#include "pd/arrays.h"
#include "pd/console.h"

namespace edor_pd {

namespace {

constexpr int inlet_count = 9;
constexpr int signal_inlets = 2;  // F0 and offset; the host's inlets 2 to 8 get silence

// Held in inlet 1's scalar after each forward: a NaN no message can carry, so
// any float the user sends there shows up as a change.
constexpr std::uint32_t unsent_bits = 0x7fc2d0e1u;

struct t_edor;

// Inlets 2 to 8: they pass everything on with their number.
struct t_edor_inlet {
    t_pd pd;
    t_edor* owner;
    int inlet;
};

// What a Pd record cannot hold (it is made by Pd's allocator, zero-filled).
struct instance {
    host::t_object* inner = nullptr;
    t_glist* canvas = nullptr;
    int nchans = 0;
    t_float* offset_scalar = nullptr;
    std::array<t_edor_inlet, inlet_count - 2> inlets{};
    t_outlet* count_out = nullptr;
    host::dsp_chain chain;
    std::vector<float> silence;
    std::vector<host::t_signal> signals;
    std::vector<host::t_signal*> signal_pointers;
    std::array<short, inlet_count> connections{};
};

struct t_edor {
    t_object x_obj;
    t_float x_f;  // inlet 0's scalar, unused: a number on inlet 0 is a message
    instance* x_impl;
};

t_class* edor_class = nullptr;
t_class* inlet_class = nullptr;

t_method as_method(auto fn) { return reinterpret_cast<t_method>(fn); }

std::vector<host::t_atom> host_atoms(int argc, const t_atom* argv) {
    std::vector<host::t_atom> out;
    out.reserve(static_cast<std::size_t>(std::max(argc, 0)));
    for (int i = 0; i < argc; ++i) {
        const t_atom& a = argv[i];
        if (a.a_type == A_FLOAT)
            out.push_back(host::atom_float(a.a_w.w_float));
        else if (a.a_type == A_SYMBOL)
            out.push_back(host::atom_sym(host::gensym(a.a_w.w_symbol->s_name)));
        else
            out.push_back(host::t_atom{});  // a pointer: no host counterpart
    }
    return out;
}

// A float sent to inlet 1 since the last call reaches the object now, before
// anything that follows it.
void forward_offset(t_edor* x) {
    instance& im = *x->x_impl;
    if (!im.offset_scalar) return;
    const t_float v = *im.offset_scalar;
    if (std::bit_cast<std::uint32_t>(v) == unsent_bits) return;
    *im.offset_scalar = std::bit_cast<t_float>(unsent_bits);
    host::send_float(im.inner, 1, v);
}

// Everything that must be current when a message reaches the object.
void before_message(t_edor* x) {
    console_flush();  // what the audio thread printed comes first
    set_message_time();
    arrays_sync();
    forward_offset(x);
}

void deliver(t_edor* x, int inlet, t_symbol* s, int argc, t_atom* argv) {
    console_scope scope(&x->x_obj, false);
    const std::vector<host::t_atom> args = host_atoms(argc, argv);
    before_message(x);
    if (inlet == 0 && s == gensym("set") && argc > 0 && argv[0].a_type == A_SYMBOL) {
        arrays_sync(true);
        arrays_refresh(argv[0].a_w.w_symbol->s_name);
    }
    host::send(x->x_impl->inner, inlet, host::gensym(s->s_name), args);
    arrays_sync();  // the handler may have made a name ("sample3" from "int 3")
}

void deliver_float(t_edor* x, int inlet, t_floatarg f) {
    console_scope scope(&x->x_obj, false);
    before_message(x);
    host::send_float(x->x_impl->inner, inlet, f);
}

void deliver_bang(t_edor* x, int inlet) {
    console_scope scope(&x->x_obj, false);
    before_message(x);
    host::send_bang(x->x_impl->inner, inlet);
}

void edor_bang(t_edor* x) { deliver_bang(x, 0); }
void edor_float(t_edor* x, t_floatarg f) { deliver_float(x, 0, f); }
void edor_anything(t_edor* x, t_symbol* s, int argc, t_atom* argv) { deliver(x, 0, s, argc, argv); }

void edor_inlet_bang(t_edor_inlet* p) { deliver_bang(p->owner, p->inlet); }
void edor_inlet_float(t_edor_inlet* p, t_floatarg f) { deliver_float(p->owner, p->inlet, f); }
void edor_inlet_anything(t_edor_inlet* p, t_symbol* s, int argc, t_atom* argv) {
    deliver(p->owner, p->inlet, s, argc, argv);
}

// A click in run mode: the object's "dblclick", which reaches its buffer.
void edor_click(t_edor* x, t_floatarg, t_floatarg, t_floatarg, t_floatarg, t_floatarg) {
    console_scope scope(&x->x_obj, false);
    before_message(x);
    host::find_method(x->x_impl->inner, "dblclick").call<void>(x->x_impl->inner);
    arrays_open_clicked();
}

// Whether a signal outlet of the object's canvas is connected to that inlet.
bool signal_into(const t_edor* x, int inlet) {
    const t_glist* canvas = x->x_impl->canvas;
    if (!canvas) return false;
    for (t_gobj* g = canvas->gl_list; g; g = g->g_next) {
        const t_object* source = pd_checkobject(&g->g_pd);
        if (!source) continue;
        for (int out = 0; out < obj_noutlets(source); ++out) {
            if (!obj_issignaloutlet(source, out)) continue;
            t_outlet* outlet = nullptr;
            for (t_outconnect* c = obj_starttraverseoutlet(source, &outlet, out); c;) {
                t_object* dest = nullptr;
                t_inlet* in = nullptr;
                int which = -1;
                c = obj_nexttraverseoutlet(c, &dest, &in, &which);
                if (dest == &x->x_obj && which == inlet) return true;
            }
        }
    }
    return false;
}

t_int* edor_perform(t_int* w) {
    auto* x = reinterpret_cast<t_edor*>(w[1]);
    instance& im = *x->x_impl;
    console_scope scope(&x->x_obj, true);
    set_perform_time();
    arrays_tick();
    forward_offset(x);
    im.chain.run();
    return w + 2;
}

void edor_dsp(t_edor* x, t_signal** sp) {
    instance& im = *x->x_impl;
    console_scope scope(&x->x_obj, false);
    before_message(x);
    arrays_sync(true);
    arrays_refresh_all();

    const int n = sp[0]->s_n;
    const float sr = sp[0]->s_sr;
    host::set_audio(n, sr);
    im.silence.assign(static_cast<std::size_t>(n), 0.0f);
    im.connections.fill(0);
    for (int k = 0; k < signal_inlets; ++k) im.connections[static_cast<std::size_t>(k)] = signal_into(x, k) ? 1 : 0;

    // The host's signals: its nine inlets, then its outlets; Pd's own vectors
    // where Pd has them, so nothing is copied per vector.
    im.signals.assign(static_cast<std::size_t>(inlet_count + im.nchans), host::t_signal{n, im.silence.data(), sr});
    for (int k = 0; k < signal_inlets; ++k)
        if (im.connections[static_cast<std::size_t>(k)]) im.signals[static_cast<std::size_t>(k)].s_vec = sp[k]->s_vec;
    for (int k = 0; k < im.nchans; ++k)
        im.signals[static_cast<std::size_t>(inlet_count + k)].s_vec = sp[signal_inlets + k]->s_vec;
    im.signal_pointers.clear();
    for (host::t_signal& s : im.signals) im.signal_pointers.push_back(&s);

    if (im.chain.build(im.inner, im.signal_pointers, im.connections) && !im.chain.empty()) {
        dsp_add(edor_perform, 1, x);
        return;
    }
    // No routine: Pd's output vectors would keep whatever they held.
    for (int k = 0; k < im.nchans; ++k) dsp_add_zero(sp[signal_inlets + k]->s_vec, n);
}

void* edor_new(t_symbol*, int argc, t_atom* argv) {
    auto* x = reinterpret_cast<t_edor*>(pd_new(edor_class));
    console_scope scope(&x->x_obj, false);
    const std::vector<host::t_atom> args = host_atoms(argc, argv);
    host::set_audio(sys_getblksize(), sys_getsr());
    set_message_time();
    arrays_sync();
    host::t_object* inner = host::newinstance(s_vuri_name, args);
    if (!inner) {
        pd_free(&x->x_obj.ob_pd);
        return nullptr;
    }
    auto im = std::make_unique<instance>();
    im->inner = inner;
    im->canvas = canvas_getcurrent();
    im->nchans = host::signal_outlets(inner);

    signalinlet_new(&x->x_obj, std::bit_cast<t_float>(unsent_bits));
    im->offset_scalar = obj_findsignalscalar(&x->x_obj, 1);
    for (std::size_t k = 0; k < im->inlets.size(); ++k) {
        t_edor_inlet& p = im->inlets[k];
        p.pd = inlet_class;
        p.owner = x;
        p.inlet = static_cast<int>(k) + 2;
        inlet_new(&x->x_obj, &p.pd, nullptr, nullptr);
    }
    for (int k = 0; k < im->nchans; ++k) outlet_new(&x->x_obj, &s_signal);
    im->count_out = outlet_new(&x->x_obj, &s_float);
    t_outlet* count_out = im->count_out;
    host::listen(host::outlet_at(inner, im->nchans), [count_out](std::int32_t v) {
        outlet_float(count_out, static_cast<t_float>(v));
    });
    x->x_impl = im.release();
    return x;
}

void edor_free(t_edor* x) {
    std::unique_ptr<instance> im(x->x_impl);
    x->x_impl = nullptr;
    if (!im) return;
    console_flush();  // lines queued for this object, while it still exists
    im->chain.clear();
    console_scope scope(&x->x_obj, false);
    host::freeobject(im->inner);
}

}  // namespace

void setup() {
    edor::register_module();
    console_setup();
    later_setup();
    host::set_audio(sys_getblksize(), sys_getsr());
    host::load(s_vuri_name);  // the banner, once, when Pd loads the external

    edor_class = class_new(gensym(s_vuri_name), reinterpret_cast<t_newmethod>(as_method(edor_new)),
                           as_method(edor_free), sizeof(t_edor), CLASS_DEFAULT, A_GIMME, A_NULL);
    CLASS_MAINSIGNALIN(edor_class, t_edor, x_f);
    class_addmethod(edor_class, as_method(edor_dsp), gensym("dsp"), A_CANT, A_NULL);
    class_addmethod(edor_class, as_method(edor_click), gensym("click"), A_FLOAT, A_FLOAT, A_FLOAT, A_FLOAT,
                    A_FLOAT, A_NULL);
    // After CLASS_MAINSIGNALIN, which would make a float a constant signal.
    class_addbang(edor_class, edor_bang);
    class_addfloat(edor_class, edor_float);
    class_addanything(edor_class, edor_anything);

    inlet_class = class_new(gensym("dir.edor~ inlet"), nullptr, nullptr, sizeof(t_edor_inlet), CLASS_PD, A_NULL);
    class_addbang(inlet_class, edor_inlet_bang);
    class_addfloat(inlet_class, edor_inlet_float);
    class_addanything(inlet_class, edor_inlet_anything);
}

}  // namespace edor_pd

// Pd's loader turns the name "dir.edor~" into this one: "setup_" in front because
// of the dot, which becomes its hex code, and "_tilde" for the final tilde.
extern "C" __attribute__((visibility("default"))) void setup_dir0x2eedor_tilde() { edor_pd::setup(); }
