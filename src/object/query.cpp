#include "object/query.h"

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
    return {c.buf_name ? c.buf_name->s_name : "", c.nchans, c.offset - c.offset_min, c.transp};
}

bool reads_span(double frames, int vector_size) {
    return frames <= vector_size * 8.0 && frames < vuri_window_frames - 4;
}

void prepare_message(int inlet, std::span<const host::t_atom> message) {
    if (inlet == 0 && message.size() == 1 && message[0].a_type == host::A_LONG)
        vuri_numbered_buffer(message[0].a_w.w_long);
}

}  // namespace edor
