// Modules, classes and the life of an instance.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "host/internal.h"

namespace host {

namespace {

struct module {
    module_main entry = nullptr;
    bool loaded = false;
};

// The process's, shared by every world. The mutex is held over an entry
// point, so that a class is whole before another world finds it.
struct registry {
    // Recursive because load holds it while an entry point runs, and that entry point's calls to
    // setup_class, z_add_signalmethod or load lock it again on the same thread.
    std::recursive_mutex mutex;
    std::map<std::string, module, std::less<>> modules;
    std::deque<t_class> classes;      // a deque: classes never move
    t_symbol* loading = nullptr;      // name of the module whose entry point runs
    t_class* last_set_up = nullptr;   // what z_add_signalmethod marks
};

registry& reg() {
    static registry r;
    return r;
}

constexpr std::size_t record_alignment = std::max<std::size_t>(alignof(std::max_align_t), 16);

// Compares symbol pointers, not text, so the name must come from gensym. The result may be used
// after the lock is gone because elements of the deque stay where they are.
t_class* find_class(t_symbol* name) {
    std::lock_guard lock(reg().mutex);
    for (t_class& c : reg().classes)
        if (c.name == name) return &c;
    return nullptr;
}

// Destroys and releases a record made by newobject, without its free method.
void release(t_object* obj) {
    // Read first, since the record must not be read once destroy has run. The unique_ptr keeps the
    // state alive through destroy and frees it on return.
    const t_class* cls = obj->o_class;
    std::unique_ptr<object_state> state(obj->o_state);
    if (cls->destroy) cls->destroy(obj);
    std::free(obj);
}

}  // namespace

std::vector<t_object*>& live_instances() { return here().instances; }

namespace detail {

void setup_class(t_class** cls, std::size_t size, erased_fn new_method, new_fn new_thunk,
                 erased_fn free_method, free_thunk free_thunk, construct_fn construct,
                 destroy_fn destroy) {
    registry& r = reg();
    std::lock_guard lock(r.mutex);
    t_class& c = r.classes.emplace_back();
    // Inside load the class takes the module's name, which is what load's closing find_class looks
    // for.
    c.name = r.loading ? r.loading : gensym("");
    c.size = size;
    c.new_method = new_method;
    c.new_thunk = new_thunk;
    c.free_method = free_method;
    c.free_thunk = free_thunk;
    c.construct = construct;
    c.destroy = destroy;
    r.last_set_up = &c;
    if (cls) *cls = &c;
}

void add_method(t_class* cls, t_method_entry entry) {
    if (!cls) return;
    for (t_method_entry& e : cls->methods) {
        if (e.selector == entry.selector) {
            e = entry;  // a later registration of a selector replaces the earlier one
            return;
        }
    }
    cls->methods.push_back(entry);
}

}  // namespace detail

// Acts on the class set up last, so an entry point that sets up two classes must call this after
// the first setup_class and before the second to mark the first.
void z_add_signalmethod() {
    std::lock_guard lock(reg().mutex);
    if (t_class* c = reg().last_set_up) c->is_signal = true;
}

t_symbol* class_name(const t_object* obj) {
    return obj && obj->o_class ? obj->o_class->name : nullptr;
}

std::int32_t proxy_getinlet(const t_object* obj) {
    return obj && obj->o_state ? obj->o_state->inlet.load(std::memory_order_relaxed) : 0;
}

t_method getfn(t_object* obj, t_symbol* selector) {
    if (!obj || !obj->o_class) return t_method{};
    for (const t_method_entry& e : obj->o_class->methods)
        if (e.selector == selector) return t_method{&e};
    return t_method{};
}

t_method find_method(t_object* obj, std::string_view selector) { return getfn(obj, gensym(selector)); }

void* newobject(t_class* cls) {
    if (!cls || !cls->construct) return nullptr;
    std::size_t bytes = std::max<std::size_t>(cls->size, 1);
    // aligned_alloc wants a multiple of the alignment, so the size is rounded up: with an
    // alignment of 16, 40 bytes become 55 / 16 * 16 = 48, and a size of 0 becomes 1, then 16.
    bytes = (bytes + record_alignment - 1) / record_alignment * record_alignment;
    void* memory = std::aligned_alloc(record_alignment, bytes);
    if (!memory) return nullptr;
    std::memset(memory, 0, bytes);
    cls->construct(memory);
    auto* obj = static_cast<t_object*>(memory);
    // The header is filled in after construct, which may write over the whole record.
    obj->o_class = cls;
    obj->o_state = std::make_unique<object_state>().release();
    // Being on this list is what lets freeobject accept the record and newinstance find it again
    // when the new method fails.
    live_instances().push_back(obj);
    return memory;
}

void z_dsp_setup(t_pxobject* obj, short n) {
    if (!obj || !obj->z_ob.o_state) return;
    object_state* st = obj->z_ob.o_state;
    st->has_signal_header = true;
    st->nsig_in = std::max<short>(n, 0);
    // Connections start out cleared, so connect_signal has to come after this call to count.
    st->connected.assign(static_cast<std::size_t>(st->nsig_in), false);
    obj->z_nsig_in = st->nsig_in;
    obj->z_in = 0;
}

void z_dsp_free(t_pxobject* obj) {
    if (obj) dsp_forget(&obj->z_ob);
}

// Registering a name again replaces its entry point until the module is loaded; after that the
// call changes nothing.
void register_module(std::string_view name, module_main entry) {
    registry& r = reg();
    std::lock_guard lock(r.mutex);
    auto it = r.modules.find(name);
    if (it == r.modules.end()) {
        r.modules.emplace(std::string(name), module{entry, false});
    } else if (!it->second.loaded) {
        it->second.entry = entry;
    }
}

t_class* load(std::string_view name) {
    registry& r = reg();
    t_symbol* sym = gensym(name);
    std::lock_guard lock(r.mutex);
    auto it = r.modules.find(name);
    if (it == r.modules.end()) return nullptr;
    if (!it->second.loaded) {
        // Set before the entry point runs, so that an entry point which loads its own name does
        // not start itself again.
        it->second.loaded = true;
        // An entry point may load another module. If A's loads B, the name goes A, B, then back to
        // A, so classes A sets up afterwards still get A's name.
        t_symbol* outer = r.loading;
        r.loading = sym;
        it->second.entry();
        r.loading = outer;
    }
    return find_class(sym);
}

std::vector<std::string> message_names(std::string_view class_name_text) {
    std::vector<std::string> names;
    if (const t_class* cls = find_class(gensym(class_name_text)))
        for (const t_method_entry& m : cls->methods)
            if (m.kind != method_kind::host_only) names.emplace_back(m.selector->s_name);
    return names;
}

t_object* newinstance(std::string_view class_name_text, std::span<const t_atom> args) {
    t_class* cls = find_class(gensym(class_name_text));
    if (!cls) cls = load(class_name_text);
    if (!cls || !cls->new_thunk || !cls->new_method) return nullptr;

    // The new method gets a pointer it may write through, so it works on a copy. Its count is a
    // short: of 40000 atoms the first 32767 are passed.
    std::vector<t_atom> argv(args.begin(), args.end());
    if (argv.size() > 32767) argv.resize(32767);
    std::vector<t_object*>& live = live_instances();
    // The length before the call tells which records the new method added: if it returns null,
    // those past this length are taken off from the back and released.
    const std::size_t before = live.size();
    t_object* obj = cls->new_thunk(cls->new_method, cls->name, static_cast<short>(argv.size()), argv.data());
    if (!obj) {
        // A new method that fails after newobject leaves a record nobody owns.
        while (live.size() > before) {
            t_object* orphan = live.back();
            live.pop_back();
            dsp_forget(orphan);
            release(orphan);
        }
    }
    return obj;
}

void freeobject(t_object* obj) {
    if (!obj) return;
    std::vector<t_object*>& live = live_instances();
    auto it = std::find(live.begin(), live.end(), obj);
    if (it == live.end()) return;  // not an instance of ours (a buffer~, or freed already)
    const t_class* cls = obj->o_class;
    // The free method runs first, while the record and its state are whole. The routines then
    // leave the chain before the memory goes, or a tick would call them with pointers into a freed
    // record.
    if (cls->free_thunk) cls->free_thunk(cls->free_method, obj);
    dsp_forget(obj);
    auto at = std::find(live.begin(), live.end(), obj);  // the free method may have changed the list
    if (at != live.end()) live.erase(at);
    release(obj);
}

}  // namespace host
