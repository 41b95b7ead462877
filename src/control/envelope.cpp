// Whole envelopes at once: by duration and weights, or by F0 periods.
#include "control/args.h"
#include "control/control.h"
#include "control/params.h"
#include "record/names.h"

namespace {

// env holds its arguments as floats: each is checked in double and stored
// back as a float.
float checked(vuri_env_arg id, float value) {
    return static_cast<float>(vuri_arg_check(vuri_env_arg_of(id), value));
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
    // The duration is scaled before its check, so its range line shows
    // seconds; every argument is read before the first check.
    float d = static_cast<float>(vuri_get_value(&argv[0]) * vuri_env_arg_of(vuri_env_arg::duration).scale);
    float a = vuri_get_value(&argv[1]);
    float b = vuri_get_value(&argv[2]);
    float s = vuri_get_value(&argv[3]);
    float r = vuri_get_value(&argv[4]);

    d = checked(vuri_env_arg::duration, d);
    a = checked(vuri_env_arg::attack, a);
    b = checked(vuri_env_arg::bandwidth, b);
    s = checked(vuri_env_arg::sustain, s);
    r = checked(vuri_env_arg::release, r);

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
    ctl->autoenv = vuri_arg_value(vuri_env_arg_of(vuri_env_arg::autoenv), vuri_get_value(&argv[0]));
    if (argc >= 2)
        ctl->autoenv_max = vuri_arg_value(vuri_env_arg_of(vuri_env_arg::autoenv_max), vuri_get_value(&argv[1]));
    ctl->dirty = 1;
}
