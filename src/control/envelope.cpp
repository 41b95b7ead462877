// Whole envelopes at once: by duration and weights, or by F0 periods.
#include "control/args.h"
#include "control/control.h"
#include "record/names.h"

namespace {

float checked(const char* name, float value) {
    return static_cast<float>(vuri_range_check(name, value, 0.0, vuri_big, 0.0));
}

}  // namespace

// duration (ms), attack, bandwidth (Hz), sustain, release; the three
// segments are weights of the duration.
void vuri_env(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    if (vuri_inlet(x) != 0) return;
    if (argc < 5) {
        host::error("%s: insufficient arguments for env message", s_vuri_name);
        return;
    }
    float d = static_cast<float>(vuri_get_value(&argv[0]) * 0.001);
    float a = vuri_get_value(&argv[1]);
    float b = vuri_get_value(&argv[2]);
    float s = vuri_get_value(&argv[3]);
    float r = vuri_get_value(&argv[4]);

    d = checked("duration (message env)", d);
    a = checked("attack (message env)", a);
    b = checked("bandwidth (message env)", b);
    s = checked("sustain (message env)", s);
    r = checked("release (message env)", r);

    const float sum = r + (a + s);
    if (sum == 0.0f) {
        host::error("%s: sum of envelope segments is zero in env message", s_vuri_name);
        return;
    }
    t_ctl* ctl = &x->ctl;
    ctl->dirty = 1;
    ctl->all = 0;
    ctl->bw = b;
    ctl->tex = d * (a / sum);
    ctl->atten = d * (r / sum);
    ctl->debatt = ctl->tex + static_cast<double>(d * (s / sum));
}

// factor in F0 periods (0 = off), optional cap in ms.
void vuri_autoenv(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    if (vuri_inlet(x) != 0) return;
    if (argc < 1) {
        host::error("%s: insufficient arguments for autoenv message", s_vuri_name);
        return;
    }
    t_ctl* ctl = &x->ctl;
    ctl->autoenv = vuri_range_check("autoenv", vuri_get_value(&argv[0]), 0.0, vuri_big, 0.0);
    if (argc >= 2) {
        ctl->autoenv_max = vuri_range_check("autoenv", vuri_get_value(&argv[1]), 0.0, vuri_big, 0.0) * 0.001;
    }
    ctl->dirty = 1;
}
