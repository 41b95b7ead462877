// The overall gain, the amplitude list and the aux sends.
#include <cmath>

#include "spatial/messages.h"
#include "spatial/spatial.h"

namespace {

void set_aux(t_vuri* x, short argc, const host::t_atom* argv, spatial_arg id, int entry) {
    if (!spatial_inlet(x) || !spatial_enough(argc, 1, spatial_arg_of(id).message)) return;
    const double v = spatial_read(&argv[0], id);
    x->ctl.chan_amp[entry] = spatial_entry(v * x->ctl.gain);
    x->ctl.dirty = 1;
}

}  // namespace

void vuri_gain(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    if (!spatial_inlet(x) || !spatial_enough(argc, 1, "gain")) return;
    const double v = spatial_read(&argv[0], spatial_arg::gain);
    if (v == 0.0) {
        host::error("%s: gain must be greater than 0", s_vuri_name);
        return;
    }
    t_ctl& ctl = x->ctl;
    const double ratio = v / ctl.gain;
    const float r = static_cast<float>(ratio);
    if (std::isfinite(r)) {
        // The float product, computed exactly in double and rounded once.
        for (float& a : ctl.chan_amp) a = spatial_entry(static_cast<double>(a) * r);
    } else {
        // From a tiny gain to a large one the ratio overflows a float; an
        // entry of 0 would become NaN and the others would never come back.
        for (float& a : ctl.chan_amp) a = spatial_entry(a * ratio);
    }
    ctl.gain = v;
    ctl.dirty = 1;
}

void vuri_amplist(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    if (!spatial_inlet(x)) return;
    const int n = argc < 10 ? argc : 10;
    for (int i = 0; i < n; ++i) {
        const double v = spatial_read(&argv[i], spatial_arg::list);
        x->ctl.chan_amp[i] = spatial_entry(v * x->ctl.gain);
    }
    x->ctl.dirty = 1;
}

void vuri_aux1(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    set_aux(x, argc, argv, spatial_arg::aux1, 8);
}

void vuri_aux2(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    set_aux(x, argc, argv, spatial_arg::aux2, 9);
}
