// DSP set-up and the perform routines, one per channel count.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "engine/engine.h"
#include "object/class.h"
#include "object/vuri.h"
#include "render/render.h"

namespace {

using walk_fn = void (*)(t_ctl*, float* const*, int);

void free_set(std::array<float*, 4>& set, std::int32_t size);

// One set of scratch vectors per thread that may run perform routines, all
// of one size; one of these per host world.
struct scratch_sets {
    std::array<std::array<float*, 4>, host::max_dsp_threads> sets{};
    int count = 0;
    std::int32_t size = 0;
    ~scratch_sets() {
        for (int i = 0; i < count; ++i) free_set(sets[static_cast<std::size_t>(i)], size);
    }
};

// The calling thread's set, as the renderers see it; none past the sets made.
void use_scratch(int set) {
    const scratch_sets& scratch = host::world_local<scratch_sets>();
    const bool have = set < scratch.count;
    const std::array<float*, 4> none{};
    const std::array<float*, 4>& s = have ? scratch.sets[static_cast<std::size_t>(set)] : none;
    temp1 = s[0], temp2 = s[1], temp3 = s[2], temp4 = s[3];
    temp_size = have ? scratch.size : 0;
}

void free_set(std::array<float*, 4>& set, std::int32_t size) {
    for (float*& t : set) {
        if (t) host::freebytes(t, static_cast<long>(size) * 4);
        t = nullptr;
    }
}

bool make_set(std::array<float*, 4>& set, std::int32_t size) {
    for (float*& t : set) {
        t = static_cast<float*>(host::getbytes(static_cast<long>(size) * 4));
        if (t == nullptr) {
            free_set(set, size);
            return false;
        }
    }
    return true;
}

// The scratch vectors keep the largest size any DSP start asked for, and as
// many sets as the most threads. When a larger set cannot be had, the old
// sets stay for the instances they fit; the one that needed more renders
// silence (and so does a thread without a set).
void size_scratch(std::int32_t n) {
    scratch_sets& scratch = host::world_local<scratch_sets>();
    const int count = std::max(scratch.count, static_cast<int>(host::dsp_threads()));
    if (n > scratch.size) {
        std::array<std::array<float*, 4>, host::max_dsp_threads> fresh{};
        for (int i = 0; i < count; ++i) {
            if (!make_set(fresh[static_cast<std::size_t>(i)], n)) {
                for (int k = 0; k < i; ++k) free_set(fresh[static_cast<std::size_t>(k)], n);
                use_scratch(0);
                return;
            }
        }
        for (int i = 0; i < scratch.count; ++i) free_set(scratch.sets[static_cast<std::size_t>(i)], scratch.size);
        scratch.sets = fresh;
        scratch.count = count;
        scratch.size = n;
    } else {
        for (; scratch.count < count; ++scratch.count)
            if (!make_set(scratch.sets[static_cast<std::size_t>(scratch.count)], scratch.size)) break;
    }
    use_scratch(0);
}

void take_host_constants(t_ctl* ctl, const host::t_signal* s) {
    const double old_sr = ctl->sr;
    ctl->vs = s->s_n;
    ctl->reader.scale = 1.0 / ctl->vs;
    ctl->sr = s->s_sr;
    ctl->sr_inv = 1.0 / ctl->sr;
    ctl->reader.max_adv = ctl->vs * 8;
    ctl->offset_min = (ctl->vs + ctl->vs + 12) * (ctl->sr_inv * 1000);
    ctl->ms_per_vec = (ctl->vs * ctl->sr_inv) * 1000;
    ctl->nyquist = ctl->sr * 0.5;
    if (ctl->sr != old_sr) {
        // Decay and oscillator steps are per sample: the next fog recomputes them.
        ctl->dirty = 1;
        // The phase counts in Hz x samples: keep the same fraction of a period, so
        // that a lower rate cannot leave it past a wrap by more than one sample.
        if (old_sr > 0.0) ctl->phase = ctl->phase / old_sr * ctl->sr;
    }
}

// Loud fogs can add up past the float range: such a sample is held at the
// largest float, so that no infinity reaches the host.
void hold_in_range(float* const* outs, int nouts, int n) {
    constexpr float big = std::numeric_limits<float>::max();
    // Every sample stored, so that the loop vectorizes.
    for (int k = 0; k < nouts; ++k)
        for (int i = 0; i < n; ++i) {
            const float x = outs[k][i];
            outs[k][i] = std::isinf(x) ? std::copysign(big, x) : x;
        }
}

void perform_vector(t_vuri* x, const float* freq, const float* offsets, float* const* outs, int nouts, int n,
                    walk_fn walk) {
    vuri_guard guard(&x->lock);
    t_ctl* ctl = &x->ctl;
    if (x->test) {
        host::post("ctl->inputs.sig_f0=%d", ctl->inputs.sig_f0);
        host::post("ctl->inputs.sig_offset=%d", ctl->inputs.sig_offset);
    }
    // Without scratch vectors of this size nothing may render; fogs neither
    // start nor move, so the pool stays as it is.
    use_scratch(host::dsp_thread_index());
    const bool can_render = temp_size >= n;
    if (can_render && ctl->inputs.sig_f0) vuri_run_phasor(x, freq, offsets, n);
    for (int k = 0; k < nouts; ++k) {
        for (int i = 0; i < n; ++i) outs[k][i] = 0.0f;
    }
    if (can_render) walk(ctl, outs, n);
    hold_in_range(outs, nouts, n);
    if (x->starts.on) x->starts.clock += n;
    x->test = 0;
}

// w: [routine, object, F0, offset, N outputs, n]
template <int N, walk_fn Walk>
host::t_int* perform(host::t_int* w) {
    auto* x = reinterpret_cast<t_vuri*>(w[1]);
    const auto* freq = reinterpret_cast<const float*>(w[2]);
    const auto* offsets = reinterpret_cast<const float*>(w[3]);
    std::array<float*, N> outs;
    for (int k = 0; k < N; ++k) outs[k] = reinterpret_cast<float*>(w[4 + k]);
    const int n = static_cast<int>(w[4 + N]);
    perform_vector(x, freq, offsets, outs.data(), N, n, Walk);
    return w + N + 5;
}

host::t_perfroutine routine_for(std::int32_t nchans) {
    switch (nchans) {
    case 1: return vuri_dsp_perform1;
    case 2: return vuri_dsp_perform2;
    case 4: return vuri_dsp_perform4;
    case 6: return vuri_dsp_perform6;
    case 10: return vuri_dsp_perform10;
    default: return nullptr;
    }
}

}  // namespace

host::t_int* vuri_dsp_perform1(host::t_int* w) { return perform<1, vuri_run_all1>(w); }
host::t_int* vuri_dsp_perform2(host::t_int* w) { return perform<2, vuri_run_all2>(w); }
host::t_int* vuri_dsp_perform4(host::t_int* w) { return perform<4, vuri_run_all4>(w); }
host::t_int* vuri_dsp_perform6(host::t_int* w) { return perform<6, vuri_run_all6>(w); }
host::t_int* vuri_dsp_perform10(host::t_int* w) { return perform<10, vuri_run_all10>(w); }

void vuri_dsp(t_vuri* x, host::t_signal** sp, short* count) {
    t_ctl* ctl = &x->ctl;
    ctl->inputs.sig_f0 = count[0] > 0 ? 1 : 0;
    ctl->inputs.sig_offset = count[1] > 0 ? 1 : 0;

    const std::int32_t n = sp[0]->s_n;
    const host::t_perfroutine routine = routine_for(ctl->nchans);
    if (routine) {
        std::array<host::t_int, 14> words{};
        words[0] = reinterpret_cast<host::t_int>(x);
        words[1] = reinterpret_cast<host::t_int>(sp[0]->s_vec);
        words[2] = reinterpret_cast<host::t_int>(sp[1]->s_vec);
        for (int k = 0; k < ctl->nchans; ++k) words[3 + k] = reinterpret_cast<host::t_int>(sp[9 + k]->s_vec);
        words[3 + ctl->nchans] = n;
        host::dsp_addv(routine, ctl->nchans + 4, words.data());
    } else {
        host::error("%s: illegal internal channel count", s_vuri_name);
    }
    if (n > 64) {
        host::error("%s: signal vector size = %d (required to be smaller or equal to 64)", s_vuri_name, n);
    }
    take_host_constants(ctl, sp[0]);
    size_scratch(n);
}
