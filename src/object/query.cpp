#include "object/query.h"

#include <algorithm>
#include <utility>

#include "control/control.h"
#include "object/vuri.h"
#include "render/reader.h"

namespace edor {

fog_counts fogs(host::t_object* instance) {
    t_vuri* x = reinterpret_cast<t_vuri*>(instance);
    vuri_guard guard(&x->lock, vuri_waiter::message);
    const t_fog_list& list = x->ctl.list;
    return {list.max - list.nfree, list.started, list.max, list.refused};
}

reading next_reading(host::t_object* instance) {
    t_vuri* x = reinterpret_cast<t_vuri*>(instance);
    vuri_guard guard(&x->lock, vuri_waiter::message);
    const t_ctl& c = x->ctl;
    // offset_min is taken off again to give the offset as the user set it.
    return {c.buf_name ? c.buf_name->s_name : "", c.nchans, c.offset - c.offset_min, c.transp};
}

bool reads_span(double frames, int vector_size) {
    return frames <= vector_size * 8.0 && frames < vuri_window_frames - 4;
}

void watch_fog_starts(host::t_object* instance, std::int64_t sample) {
    t_vuri* x = reinterpret_cast<t_vuri*>(instance);
    vuri_guard guard(&x->lock, vuri_waiter::message);
    t_start_notes& s = x->starts;
    s.on = 1;
    s.first = 0;
    s.count = 0;
    s.dropped = 0;
    s.clock = sample;
}

int drain_fog_starts(host::t_object* instance, std::span<fog_start> out, std::int64_t& dropped) {
    t_vuri* x = reinterpret_cast<t_vuri*>(instance);
    vuri_guard guard(&x->lock, vuri_waiter::message);
    t_start_notes& s = x->starts;
    const int n = std::min(s.count, static_cast<int>(std::min<std::size_t>(out.size(), vuri_start_notes)));
    const bool mono = x->ctl.nchans == 1;
    for (int i = 0; i < n; ++i) {
        const t_start_note& note = s.notes[static_cast<std::size_t>((s.first + i) % vuri_start_notes)];
        fog_start& f = out[static_cast<std::size_t>(i)];
        f.sample = note.sample;
        f.transposition = static_cast<double>(note.transp);
        f.duration_s = static_cast<double>(note.duration);
        // The mono renderer took output 1's gain into the level.
        f.level = mono && note.amp[0] != 0.0f ? static_cast<double>(note.level) / static_cast<double>(note.amp[0])
                                              : static_cast<double>(note.level);
        f.gains = note.amp;
    }
    s.first = (s.first + n) % vuri_start_notes;
    s.count -= n;
    dropped += std::exchange(s.dropped, 0);
    return n;
}

void prepare_message(int inlet, std::span<const host::t_atom> message) {
    if (inlet == 0 && message.size() == 1 && message[0].a_type == host::A_LONG)
        vuri_numbered_buffer(message[0].a_w.w_long);
}

}  // namespace edor
