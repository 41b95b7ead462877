#include "engine/fog.h"
#include "render/lanes.h"
#include "render/reader.h"
#include "render/render.h"
#include "render/shape.h"

// The trigger folded output 1's amplitude into the level: no gain here.
int vuri_run_one1(t_fog* fog, float* out, int n) {
    vuri_read(&fog->reader, temp1, n);
    fog->reader.pos_ms += fog->reader.adv_ms;
    const float* s = temp1;
    return vuri_shape(fog, n, [=](int j, double e) { out[j] = static_cast<float>(static_cast<double>(out[j]) + e * static_cast<double>(s[j])); });
}

// A fog without a buffer runs its envelope silently to the end.
void vuri_run_all1(t_ctl* ctl, float* const* outs, int n) {
    if constexpr (vuri_lanes_built) {
        if (vuri_render_path >= vuri_path_lanes) {
            vuri_walk_lanes<1>(
                &ctl->list, outs, n, false, [](const t_fog*) { return 1; },
                [&](t_fog* fog) { return vuri_run_one1(fog, outs[0], n); });
            return;
        }
    }
    t_fog** link = &ctl->list.used;
    while (t_fog* fog = *link) {
        if (vuri_run_one1(fog, outs[0], n))
            link = &fog->next;
        else
            vuri_retire_fog(&ctl->list, link);
    }
}
