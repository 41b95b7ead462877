// Class registration, the message table and the inlet and outlet descriptions.
#include <cstdio>
#include <cstring>

#include "control/control.h"
#include "control/params.h"
#include "engine/engine.h"
#include "engine/reports.h"
#include "object/class.h"
#include "object/vuri.h"
#include "record/names.h"
#include "spatial/spatial.h"

using namespace host;

namespace {

// Every entry from the host takes the instance lock once, here; handlers that
// call one another inside do not. Lines printed meanwhile wait until the lock
// is released, so the audio thread never waits on console output.
template <auto Fn>
struct entry;

// The handler is a template argument and its parameter types are deduced from it, so call has the
// handler's own signature and each handler gets its own plain function for the host to store.
template <class... A, void (*Fn)(t_vuri*, A...)>
struct entry<Fn> {
    static void call(t_vuri* x, A... a) {
        // Declared before the guard on purpose: destructors run in reverse order, so the lock is
        // released first and the held lines come out after it.
        console_hold hold;
        vuri_guard guard(&x->lock, vuri_waiter::message);
        Fn(x, a...);
    }
};

// The name an integer on inlet 0 selects is made before the lock is taken:
// making a new symbol allocates.
void vuri_int_entry(t_vuri* x, std::int32_t n) {
    // Only an integer on inlet 0 names a buffer, 7 giving "sample7". The result of gensym is
    // dropped because the call is made for its side effect: the handler's own lookup, under the
    // lock, then finds the symbol.
    if (proxy_getinlet(&x->header.z_ob) == 0) {
        char name[32];
        std::snprintf(name, sizeof name, "sample%ld", static_cast<long>(n));
        gensym(name);
    }
    entry<vuri_int>::call(x, n);
}

}  // namespace

// Writes the description of one inlet or outlet into the host's text; an index outside the
// instance's range leaves the text untouched.
void vuri_assist(t_vuri* x, void* /*box*/, long kind, long index, char* text) {
    constexpr long inlet = 1, outlet = 2;
    if (kind == inlet) {
        if (index >= 0 && index < 9)
            std::strcpy(text, vuri_param_of_inlet(static_cast<std::int32_t>(index)).assistance);
        return;
    }
    if (kind != outlet || index < 0) return;
    const int nchans = x->ctl.nchans;
    // Signal outlets are numbered 0 to nchans - 1, so the index just past them is the integer
    // outlet, which vuri_new makes first to have it placed rightmost.
    if (index == nchans) {
        std::strcpy(text, "(integer) Free or Used Fogs");
        return;
    }
    if (index > nchans) return;
    // Aux sends are the last two signal outlets of every configuration but 1 and 2.
    if (nchans >= 4 && index >= nchans - 2) {
        // With 6 channels, index 4 gives "Aux 1" and index 5 "Aux 2"; 0 to 3 fall through to the
        // plain outputs.
        std::snprintf(text, 32, "(signal) Aux %ld", index - (nchans - 2) + 1);
        return;
    }
    std::snprintf(text, 32, "(signal) Output %ld", index + 1);
}

namespace edor {

int main() {
    post("dir.edor~ version 1.1 (08/2007)");
    zuv_init_utils();
    vuri_start_reports = {vuri_error, vuri_limitwarning};
    // Comes before the addmess calls, which need the class pointer filled in here. The size given
    // is that of the whole record, engine state included.
    setup(&vuri_class, vuri_new, vuri_free, sizeof(t_vuri));

    addmess(vuri_class, "dsp", entry<vuri_dsp>::call, args::host_only);
    // Registered without the entry wrapper, so it runs without the lock; of the instance it reads
    // just the channel count.
    addmess(vuri_class, "assist", vuri_assist, args::host_only);
    addmess(vuri_class, "dblclick", entry<vuri_dblclick>::call, args::host_only);
    addbang(vuri_class, entry<vuri_bang>::call);
    addmess(vuri_class, "reset", entry<vuri_reset>::call, args::none);
    addmess(vuri_class, "freefogs", entry<vuri_freefogs>::call, args::none);
    addmess(vuri_class, "usedfogs", entry<vuri_usedfogs>::call, args::none);
    addmess(vuri_class, "maxfogs", entry<vuri_maxfogs>::call, args::one_int);
    addmess(vuri_class, "silent", entry<vuri_silent>::call, args::one_int);
    addmess(vuri_class, "set", entry<vuri_set>::call, args::one_symbol);
    addmess(vuri_class, "offset", entry<vuri_offset>::call, args::any_atoms);
    addmess(vuri_class, "transp", entry<vuri_transp>::call, args::any_atoms);
    addmess(vuri_class, "bw", entry<vuri_bw>::call, args::any_atoms);
    addmess(vuri_class, "amp", entry<vuri_amp>::call, args::any_atoms);
    addmess(vuri_class, "list", entry<vuri_amplist>::call, args::any_atoms);
    addmess(vuri_class, "tex", entry<vuri_tex>::call, args::any_atoms);
    addmess(vuri_class, "debatt", entry<vuri_debatt>::call, args::any_atoms);
    addmess(vuri_class, "atten", entry<vuri_atten>::call, args::any_atoms);
    addmess(vuri_class, "lp", entry<vuri_lp>::call, args::any_atoms);
    addmess(vuri_class, "env", entry<vuri_env>::call, args::any_atoms);
    addmess(vuri_class, "autoenv", entry<vuri_autoenv>::call, args::any_atoms);
    addmess(vuri_class, "f0phase", entry<vuri_f0phase>::call, args::any_atoms);
    addmess(vuri_class, "limit", entry<vuri_limit>::call, args::two_ints);
    addmess(vuri_class, "test", entry<vuri_test>::call, args::one_int);
    // Integers have an entry of their own because of the symbol made ahead of the lock; floats
    // need none and use the common wrapper.
    addint(vuri_class, vuri_int_entry);
    addfloat(vuri_class, entry<vuri_float>::call);
    addmess(vuri_class, "gain", entry<vuri_gain>::call, args::any_atoms);
    addmess(vuri_class, "pan", entry<vuri_pan>::call, args::any_atoms);
    addmess(vuri_class, "pan8", entry<vuri_pan8>::call, args::any_atoms);
    addmess(vuri_class, "panb", entry<vuri_panb>::call, args::any_atoms);
    addmess(vuri_class, "angle", entry<vuri_angle>::call, args::any_atoms);
    addmess(vuri_class, "direction", entry<vuri_direction>::call, args::any_atoms);
    addmess(vuri_class, "polar", entry<vuri_polar>::call, args::any_atoms);
    addmess(vuri_class, "aux1", entry<vuri_aux1>::call, args::any_atoms);
    addmess(vuri_class, "aux2", entry<vuri_aux2>::call, args::any_atoms);
    addmess(vuri_class, "all", entry<vuri_all>::call, args::none);

    z_add_signalmethod();
    ps_buffer = gensym("buffer~");
    // is_all compares symbols by address, so this must be set before an instance is made from
    // arguments.
    ps_all = gensym("all");
    return 0;
}

// Inside this namespace `main` means edor::main, not the program's own; its address is passed on,
// it is not called here.
void register_module() { host::register_module(s_vuri_name, &main); }

}  // namespace edor
