// Construction from creation arguments, and teardown.
#include "control/control.h"
#include "object/class.h"
#include "object/query.h"
#include "record/names.h"
#include "object/vuri.h"
#include "render/reader.h"
#include "zuv/zuv.h"

namespace {

// The same five counts for which routine_for in dsp.cpp has a perform routine. A count accepted
// here alone would give an instance that vuri_dsp refuses to put in the signal chain.
bool legal_channel_count(std::int32_t n) { return n == 1 || n == 2 || n == 4 || n == 6 || n == 10; }

// An integer argument; a float is truncated toward zero.
std::int32_t count_value(const host::t_atom* a) {
    if (a->a_type == host::A_LONG) return a->a_w.w_long;
    if (a->a_type == host::A_FLOAT) return zuv_trunc_int32(a->a_w.w_float);
    // The 0 returned for a symbol is no legal channel count, so as first argument it ends up as 1
    // output after a second error line.
    host::error("%s: expected number argument", s_vuri_name);
    return 0;
}

bool is_all(const host::t_atom* a) { return a->a_type == host::A_SYM && a->a_w.w_sym == ps_all; }

// Defaults of the arguments that go through the number inlets 1 to 8 (the
// 0 at inlet 6 stands for "all", which has no number).
constexpr float inlet_defaults[9] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

}  // namespace

// Follows the channel rule of vuri_initialize but prints nothing: a float 4.7 counts as 4, while 3
// or a symbol gives 1.
int edor::outputs_made(std::span<const host::t_atom> args) {
    if (args.empty()) return 1;
    const host::t_atom& a = args[0];
    std::int32_t n = 0;
    if (a.a_type == host::A_LONG) n = a.a_w.w_long;
    if (a.a_type == host::A_FLOAT) n = zuv_trunc_int32(a.a_w.w_float);
    return legal_channel_count(n) ? n : 1;
}

t_vuri* vuri_new(host::t_symbol*, short argc, host::t_atom* argv) {
    auto* x = static_cast<t_vuri*>(host::newobject(vuri_class));
    if (x == nullptr) return nullptr;
    x->force_inlet = 0;
    host::z_dsp_setup(&x->header, 9);
    vuri_reports();  // the world's are made here, never first in a perform routine
    vuri_initialize(x, argc, argv);
    // Made first, so the host places it rightmost.
    x->count_outlet = host::intout(&x->header.z_ob);
    for (std::int32_t k = 0; k < x->ctl.nchans; ++k) host::outlet_new(&x->header.z_ob, "signal");
    return x;
}

void vuri_initialize(t_vuri* x, short argc, host::t_atom* argv) {
    // The table is shared: it is made here only if no earlier step has done so.
    if (zuv_sampfilt_tab == nullptr) {
        host::error("%s: make samp tab", s_vuri_name);
        if (!zuv_make_sampfilt_tab()) host::error("%s: cannot make sample filter table", s_vuri_name);
    }
    t_ctl* ctl = &x->ctl;
    // Defaults go in first, because the arguments below overwrite some of them.
    vuri_init(ctl);
    const auto arg = [&](int k) -> const host::t_atom* { return k < argc ? &argv[k] : nullptr; };

    std::int32_t nchans = arg(0) ? count_value(arg(0)) : 1;
    if (!legal_channel_count(nchans)) {
        host::error("%s: illegal channel count (%ld), set to 1", s_vuri_name, static_cast<long>(nchans));
        nchans = 1;
    }
    ctl->nchans = nchans;

    ctl->buf_name = host::gensym("sample1");
    ctl->dirty = 1;
    if (arg(1) && arg(1)->a_type == host::A_SYM && host::proxy_getinlet(&x->header.z_ob) == 0) {
        ctl->buf_name = arg(1)->a_w.w_sym;
    }

    vuri_maxfogs(x, arg(2) ? count_value(arg(2)) : 5);

    for (std::int32_t inlet = 1; inlet <= 8; ++inlet) {
        // Arguments 0 to 2 are channel count, buffer and fog count, so inlet 1 takes argument 3
        // and inlet 8 takes argument 10.
        const host::t_atom* a = arg(inlet + 2);
        if (inlet == 6 && (a == nullptr || is_all(a))) {
            vuri_all(x);
            continue;
        }
        const float v = a ? vuri_get_value(a) : inlet_defaults[inlet];
        // Tells vuri_float which inlet the value is for, as no message has arrived through a real
        // one.
        x->force_inlet = inlet;
        vuri_float(x, v);
    }
}

void vuri_free(t_vuri* x) { host::z_dsp_free(&x->header); }
