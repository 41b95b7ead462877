// The F0 phasor and the one way a fog starts.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/engine.h"
#include "engine/reports.h"

t_start_reports vuri_start_reports{};

namespace {

// autoenv periods of the current F0 for attack, attenuation start and attenuation.
void apply_autoenv(t_ctl* ctl, double a) {
    double dur = ctl->autoenv / a;
    if (ctl->autoenv_max > 0.0) dur = std::min(dur, ctl->autoenv_max);
    if (dur != ctl->tex || dur != ctl->debatt || dur != ctl->atten) {
        ctl->tex = dur;
        ctl->debatt = dur;
        ctl->atten = dur;
        ctl->dirty = 1;
    }
}

// Between the soft and the hard limit the stored envelope times shrink.
// Returns false when the start is refused.
bool within_limits(t_ctl* ctl) {
    if (ctl->limit_high <= 0) return true;
    const std::int32_t used = ctl->list.max - ctl->list.nfree;
    if (used <= ctl->limit_low) return true;
    if (used >= ctl->limit_high) {
        ++ctl->list.refused;
        if (vuri_start_reports.at_limit) vuri_start_reports.at_limit();
        return false;
    }
    // In double: a very negative limit_low must not overflow the difference.
    const double scaler = (static_cast<double>(ctl->limit_high) - used) /
                          (static_cast<double>(ctl->limit_high) - ctl->limit_low);
    host::post("scaler = %f", scaler);
    ctl->tex *= scaler;
    ctl->debatt *= scaler;
    ctl->atten *= scaler;
    ctl->dirty = 1;
    return true;
}

// The start noted for a driver that watches: no allocation, no lock of its own
// (the caller holds the instance's).
void note_start(t_start_notes* s, const t_ctl* ctl, const t_fog* fog, std::int32_t index) {
    if (!s->on) return;
    if (s->count == vuri_start_notes) {
        ++s->dropped;
        return;
    }
    t_start_note& n = s->notes[static_cast<std::size_t>((s->first + s->count++) % vuri_start_notes)];
    n.sample = s->clock + index;
    n.transp = static_cast<float>(ctl->transp);
    n.duration = static_cast<float>(ctl->debatt + ctl->atten);
    n.level = static_cast<float>(fog->level);
    for (std::size_t k = 0; k < n.amp.size(); ++k) n.amp[k] = static_cast<float>(fog->amp[k]);
}

}  // namespace

void vuri_run_phasor(t_vuri* x, const float* freq, const float* offsets, int n) {
    t_ctl* ctl = &x->ctl;
    double phase = ctl->phase;
    const double sr = ctl->sr;
    if (x->test) {
        host::post("enter vuri_run_phasor, freq[0]=%f, offset[0]=%f, n=%d", static_cast<double>(freq[0]),
                   static_cast<double>(offsets[0]), n);
    }
    // A vector of one sample has no second sample to take a slope from.
    const float slope = n > 1 ? offsets[1] - offsets[0] : 0.0f;
    for (int i = 0; i < n; ++i) {
        const double f = static_cast<double>(freq[i]);
        if (f == 0.0) continue;
        const double a = std::fabs(f);
        // Written so that a NaN sample is skipped too instead of poisoning the phase.
        if (!(a < sr)) continue;
        phase += a;
        if (phase >= sr) {
            phase -= sr;
            const double frac = phase / a;
            if (ctl->inputs.sig_offset)
                ctl->offset = static_cast<double>(offsets[i]) + frac * static_cast<double>(slope);
            if (ctl->autoenv != 0.0) apply_autoenv(ctl, a);
            vuri_trigger(x, i, frac * ctl->sr_inv);
        }
    }
    ctl->phase = phase;
}

void vuri_trigger(t_vuri* x, std::int32_t index, double delay) {
    t_ctl* ctl = &x->ctl;
    t_fog_list* list = &ctl->list;
    if (list->free == nullptr) {
        ++list->refused;
        if (vuri_start_reports.out_of_fogs) vuri_start_reports.out_of_fogs();
        return;
    }
    if (!within_limits(ctl)) return;

    t_fog* fog = vuri_take_fog(list);
    if (ctl->dirty) vuri_update(ctl);
    std::memcpy(&fog->amp, &ctl->amp, vuri_block_doubles * sizeof(double));
    fog->reader.scale = ctl->reader.scale;
    fog->reader.max_adv = ctl->reader.max_adv;
    fog->reader.buf = ctl->reader.buf;
    fog->reader.spms = ctl->reader.spms;
    vuri_onset(fog, ctl, index, ctl->sr_inv - delay);
    // The mono renderer has no per-output gain: output 1's goes into the level once.
    if (ctl->nchans == 1) fog->level *= fog->amp[0];
    // A bandwidth above about 226 times the sample rate ("env" takes any)
    // makes one sample's decay underflow and its inverse overflow: the fog dies
    // within its first sample, and its level would be NaN or infinite. It is
    // silent instead.
    if (!std::isfinite(fog->level)) fog->level = 0.0;
    note_start(&x->starts, ctl, fog, index);
}
