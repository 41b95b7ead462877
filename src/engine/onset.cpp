/*
 * Turns a start index and the age d of a fog's first sample into its sample counts, oscillator
 * seeds, level and read position. The control state is only read, so vuri_update must have
 * refreshed it. The attack count comes first because the middle count subtracts it.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/engine.h"
#include "zuv/zuv.h"

namespace {

void onset_attack(t_fog* fog, const t_ctl* ctl, double d) {
    const double T = ctl->sr_inv;
    if (T >= ctl->tex) {
        fog->n_tex = 0;
        return;
    }
    // Counts the ages d, d + T, ... up to tex: at 48000 Hz, tex 0.003 and d of half a sample give
    // trunc(144.5) = 144.
    fog->n_tex = zuv_trunc_int32(ctl->sr * (ctl->tex - d) + 1.0);
    const double p = d * ctl->pi_tex;
    // The cosine one and two steps before the first sample; tex_c * tex_y1 - tex_y2 then gives its
    // value at age d.
    fog->tex_y1 = 0.5 * std::cos(p + (ctl->pi - ctl->tex_w));
    fog->tex_y2 = 0.5 * std::cos(p + (ctl->tex_w * -2.0 + ctl->pi));
}

// m: the samples of age at most debatt.
void onset_attenuation(t_fog* fog, const t_ctl* ctl, double d, std::int32_t m) {
    const double T = ctl->sr_inv;
    if (T >= ctl->atten) {
        fog->n_atten = 0;
        return;
    }
    // Sample m is the first one past debatt, and e is how far past it lies.
    const double e = T * m - (ctl->debatt - d);
    // An endless debatt (whole-sample mode at transposition 0) puts the
    // attenuation at no finite time: none, rather than a NaN oscillator.
    if (!std::isfinite(e)) {
        fog->n_atten = 0;
        return;
    }
    fog->n_atten = zuv_trunc_int32(ctl->sr * (ctl->atten - e) + 1.0);
    const double q = e * ctl->pi_atten;
    fog->atten_y1 = 0.5 * std::cos(q - ctl->atten_w);
    fog->atten_y2 = 0.5 * std::cos(ctl->atten_w * -2.0 + q);
}

void onset_reading(t_fog* fog, const t_ctl* ctl, std::int32_t index, double d) {
    const double T = ctl->sr_inv;
    t_reader& r = fog->reader;
    // Extrapolated back to one sample before the vector: at 1000 Hz, index 3, d 0.0005, transp 2
    // and offset 100 give 93 ms.
    r.pos_ms = ((T * index + (T - d)) * ctl->transp) * -1000.0 + ctl->offset;
    r.adv_ms = ctl->transp * ctl->ms_per_vec;
    r.pos = r.pos_ms - r.adv_ms;
    if (r.buf) {
        r.spms = static_cast<double>(r.buf->b_sr / 1000.0f);
        r.pos = r.spms * (r.pos_ms - r.adv_ms);
    }
}

void onset_lowpass(t_fog* fog, const t_ctl* ctl) {
    t_reader& r = fog->reader;
    r.lp_y.fill(0.0);
    r.lp_a = ctl->lp;
    r.lp_a1 = ctl->lp_m1;
    r.lp_decay = std::pow(0.5, ctl->sr_inv * ctl->lp_rate);
}

}  // namespace

void vuri_onset(t_fog* fog, t_ctl* ctl, std::int32_t index, double d) {
    onset_attack(fog, ctl, d);
    fog->delay = index;
    const std::int32_t m = zuv_trunc_int32(ctl->sr * (ctl->debatt - d) + 1.0);
    // decay_inv undoes one sample of decay, so the level stands one sample before age d.
    fog->level = std::exp(d * -ctl->pi_bw) * ctl->decay_inv;
    onset_attenuation(fog, ctl, d, m);
    // Widened: m may sit at a bound (an endless or NaN debatt).
    const std::int64_t mid = std::int64_t{m} - fog->n_tex;
    // A debatt shorter than the attack makes the difference negative, which means no middle part.
    fog->n_mid = static_cast<std::int32_t>(std::clamp<std::int64_t>(mid, 0, INT32_MAX));
    onset_reading(fog, ctl, index, d);
    onset_lowpass(fog, ctl);
}
