// Pool size, reset, counts, limits and the one-vector diagnostics.
#include "control/args.h"
#include "control/control.h"
#include "control/params.h"
#include "record/names.h"

// Relinking the pool ends every sounding fog, even when n equals the current maximum. The bounding
// comes first because vuri_init_list builds the free list from list.max.
void vuri_maxfogs(t_vuri* x, std::int32_t n) {
    if (vuri_inlet(x) != 0) return;
    const t_count_range& range = vuri_maxfogs_range;
    if (n > range.max) {
        host::error("%s: maxfogs out of range (%d), set to %d", s_vuri_name, n, range.max);
        n = range.max;
    } else if (n < range.min) {
        n = range.min;
    }
    x->ctl.list.max = n;
    vuri_init_list(&x->ctl.list);
}

// Ends every sounding fog; parameters and limits stay.
void vuri_reset(t_vuri* x) {
    if (vuri_inlet(x) != 0) return;
    vuri_init_list(&x->ctl.list);
}

void vuri_freefogs(t_vuri* x) {
    if (vuri_inlet(x) != 0) return;
    host::outlet_int(x->count_outlet, x->ctl.list.nfree);
}

// Derived from the free count, since used fogs have no counter of their own: max 64 with nfree 60
// sends 4.
void vuri_usedfogs(t_vuri* x) {
    if (vuri_inlet(x) != 0) return;
    host::outlet_int(x->count_outlet, x->ctl.list.max - x->ctl.list.nfree);
}

// high 0 switches the limit off; otherwise low < high <= max.
void vuri_limit(t_vuri* x, std::int32_t low, std::int32_t high) {
    if (vuri_inlet(x) != 0) return;
    t_ctl* ctl = &x->ctl;
    if (high == 0) {
        ctl->limit_high = 0;
        return;
    }
    // A refused pair leaves the earlier limits in force. With max 64, the pair 40 and 64 passes;
    // 64 and 64 fails, as within_limits divides by high - low.
    if (high <= low || high > ctl->list.max) {
        host::error("%s: limit: limits out of range (low = %d, high = %d)", s_vuri_name, low, high);
        return;
    }
    ctl->limit_high = high;
    ctl->limit_low = low;
}

void vuri_test(t_vuri* x, std::int32_t n) {
    if (vuri_inlet(x) != 0) return;
    x->test = n;
}
