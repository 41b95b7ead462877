/*
 * Builds engine state by hand so that tests can start fogs and run readers directly. make_ctl
 * fills a t_ctl and links its fog list; start_fog then takes a fog from that list and copies the
 * template into it. scratch_vectors redirects the global temp pointers and puts them back when
 * destroyed, so nested ones must end in reverse order.
 */
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/engine.h"
#include "render/reader.h"

namespace edor_test {

scratch_vectors::scratch_vectors()
    : saved_{temp1, temp2, temp3, temp4}, saved_size_(temp_size) {
    temp1 = vectors_[0].data();
    temp2 = vectors_[1].data();
    temp3 = vectors_[2].data();
    temp4 = vectors_[3].data();
    temp_size = size;
}

scratch_vectors::~scratch_vectors() {
    temp1 = saved_[0];
    temp2 = saved_[1];
    temp3 = saved_[2];
    temp4 = saved_[3];
    temp_size = saved_size_;
}

hand_buffer::hand_buffer(std::int32_t nchans, std::int32_t frames, float sr,
                         const std::function<float(int, int)>& value)
    : samples(static_cast<std::size_t>(nchans) * frames) {
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < nchans; ++c) samples[static_cast<std::size_t>(f) * nchans + c] = value(f, c);
    record.b_nchans = nchans;
    record.b_samples = samples.data();
    // Counts samples, not frames: 2 channels of 100 frames give 200.
    record.b_size = nchans * frames;
    record.b_sr = sr;
}

std::unique_ptr<t_ctl> make_ctl(int vs, double sr, int fogs) {
    auto ctl = std::make_unique<t_ctl>();
    ctl->transp = 1.0;
    ctl->chan_amp.fill(1.0f);
    ctl->gain = 1.0;
    ctl->lp = 1.0;
    ctl->lp_m1 = 0.0;
    // Makes the first start_fog call vuri_update before it copies the amplitudes.
    ctl->dirty = 1;
    ctl->pi = 3.141592653589793;
    ctl->vs = vs;
    ctl->sr = sr;
    ctl->sr_inv = 1.0 / sr;
    ctl->nyquist = sr * 0.5;
    ctl->ms_per_vec = (ctl->vs * ctl->sr_inv) * 1000.0;
    // With vs 64 at 44100 Hz this is 140 samples, about 3.17 ms.
    ctl->offset_min = (ctl->vs + ctl->vs + 12.0) * (ctl->sr_inv * 1000.0);
    ctl->reader.scale = 1.0 / ctl->vs;
    ctl->reader.max_adv = ctl->vs * 8.0;
    ctl->list.max = fogs;
    vuri_init_list(&ctl->list);
    return ctl;
}

t_fog* start_fog(t_ctl* ctl, std::int32_t index, double delay) {
    t_fog* fog = vuri_take_fog(&ctl->list);
    // Must come before the copy below, or the fog would start with stale amplitudes.
    if (ctl->dirty) vuri_update(ctl);
    std::memcpy(fog->amp.data(), ctl->amp.data(), vuri_block_doubles * sizeof(double));
    fog->reader.scale = ctl->reader.scale;
    fog->reader.max_adv = ctl->reader.max_adv;
    fog->reader.buf = ctl->reader.buf;
    fog->reader.spms = ctl->reader.spms;
    vuri_onset(fog, ctl, index, ctl->sr_inv - delay);
    return fog;
}

void need_sampfilt_tab() { ASSERT_EQ(zuv_make_sampfilt_tab(), 1); }

int list_length(const t_fog* head) {
    int n = 0;
    for (; head; head = head->next) ++n;
    return n;
}

}  // namespace edor_test
