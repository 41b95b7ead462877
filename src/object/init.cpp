/*
 * Sets the engine's defaults and derives its timing values from the current vector size and sample
 * rate; vuri_dsp recomputes those for the signal it is given.
 */
#include "object/vuri.h"
#include "zuv/zuv.h"

void vuri_init(t_ctl* ctl) {
    ctl->buf_name = nullptr;
    ctl->bw = 0.0;
    ctl->offset = 0.0;
    ctl->transp = 1.0;
    ctl->chan_amp.fill(0.0f);

    ctl->dirty = 1;
    ctl->tex = 0.0;
    ctl->debatt = 0.0;
    ctl->atten = 0.0;
    ctl->gain = 1.0;
    ctl->autoenv = 0.0;
    ctl->autoenv_max = 0.0;

    ctl->vs = zuv_get_vs();
    ctl->sr = zuv_get_srate();
    ctl->sr_inv = 1.0 / ctl->sr;
    ctl->pi = 3.141592653589793;
    ctl->phase = 0.0;
    ctl->ms_per_vec = (ctl->vs / ctl->sr) * 1000.0;
    ctl->nyquist = ctl->sr * 0.5;
    // With 64 samples at 48000 Hz: 140 samples, about 2.92 ms.
    ctl->offset_min = (ctl->vs + ctl->vs + 12.0) * (ctl->sr_inv * 1000.0);
}
