// The fog parameter messages of inlet 0.
#include <cmath>
#include <optional>

#include "control/args.h"
#include "control/control.h"
#include "record/names.h"

namespace {

struct param_range {
    const char* name;  // as the range line shows it
    double min;
    double max;
    double replacement;
};

// The first argument of a single-value message, range-checked; nothing when
// the message is not for inlet 0 or has no argument.
std::optional<double> first_value(t_vuri* x, const char* message, short argc, const host::t_atom* argv,
                                  const param_range& range) {
    if (vuri_inlet(x) != 0) return std::nullopt;
    if (argc < 1) {
        host::error("%s: insufficient arguments for %s message", s_vuri_name, message);
        return std::nullopt;
    }
    return vuri_range_check(range.name, vuri_get_value(&argv[0]), range.min, range.max, range.replacement);
}

}  // namespace

void vuri_offset(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    const auto r = first_value(x, "offset", argc, argv, {"offset", 0.0, vuri_big, 0.0});
    if (!r) return;
    x->ctl.offset = static_cast<float>(*r + x->ctl.offset_min);
    x->ctl.dirty = 1;
}

void vuri_transp(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    const auto r = first_value(x, "transp", argc, argv, {"transposition", 0.0, vuri_big, 1.0});
    if (!r) return;
    x->ctl.transp = *r;
    x->ctl.dirty = 1;
}

void vuri_bw(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    const double nyquist = static_cast<float>(x->ctl.nyquist);
    const auto r = first_value(x, "bw", argc, argv, {"bandwidth", 0.0, nyquist, 0.0});
    if (!r) return;
    x->ctl.bw = *r;
    x->ctl.dirty = 1;
}

void vuri_amp(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    const auto r = first_value(x, "amp", argc, argv, {"amplitude", -vuri_big, vuri_big, 0.0});
    if (!r) return;
    x->ctl.chan_amp.fill(static_cast<float>(*r));
    x->ctl.dirty = 1;
}

void vuri_tex(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    const auto r = first_value(x, "tex", argc, argv, {"tex", 0.0, vuri_big, 0.0});
    if (!r) return;
    x->ctl.tex = *r * 0.001;
    x->ctl.dirty = 1;
}

void vuri_debatt(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    if (vuri_inlet(x) == 0 && argc >= 1 && argv[0].a_type == host::A_SYM && argv[0].a_w.w_sym == ps_all) {
        vuri_all(x);
        return;
    }
    const auto r = first_value(x, "debatt", argc, argv, {"debatt", 0.0, vuri_big, 0.0});
    if (!r) return;
    x->ctl.debatt = *r * 0.001;
    x->ctl.all = 0;
    x->ctl.dirty = 1;
}

void vuri_atten(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    const auto r = first_value(x, "atten", argc, argv, {"atten", 0.0, vuri_big, 0.0});
    if (!r) return;
    x->ctl.atten = *r * 0.001;
    x->ctl.dirty = 1;
}

// lp1 in octaves (0 = open), lp2 the halvings of the coefficient per second.
void vuri_lp(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    const auto lp1 = first_value(x, "lp", argc, argv, {"lp1", -vuri_big, 0.0, 0.0});
    if (!lp1) return;
    const float a = static_cast<float>(std::pow(0.5, -*lp1));
    double lp2 = 0.0;
    if (argc >= 2) lp2 = vuri_range_check("lp2", vuri_get_value(&argv[1]), 0.0, vuri_big, 0.0);

    t_ctl* ctl = &x->ctl;
    ctl->lp_rate = lp2;
    ctl->dirty = 1;
    ctl->lp = a;
    ctl->lp_m1 = a - 1.0f;
}

// Moves the phasor at once; derived values do not depend on it.
void vuri_f0phase(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    const auto p = first_value(x, "f0phase", argc, argv, {"f0phase", 0.0, 1.0, 0.0});
    if (!p) return;
    x->ctl.phase = *p * x->ctl.sr;
}

void vuri_all(t_vuri* x) {
    const std::int32_t inlet = vuri_inlet(x);
    if (inlet != 0 && inlet != 6) return;
    x->ctl.dirty = 1;
    x->ctl.all = 1;
}
