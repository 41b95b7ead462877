/*
 * Sends messages to probe objects and compares what their handlers logged, and what reached the
 * console, with the expected texts. Two tables drive most of it, one with message-box text and one
 * with a selector and ready-made atoms; each row gets a new object and one message. The log starts
 * with the "new@0" entry written at creation, so the table loops skip one entry. The remaining
 * tests cover inlet numbers during nested sends, host-only methods, class lookup and the freeing
 * of records.
 */
#include <limits>
#include <string>
#include <vector>

#include "probe.h"

using namespace host;

namespace {

using texts = std::vector<std::string>;

// Gives the console line expected when a method exists but its atoms don't fit. The comparison is
// on the full text, so a change to the host's wording must be repeated here.
std::string bad(const char* cls, const char* sel) {
    return std::string(cls) + ": bad arguments for message \"" + sel + "\"";
}
// Gives the line expected when the class has no method that can take the message, as opposed to a
// method given the wrong atoms.
std::string unknown(const char* cls, const char* sel) {
    return std::string(cls) + ": doesn't understand \"" + sel + "\"";
}

// One message-box case. `guards` is the label shown when a row fails. Both vectors are compared
// whole, so an empty `lines` asserts silence and an empty `calls` asserts that no handler logged.
struct text_row {
    const char* guards;
    const char* cls;
    const char* text;
    texts calls;  // what the handlers saw, after creation
    texts lines;  // console
};

class dispatch : public host_test {};

TEST_F(dispatch, message_box_texts_reach_the_handlers_their_kinds_admit) {
    const char* const sig = probe_signal;
    // The rows go out on inlet 0, hence "@0" in the calls. Numbers bound for an int parameter lose
    // their fraction toward zero, so 4.9 gives 4 and -4.9 gives -4, and are clamped to the int32
    // range, so 1e10 gives 2147483647. Surplus atoms are dropped, while a missing or wrongly typed
    // one stops the call and prints an error.
    const text_row rows[] = {
        {"bang", sig, "bang", {"bang@0"}, {}},
        {"bang ignores extra atoms", sig, "bang 1 x", {"bang@0"}, {}},
        {"an integer is int", sig, "3", {"int 3@0"}, {}},
        {"a float is float", sig, "2.5", {"float 2.5@0"}, {}},
        {"white space of any kind", sig, " \t size\t 4 \n", {"size 4@0"}, {}},
        {"empty box does nothing", sig, "   ", {}, {}},
        {"none", sig, "reset", {"reset@0"}, {}},
        {"none ignores extra atoms", sig, "reset 1 x", {"reset@0"}, {}},
        {"one int", sig, "size 4", {"size 4@0"}, {}},
        {"one int truncates a float", sig, "size 4.9", {"size 4@0"}, {}},
        {"one int truncates toward zero", sig, "size -4.9", {"size -4@0"}, {}},
        {"one int saturates high", sig, "size 1e10", {"size 2147483647@0"}, {}},
        {"one int saturates low", sig, "size -1e39", {"size -2147483648@0"}, {}},
        {"one int ignores extra atoms", sig, "size 4 x", {"size 4@0"}, {}},
        {"one int missing", sig, "size", {}, {bad(sig, "size")}},
        {"one int given a symbol", sig, "size x", {}, {bad(sig, "size")}},
        {"two ints", sig, "limit 1 2", {"limit 1 2@0"}, {}},
        {"two ints truncate", sig, "limit 1.5 -2.5", {"limit 1 -2@0"}, {}},
        {"two ints ignore extra atoms", sig, "limit 1 2 3", {"limit 1 2@0"}, {}},
        {"two ints, one missing", sig, "limit 1", {}, {bad(sig, "limit")}},
        {"two ints, second a symbol", sig, "limit 1 x", {}, {bad(sig, "limit")}},
        {"one symbol", sig, "set abc", {"set abc@0"}, {}},
        {"one symbol ignores extra atoms", sig, "set a b", {"set a@0"}, {}},
        {"one symbol given a number", sig, "set 3", {}, {bad(sig, "set")}},
        {"one symbol missing", sig, "set", {}, {bad(sig, "set")}},
        {"any atoms, typed", sig, "env 1 2.5 x", {"env i1 f2.500000 sx@0"}, {}},
        {"any atoms, none", sig, "env", {"env@0"}, {}},
        {"a list without a list method", sig, "1 2 3", {}, {unknown(sig, "list")}},
        {"unknown selector", sig, "frobnicate 1", {}, {unknown(sig, "frobnicate")}},
        {"host-only dsp is not a message", sig, "dsp", {}, {unknown(sig, "dsp")}},
        {"host-only assist is not a message", sig, "assist 1 2", {}, {unknown(sig, "assist")}},
        {"float to an int-only class truncates", probe_int_only, "2.7", {"int 2@0"}, {}},
        {"negative float to an int-only class", probe_int_only, "-2.7", {"int -2@0"}, {}},
        {"bang without a bang method", probe_int_only, "bang", {}, {unknown(probe_int_only, "bang")}},
        {"int to a float-only class", probe_float_only, "3", {"float 3@0"}, {}},
        {"a list to the list method", probe_float_only, "1 2.5", {"list i1 f2.500000@0"}, {}},
    };
    for (const text_row& row : rows) {
        SCOPED_TRACE(row.guards);
        // A new object for each row keeps the log of one row out of the next.
        t_object* obj = newinstance(row.cls, {});
        // A null would be dereferenced below, so the failure ends the whole test, not just the
        // row.
        ASSERT_NE(obj, nullptr);
        // The cast needs the t_object to sit at the very start of the probe record.
        auto* x = reinterpret_cast<t_probe*>(obj);
        // Opened after the object is made, so only lines printed by the send are compared.
        console_capture console;
        send_text(obj, 0, row.text);
        // Skipping one entry is valid because probe_new writes to the log before it returns the
        // record.
        const texts calls(x->log.begin() + 1, x->log.end());  // after "new@0"
        EXPECT_EQ(calls, row.calls);
        EXPECT_EQ(console.texts(), row.lines);
        // The rows hold texts without a kind, so this checks separately that each captured line
        // was an error and not a post.
        for (const auto& line : console.lines()) EXPECT_EQ(line.kind, line_kind::error);
        freeobject(obj);
    }
}

// Like text_row, but with the selector and atoms given directly. No text is parsed, so a row can
// pair a selector such as "int" with a float or symbol atom.
struct atom_row {
    const char* guards;
    const char* cls;
    const char* selector;
    std::vector<t_atom> atoms;
    texts calls;
    texts lines;
};

TEST_F(dispatch, number_selectors_route_between_int_and_float) {
    const char* const sig = probe_signal;
    t_symbol* a = gensym("a");
    // A "list" of one number is handed to the int or float method unless the class has a list
    // method: 5 arrives as "int 5" on probe~, but 4 arrives as "list i4" on the float-only class.
    // A list holding one symbol has no such fallback and is reported as an unknown "list", not as
    // bad arguments. An int or float selector reaches the other number method when its own is
    // missing.
    const atom_row rows[] = {
        {"int with a float atom truncates", sig, "int", {atom_float(-3.9f)}, {"int -3@0"}, {}},
        {"float with an int atom", sig, "float", {atom_long(2)}, {"float 2@0"}, {}},
        {"int with a symbol", sig, "int", {atom_sym(a)}, {}, {bad(sig, "int")}},
        {"int with nothing", sig, "int", {}, {}, {bad(sig, "int")}},
        {"float with nothing", sig, "float", {}, {}, {bad(sig, "float")}},
        {"one-int list goes to int", sig, "list", {atom_long(5)}, {"int 5@0"}, {}},
        {"one-float list goes to float", sig, "list", {atom_float(1.5f)}, {"float 1.5@0"}, {}},
        {"one-symbol list is not a number", sig, "list", {atom_sym(a)}, {}, {unknown(sig, "list")}},
        {"float to int-only saturates", probe_int_only, "float", {atom_float(1e10f)}, {"int 2147483647@0"}, {}},
        {"one-float list to int-only", probe_int_only, "list", {atom_float(-2.5f)}, {"int -2@0"}, {}},
        {"int to float-only", probe_float_only, "int", {atom_long(-7)}, {"float -7@0"}, {}},
        {"a list method takes one-number lists", probe_float_only, "list", {atom_long(4)}, {"list i4@0"}, {}},
        {"float to float-only with a symbol", probe_float_only, "float", {atom_sym(a)}, {}, {bad(probe_float_only, "float")}},
    };
    for (const atom_row& row : rows) {
        SCOPED_TRACE(row.guards);
        t_object* obj = newinstance(row.cls, {});
        ASSERT_NE(obj, nullptr);
        auto* x = reinterpret_cast<t_probe*>(obj);
        console_capture console;
        send(obj, 0, row.selector, row.atoms);
        const texts calls(x->log.begin() + 1, x->log.end());
        EXPECT_EQ(calls, row.calls);
        EXPECT_EQ(console.texts(), row.lines);
        freeobject(obj);
    }
}

// The whole log is compared, creation entry included, so a lost or extra call shows up. 1e300 fits
// a double but not a float, so it arrives as infinity, which the handler's %g prints as "inf".
TEST_F(dispatch, the_driver_shortcuts_send_numbers_and_bang) {
    t_probe* x = make_probe();
    send_int(&x->header.z_ob, 1, 12);
    send_float(&x->header.z_ob, 2, 0.25);
    send_float(&x->header.z_ob, 0, 1e300);  // as a message box would: single precision
    send_bang(&x->header.z_ob, 3);
    EXPECT_EQ(x->log, (texts{"new@0", "int 12@1", "float 0.25@2", "float inf@0", "bang@3"}));
}

// probe_any replaces each atom with the integer 0. Had it been given the caller's array, atoms[0]
// would read 0 and atoms[1] would have become an A_LONG, which are the two things checked.
TEST_F(dispatch, any_atoms_get_a_copy_they_may_change) {
    t_probe* x = make_probe();
    const std::vector<t_atom> atoms = {atom_long(1), atom_float(2.0f)};
    send(&x->header.z_ob, 0, "env", atoms);  // the handler overwrites its atoms
    EXPECT_EQ(atoms[0].a_w.w_long, 1);
    EXPECT_EQ(atoms[1].a_type, A_FLOAT);
    EXPECT_EQ(x->log.back(), "env i1 f2.000000@0");
}

// The current inlet is state kept per object during a send. It is read in two ways, through
// proxy_getinlet and the z_in field, and both must be back at 0 after each outer send.
TEST_F(dispatch, the_handler_sees_its_inlet_and_the_previous_one_returns) {
    t_probe* x = make_probe();
    t_object* obj = &x->header.z_ob;
    EXPECT_EQ(x->log.front(), "new@0");  // under construction

    // The probe has two signal inlets, yet the number given by the sender is passed on unchanged.
    send_text(obj, 5, "bang");
    EXPECT_EQ(x->log.back(), "bang@5");
    EXPECT_EQ(proxy_getinlet(obj), 0);
    EXPECT_EQ(x->header.z_in, 0);

    send_text(obj, 2, "nest");  // sends int 9 to itself on inlet 3 from within
    // The last entry is the telling one: "nested@2" shows that the inner send on inlet 3 put back
    // 2, the inlet of the outer call, and not 0.
    EXPECT_EQ(texts(x->log.end() - 3, x->log.end()), (texts{"nest@2", "int 9@3", "nested@2"}));
    EXPECT_EQ(proxy_getinlet(obj), 0);
    EXPECT_EQ(x->header.z_in, 0);
}

// Finds methods registered as host_only, which messages can't reach. A call goes through only when
// its argument types equal the handler's, here long, long and char*.
TEST_F(dispatch, host_only_methods_are_found_and_called_with_their_own_types) {
    t_probe* x = make_probe();
    t_object* obj = &x->header.z_ob;
    // Sixty-four bytes, the limit that probe_assist passes to snprintf.
    char text[64] = "";
    t_method assist = find_method(obj, "assist");
    ASSERT_TRUE(assist);
    assist.call<void>(obj, 1L, 3L, static_cast<char*>(text));
    EXPECT_STREQ(text, "1 3");
    // Cleared first, so that a call that went through by mistake would leave text behind.
    text[0] = '\0';
    assist.call<void>(obj, 1, 3, static_cast<char*>(text));  // int, not long: not its signature
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(find_method(obj, "dblclick"));
    EXPECT_EQ(getfn(obj, gensym("set")).entry()->kind, method_kind::one_symbol);
}

// "buffer~" is the class name that buffers carry, but it can't be instantiated by name as a module
// can.
TEST_F(dispatch, an_unknown_class_gives_no_instance) {
    EXPECT_EQ(newinstance("no.such~", {}), nullptr);
    EXPECT_EQ(load("no.such~"), nullptr);
    EXPECT_EQ(newinstance("buffer~", {}), nullptr);
}

// load_probes has already loaded the module, so a second load must hand back the same class
// pointer instead of building a new class.
TEST_F(dispatch, a_class_is_named_after_its_module) {
    t_probe* x = make_probe();
    EXPECT_EQ(class_name(&x->header.z_ob), gensym(probe_signal));
    EXPECT_EQ(load(probe_signal), x->header.z_ob.o_class);  // loaded once
}

// probe_new never sets `ticks`, so its 0 has to come from the allocation. One explicit free plus
// two records freed by reset_world make 3; the reset itself leaves the counter alone, which SetUp
// clears.
TEST_F(dispatch, records_are_aligned_zeroed_and_freed_through_the_free_method) {
    t_probe* x = make_probe();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(x) % 16, 0u);
    EXPECT_EQ(x->ticks, 0);
    EXPECT_EQ(x->header.z_nsig_in, 2);
    freeobject(&x->header.z_ob);
    EXPECT_EQ(probe_frees, 1);
    make_probe();
    make_probe();
    reset_world();
    EXPECT_EQ(probe_frees, 3);
}

}  // namespace
