// Engine state, fogs and buffers made by hand, for driving the engine and the
// renderers without an instance of the object.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/fog.h"
#include "host/host.h"
#include "object/vuri.h"

namespace edor_test {

// Points temp1..temp4 at vectors of its own while it lives.
class scratch_vectors {
public:
    static constexpr int size = 1024;
    scratch_vectors();
    ~scratch_vectors();
    scratch_vectors(const scratch_vectors&) = delete;
    scratch_vectors& operator=(const scratch_vectors&) = delete;

private:
    std::array<std::array<float, size>, 4> vectors_{};
    std::array<float*, 4> saved_{};
    std::int32_t saved_size_ = 0;
};

// A buffer~ record that no host knows, with its own samples: for the readers,
// which take only the record's fields.
struct hand_buffer {
    // value(frame, channel) fills the interleaved samples.
    hand_buffer(std::int32_t nchans, std::int32_t frames, float sr,
                const std::function<float(int, int)>& value);
    hand_buffer(const hand_buffer&) = delete;
    hand_buffer& operator=(const hand_buffer&) = delete;

    std::vector<float> samples;
    host::t_buffer record{};
};

// Engine state as construction and a DSP start leave it: host constants of
// vs and sr, template reader scale and max_adv, transposition 1, amplitude 1
// on every entry, lowpass 1, no buffer name, the pool of `fogs` linked.
std::unique_ptr<t_ctl> make_ctl(int vs = 64, double sr = 44100.0, int fogs = 5);

// A fog start as the trigger makes it, without limits or reports: take,
// update when dirty, copy the template, onset with age sr_inv - delay.
t_fog* start_fog(t_ctl* ctl, std::int32_t index = 0, double delay = 0.0);

// The interpolation table, built once (needs the host's memory).
void need_sampfilt_tab();

// Count of fogs on a list from its head.
int list_length(const t_fog* head);

}  // namespace edor_test
