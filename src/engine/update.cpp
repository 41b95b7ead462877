/*
 * Brings the control state up to date for the next fog start. Setters only mark it dirty;
 * vuri_trigger then calls vuri_update before copying the template into the fog. The angles per
 * sample are computed first because the cosine coefficients use them, and the buffer is looked up
 * by name last.
 */
#include <cmath>

#include "engine/engine.h"
#include "record/names.h"

namespace {

void update_derived(t_ctl* ctl) {
    ctl->pi_tex = ctl->pi / ctl->tex;
    ctl->pi_atten = ctl->pi / ctl->atten;
    ctl->pi_bw = ctl->pi * ctl->bw;
    ctl->decay_inv = std::exp(ctl->sr_inv * ctl->pi_bw);
    // A zero time makes pi_tex infinite; the step is set to 0 so that tex_c stays finite.
    ctl->tex_w = ctl->tex > 0.0 ? ctl->sr_inv * ctl->pi_tex : 0.0;
    ctl->atten_w = ctl->atten > 0.0 ? ctl->sr_inv * ctl->pi_atten : 0.0;
}

void update_template(t_ctl* ctl) {
    ctl->decay = std::exp(ctl->sr_inv * -ctl->pi_bw);
    ctl->tex_c = std::cos(ctl->tex_w) + std::cos(ctl->tex_w);
    ctl->atten_c = std::cos(ctl->atten_w) + std::cos(ctl->atten_w);
    for (std::size_t k = 0; k < ctl->amp.size(); ++k) ctl->amp[k] = static_cast<double>(ctl->chan_amp[k]);
}

// The attenuation ends where the sample ends, at the current transposition.
void update_debatt_from_length(t_ctl* ctl, const host::t_buffer* buf) {
    // An emptied record has no channels, and so no frames.
    const std::int32_t frames = buf->b_nchans > 0 ? buf->b_size / buf->b_nchans : 0;
    const float seconds = static_cast<float>(frames) / buf->b_sr;
    // A 2 s sample at transposition 2 with atten 0.25 gives 2 / 2 - 0.25 = 0.75 s. None of the
    // values derived earlier depend on debatt.
    ctl->debatt = static_cast<double>(seconds) / ctl->transp - ctl->atten;
}

host::t_buffer* find_buffer(host::t_symbol* name) {
    host::t_object* thing = host::symbol_thing(name);
    // The name may be bound to an object of another class, for which the cast below would be
    // wrong.
    if (!thing || host::class_name(thing) != ps_buffer) return nullptr;
    return reinterpret_cast<host::t_buffer*>(thing);
}

void update_binding(t_ctl* ctl) {
    if (!ctl->buf_name) {
        host::error("%s: no sample", s_vuri_name);
        ctl->reader.buf = nullptr;
        return;
    }
    host::t_buffer* buf = find_buffer(ctl->buf_name);
    ctl->reader.buf = buf;
    if (!buf) {
        host::error("%s: no buffer~ %s", s_vuri_name, ctl->buf_name->s_name);
        return;
    }
    if (ctl->all) update_debatt_from_length(ctl, buf);
}

}  // namespace

void vuri_update(t_ctl* ctl) {
    update_derived(ctl);
    update_template(ctl);
    update_binding(ctl);
    // Cleared even when no buffer was found, so vuri_trigger repeats neither the lookup nor the
    // error until dirty is set again.
    ctl->dirty = 0;
}

// The name is looked up at the next fog start, so the buffer need not exist yet.
void vuri_set(t_vuri* x, host::t_symbol* s) {
    if (host::proxy_getinlet(&x->header.z_ob) != 0) return;
    x->ctl.buf_name = s;
    x->ctl.dirty = 1;
}

void vuri_dblclick(t_vuri* x) {
    if (!x->ctl.buf_name) return;
    host::t_buffer* buf = find_buffer(x->ctl.buf_name);
    if (!buf) return;
    // The buffer's own action, as if the double-click were on it.
    host::t_object* obj = &buf->b_obj;
    host::getfn(obj, host::gensym("dblclick")).call<void>(obj);
}
