// Message delivery: selectors to methods, atoms checked against the registered kinds.
#include <cctype>

#include "host/internal.h"

namespace host {

namespace {

// The selectors tested below are compared by pointer, which relies on gensym giving one t_symbol
// per name.
struct selectors {
    t_symbol* bang = gensym("bang");
    t_symbol* integer = gensym("int");
    t_symbol* floating = gensym("float");
    t_symbol* list = gensym("list");
};

// The table is filled by the first call, so gensym is not run before something asks for a
// selector.
const selectors& sel() {
    static const selectors s;
    return s;
}

bool is_number(const t_atom& a) { return a.a_type == A_LONG || a.a_type == A_FLOAT; }

// Check is_number first: an atom of any type but A_LONG is read here as a float.
std::int32_t as_int(const t_atom& a) {
    return a.a_type == A_LONG ? a.a_w.w_long : trunc_int32(static_cast<double>(a.a_w.w_float));
}

double as_double(const t_atom& a) {
    return a.a_type == A_LONG ? static_cast<double>(a.a_w.w_long) : static_cast<double>(a.a_w.w_float);
}

// Looks only in the object's own class, front to back, so the first of two entries with the same
// selector wins. Null when there is none.
const t_method_entry* find_entry(const t_object* obj, t_symbol* selector) {
    for (const t_method_entry& e : obj->o_class->methods)
        if (e.selector == selector) return &e;
    return nullptr;
}

const char* name_of(const t_object* obj) { return obj->o_class->name->s_name; }

void bad_arguments(const t_object* obj, t_symbol* selector) {
    error("%s: bad arguments for message \"%s\"", name_of(obj), selector->s_name);
}

void not_understood(const t_object* obj, t_symbol* selector) {
    error("%s: doesn't understand \"%s\"", name_of(obj), selector->s_name);
}

// Calls one entry with the atoms converted for its kind; `selector` names the
// message in the bad-arguments line.
void call_entry(t_object* obj, const t_method_entry& e, t_symbol* selector, std::span<const t_atom> args) {
    // The kind tells which signature the stored thunk really has, so each cast must match its
    // kind. Atoms beyond those a kind needs are ignored: "int 3 4" to a one_int entry passes 3.
    switch (e.kind) {
        case method_kind::none:
        case method_kind::bang:
            reinterpret_cast<thunk_none>(e.thunk)(e.fn, obj);
            return;
        case method_kind::one_int:
        case method_kind::integer:
            if (args.empty() || !is_number(args[0])) return bad_arguments(obj, selector);
            reinterpret_cast<thunk_long>(e.thunk)(e.fn, obj, as_int(args[0]));
            return;
        case method_kind::floating:
            if (args.empty() || !is_number(args[0])) return bad_arguments(obj, selector);
            reinterpret_cast<thunk_float>(e.thunk)(e.fn, obj, as_double(args[0]));
            return;
        case method_kind::two_ints:
            if (args.size() < 2 || !is_number(args[0]) || !is_number(args[1])) return bad_arguments(obj, selector);
            reinterpret_cast<thunk_two>(e.thunk)(e.fn, obj, as_int(args[0]), as_int(args[1]));
            return;
        case method_kind::one_symbol:
            if (args.empty() || args[0].a_type != A_SYM) return bad_arguments(obj, selector);
            reinterpret_cast<thunk_sym>(e.thunk)(e.fn, obj, args[0].a_w.w_sym);
            return;
        case method_kind::any_atoms: {
            // The handler gets a writable copy, since the caller's atoms are const. The cap keeps
            // the count within a short: of 40000 atoms, the first 32767 arrive.
            std::vector<t_atom> copy(args.begin(), args.begin() + std::min<std::size_t>(args.size(), 32767));
            reinterpret_cast<thunk_gimme>(e.thunk)(e.fn, obj, selector, static_cast<short>(copy.size()),
                                                   copy.data());
            return;
        }
        // Both callers filter out host_only entries before they get here, so this case only backs
        // them up.
        case method_kind::host_only:
            return not_understood(obj, selector);
    }
}

// A number as "int" or "float": its own handler, else the other one.
bool route_number(t_object* obj, t_symbol* selector, std::span<const t_atom> args) {
    const selectors& s = sel();
    // Null for any selector but "int" and "float", which leaves the message to dispatch.
    t_symbol* other = selector == s.integer ? s.floating : selector == s.floating ? s.integer : nullptr;
    if (!other) return false;
    const t_method_entry* e = find_entry(obj, selector);
    // A host_only entry counts as absent, both here and for the other selector.
    if (!e || e->kind == method_kind::host_only) e = find_entry(obj, other);
    if (!e || e->kind == method_kind::host_only) return false;
    // The atom is converted for the kind of the entry found, so "int 3" reaches a lone floating
    // handler as 3.0. The selector stays the one sent, for the error line.
    call_entry(obj, *e, selector, args);
    return true;
}

void dispatch(t_object* obj, t_symbol* selector, std::span<const t_atom> args) {
    const selectors& s = sel();
    if (route_number(obj, selector, args)) return;
    // Neither number handler exists, so the search below could find nothing usable.
    if (selector == s.integer || selector == s.floating) return not_understood(obj, selector);

    const t_method_entry* e = find_entry(obj, selector);
    if (e && e->kind != method_kind::host_only) return call_entry(obj, *e, selector, args);
    // A one-number list counts as that number only if the class has no "list" entry at all; a
    // host_only one blocks this. "list 5" then acts as "int 5", while "list 5 6" is not
    // understood.
    if (!e && selector == s.list && args.size() == 1 && is_number(args[0])) {
        if (route_number(obj, args[0].a_type == A_LONG ? s.integer : s.floating, args)) return;
    }
    not_understood(obj, selector);
}

// Sets the inlet for proxy_getinlet while a message is delivered; restores the
// previous one after, so a handler may send to itself.
class inlet_scope {
public:
    inlet_scope(t_object* obj, int inlet) : obj_(obj) {
        if (object_state* st = obj_->o_state) {
            // The exchange keeps the inlet of the message already being handled. If a handler for
            // inlet 1 sends to inlet 0 of its own object, the inner scope puts 1 back on its way
            // out.
            outer_ = st->inlet.exchange(inlet, std::memory_order_relaxed);
            if (st->has_signal_header) reinterpret_cast<t_pxobject*>(obj_)->z_in = inlet;
        }
    }
    ~inlet_scope() {
        if (object_state* st = obj_->o_state) {
            st->inlet.store(outer_, std::memory_order_relaxed);
            if (st->has_signal_header) reinterpret_cast<t_pxobject*>(obj_)->z_in = outer_;
        }
    }
    inlet_scope(const inlet_scope&) = delete;
    inlet_scope& operator=(const inlet_scope&) = delete;

private:
    t_object* obj_;
    std::int32_t outer_ = 0;
};

// std::isspace is undefined for negative values, which a plain char can hold for bytes above 127.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

void send(t_object* obj, int inlet, t_symbol* selector, std::span<const t_atom> args) {
    if (!obj || !obj->o_class || !selector) return;
    // Must outlive dispatch, so that the handler sees this inlet for its whole run.
    inlet_scope scope(obj, inlet);
    dispatch(obj, selector, args);
}

void send(t_object* obj, int inlet, std::string_view selector, std::span<const t_atom> args) {
    send(obj, inlet, gensym(selector), args);
}

void send_int(t_object* obj, int inlet, std::int32_t v) {
    const t_atom a = atom_long(v);
    // The span points at a local atom, which is enough because the handler runs before send
    // returns.
    send(obj, inlet, sel().integer, {&a, 1});
}

void send_float(t_object* obj, int inlet, double v) {
    const t_atom a = atom_float(to_float(v));
    send(obj, inlet, sel().floating, {&a, 1});
}

void send_bang(t_object* obj, int inlet) { send(obj, inlet, sel().bang, {}); }

void send_text(t_object* obj, int inlet, std::string_view text) {
    std::vector<t_atom> atoms;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        // Trailing spaces leave i equal to start, so they add no empty atom. Blank text gives no
        // atoms, and send_atoms then does nothing.
        if (i > start) atoms.push_back(atom_from_text(text.substr(start, i - start)));
    }
    send_atoms(obj, inlet, atoms);
}

void send_atoms(t_object* obj, int inlet, std::span<const t_atom> atoms) {
    if (atoms.empty()) return;
    const t_atom& first = atoms.front();
    // "3" goes out as "int" and "0.5 1 0" as "list", each with all its atoms as arguments. A word
    // after a leading number stays in the list.
    if (is_number(first)) {
        if (atoms.size() == 1)
            send(obj, inlet, first.a_type == A_LONG ? sel().integer : sel().floating, atoms);
        else
            send(obj, inlet, sel().list, atoms);
        return;
    }
    // A first atom that is no number is taken to be a symbol. It becomes the selector and is left
    // out of the arguments: "env 100 1" sends "env" with two atoms.
    send(obj, inlet, first.a_w.w_sym, atoms.subspan(1));
}

}  // namespace host
