// The fog parameter messages of inlet 0.
#include <cmath>
#include <optional>

#include "control/args.h"
#include "control/control.h"
#include "control/params.h"
#include "record/names.h"

namespace {

// The first argument of a single-value message, checked and scaled; nothing
// when the message is not for inlet 0 or has no argument.
std::optional<double> first_value(t_vuri* x, vuri_param id, short argc, const host::t_atom* argv) {
    const t_param& p = vuri_param_of(id);
    // Tested before the argument count, so a message to another inlet is dropped without an error
    // line.
    if (vuri_inlet(x) != 0) return std::nullopt;
    if (argc < 1) {
        host::error("%s: insufficient arguments for %s message", s_vuri_name, p.message);
        return std::nullopt;
    }
    // A value out of range still yields a result: transp -2 gives the replacement 1. Scaling
    // follows the check, so tex 50 (ms) returns 0.05 (s).
    return vuri_param_value(p, x->ctl, vuri_get_value(&argv[0]));
}

// A message that sets one parameter of the next fogs as it reads it.
void set_param(t_vuri* x, vuri_param id, double t_ctl::*field, short argc, const host::t_atom* argv) {
    const auto r = first_value(x, id, argc, argv);
    if (!r) return;
    x->ctl.*field = *r;
    x->ctl.dirty = 1;
}

}  // namespace

void vuri_offset(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    const auto r = first_value(x, vuri_param::offset, argc, argv);
    if (!r) return;
    // The argument counts from offset_min, so 0 selects offset_min itself. The sum is rounded to
    // single precision.
    x->ctl.offset = static_cast<float>(*r + x->ctl.offset_min);
    // Tells the engine that values derived from the controls are out of date; without it the new
    // setting could go unnoticed.
    x->ctl.dirty = 1;
}

void vuri_transp(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    set_param(x, vuri_param::transp, &t_ctl::transp, argc, argv);
}

void vuri_bw(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    set_param(x, vuri_param::bw, &t_ctl::bw, argc, argv);
}

void vuri_amp(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    const auto r = first_value(x, vuri_param::amp, argc, argv);
    if (!r) return;
    // One number sets every channel alike, replacing any differences between them.
    x->ctl.chan_amp.fill(static_cast<float>(*r));
    x->ctl.dirty = 1;
}

void vuri_tex(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    set_param(x, vuri_param::tex, &t_ctl::tex, argc, argv);
}

void vuri_debatt(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    // The symbol has to be caught before first_value, which would read it as a number. On another
    // inlet the test fails and first_value then drops the message.
    if (vuri_inlet(x) == 0 && argc >= 1 && argv[0].a_type == host::A_SYM && argv[0].a_w.w_sym == ps_all) {
        vuri_all(x);
        return;
    }
    const auto r = first_value(x, vuri_param::debatt, argc, argv);
    if (!r) return;
    x->ctl.debatt = *r;
    // An explicit time ends the mode that vuri_all switched on.
    x->ctl.all = 0;
    x->ctl.dirty = 1;
}

void vuri_atten(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    set_param(x, vuri_param::atten, &t_ctl::atten, argc, argv);
}

// lp1 in octaves (0 = open), lp2 the halvings of the coefficient per second.
void vuri_lp(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    const auto lp1 = first_value(x, vuri_param::lp1, argc, argv);
    if (!lp1) return;
    // Equals 2 to the power lp1. The range check keeps lp1 at or below 0, so the coefficient stays
    // within 0 to 1: -1 gives 0.5, -2 gives 0.25.
    const float a = static_cast<float>(std::pow(0.5, -*lp1));
    // A message with lp1 alone resets the rate to 0 rather than keeping the earlier one.
    double lp2 = 0.0;
    if (argc >= 2) lp2 = vuri_param_value(vuri_param_of(vuri_param::lp2), x->ctl, vuri_get_value(&argv[1]));

    t_ctl* ctl = &x->ctl;
    ctl->lp_rate = lp2;
    ctl->dirty = 1;
    ctl->lp = a;
    // Must always be lp minus 1, so both change together: lp 0.5 goes with -0.5.
    ctl->lp_m1 = a - 1.0f;
}

// Moves the phasor at once; derived values do not depend on it.
void vuri_f0phase(t_vuri* x, host::t_symbol*, short argc, host::t_atom* argv) {
    const auto p = first_value(x, vuri_param::f0phase, argc, argv);
    if (!p) return;
    // The phase is held scaled by the sample rate: 0.25 at 48000 Hz is stored as 12000.
    x->ctl.phase = *p * x->ctl.sr;
}

void vuri_all(t_vuri* x) {
    const std::int32_t inlet = vuri_inlet(x);
    // Inlet 6 is the one whose numbers set debatt, so it is accepted beside inlet 0. The stored
    // debatt is left as it was.
    if (inlet != 0 && inlet != 6) return;
    x->ctl.dirty = 1;
    x->ctl.all = 1;
}
