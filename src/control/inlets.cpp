// Numbers and bang on the nine inlets.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "control/args.h"
#include "control/control.h"
#include "control/params.h"
#include "engine/engine.h"
#include "zuv/zuv.h"

namespace {

// A number on inlet 0: one fog, r ms after the start of the next vector.
void start_after(t_vuri* x, double r) {
    const t_ctl& ctl = x->ctl;
    const double s = r * 0.001;
    const std::int32_t n = zuv_trunc_int32(s * ctl.sr);
    double f = s - n * ctl.sr_inv;
    // A delay beyond the int32 sample count saturates n; the rest must still
    // stay within one sample period, or the fog's first sample gets a huge age.
    if (f > ctl.sr_inv) f = ctl.sr_inv;
    vuri_trigger(x, n, f);
}

// Ten octaves of lowpass coefficient, 2^-10 at 0 to 1 (no filtering) at 1.
void set_lowpass(t_ctl* ctl, double v) {
    double a = std::pow(2.0, 10.0 * v) * 0.0009765625;
    double a_m1;
    if (a < 0.0) {
        a = 0.0;
        a_m1 = -1.0;
    } else if (a > 1.0) {
        a = 1.0;
        a_m1 = 0.0;
    } else {
        a_m1 = a - 1.0;
    }
    ctl->lp = a;
    ctl->lp_m1 = a_m1;
    ctl->lp_rate = 0.0;
}

}  // namespace

void vuri_float(t_vuri* x, double value) {
    std::int32_t inlet = x->force_inlet;
    if (inlet != 0) {
        x->force_inlet = 0;
    } else {
        inlet = vuri_inlet(x);
    }
    if (static_cast<std::uint32_t>(inlet) > 8) return;

    t_ctl* ctl = &x->ctl;
    // Numbers arrive as floats; the table checks and scales them.
    const double v = vuri_param_value(vuri_param_of_inlet(inlet), *ctl, static_cast<float>(value));
    switch (inlet) {
    case 0: start_after(x, v); return;
    case 1: ctl->offset = v + ctl->offset_min; break;
    case 2: ctl->transp = v; break;
    case 3: ctl->bw = v; break;
    case 4: ctl->chan_amp.fill(static_cast<float>(v)); break;
    case 5: ctl->tex = v; break;
    case 6:
        ctl->debatt = v;
        ctl->all = 0;
        break;
    case 7: ctl->atten = v; break;
    case 8: set_lowpass(ctl, v); break;
    }
    ctl->dirty = 1;
}

void vuri_int(t_vuri* x, std::int32_t value) {
    if (vuri_inlet(x) != 0) {
        vuri_float(x, static_cast<float>(value));
        return;
    }
    x->ctl.buf_name = vuri_numbered_buffer(value);
    x->ctl.dirty = 1;
}

host::t_symbol* vuri_numbered_buffer(std::int32_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "sample%ld", static_cast<long>(number));
    return host::gensym(name);
}

void vuri_bang(t_vuri* x) {
    if (vuri_inlet(x) != 0) return;
    vuri_float(x, 0.0);
}
