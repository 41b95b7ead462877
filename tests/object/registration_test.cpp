// The class as the host sees it: its banner, its inlet and outlet
// descriptions, and every registered selector sent as a patch could send it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/control.h"
#include "object/class.h"
#include "support/object_fixture.h"

namespace {

using edor_test::object_fixture;
using lines = std::vector<std::string>;

// ---------------------------------------------------------------- assistance

std::string assist(host::t_object* obj, long kind, long index) {
    // The buffer is filled with a marker and terminated in its last byte, so a call that writes
    // nothing leaves 255 marks behind and can be told from one that writes an empty text.
    char text[256];
    std::memset(text, '#', sizeof text);
    text[sizeof text - 1] = '\0';
    const std::string untouched = text;
    // Kind 1 asks about an inlet and kind 2 about an outlet, with the index counted from 0. The
    // tests also pass other kinds and indices outside the range on purpose.
    host::find_method(obj, "assist").call(obj, static_cast<void*>(nullptr), kind, index, static_cast<char*>(text));
    const std::string written = text;
    // An unchanged buffer becomes a readable word, so a failed comparison prints that instead of a
    // row of marks.
    return written == untouched ? "(nothing)" : written;
}

// One channel count and the texts expected for its signal outlets. The integer outlet is left out
// of the list, because it follows the signals for every count and the test checks it separately.
struct outlets_row {
    int nchans;
    lines signals;  // left to right
};

class Assistance : public object_fixture, public ::testing::WithParamInterface<outlets_row> {};

// With n signal outlets, indices 0 to n - 1 are signals and index n is the integer outlet. Indices
// n + 1 and -1 must leave the caller's text alone. For 4 channels that means signals at 0 to 3,
// the integer at 4, and nothing at 5.
TEST_P(Assistance, DescribesEveryInletAndOutlet) {
    const outlets_row& r = GetParam();
    host::t_object* obj = make(std::to_string(r.nchans));
    ASSERT_NE(obj, nullptr);
    const int n = static_cast<int>(r.signals.size());
    // This stops the test at once on a wrong count, since the loop below asks for outlets by index
    // and would reach for ones that do not exist.
    ASSERT_EQ(host::outlet_count(obj), n + 1);

    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(assist(obj, 2, i), r.signals[i]) << "outlet " << i;
        EXPECT_TRUE(host::outlet_is_signal(host::outlet_at(obj, i))) << "outlet " << i;
    }
    EXPECT_EQ(assist(obj, 2, n), "(integer) Free or Used Fogs");
    EXPECT_FALSE(host::outlet_is_signal(host::outlet_at(obj, n)));
    EXPECT_EQ(assist(obj, 2, n + 1), "(nothing)");
    EXPECT_EQ(assist(obj, 2, -1), "(nothing)");

    const lines inlets = {
        "(various/signal) General Control / F0", "(number/signal) Offset in ms",
        "(number) Transposition Factor",         "(number) Bandwidth in Hz",
        "(number) Linear Amplitude",             "(number) Temps d'excitations in ms",
        "(number) Debut d'Attenuation in ms",    "(number) Attenuation in ms",
        "(number) Lowpass Coefficient [0..1]",
    };
    // Inlets are the same for every channel count, so this list does not depend on the row.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(assist(obj, 1, i), inlets[i]) << "inlet " << i;
    EXPECT_EQ(assist(obj, 1, 9), "(nothing)");
    EXPECT_EQ(assist(obj, 1, -1), "(nothing)");
    EXPECT_EQ(assist(obj, 3, 0), "(nothing)") << "neither inlet nor outlet";
    EXPECT_EQ(assist(obj, 0, 0), "(nothing)") << "neither inlet nor outlet";
}

// Numbering starts at 1 to match the text shown to the user: outputs(2) gives Output 1 and Output
// 2, for outlets 0 and 1.
lines outputs(int n) {
    lines out;
    for (int i = 1; i <= n; ++i) out.push_back("(signal) Output " + std::to_string(i));
    return out;
}
// The list is taken by value, so the two entries are appended to a copy. Aux outlets come after
// the main ones.
lines with_aux(lines out) {
    out.push_back("(signal) Aux 1");
    out.push_back("(signal) Aux 2");
    return out;
}

// Counts 1 and 2 have no aux outlets. From 4 upwards the last two channels are aux, so 4 is 2 + 2,
// 6 is 4 + 2 and 10 is 8 + 2.
INSTANTIATE_TEST_SUITE_P(ChannelCounts, Assistance,
                         ::testing::Values(outlets_row{1, outputs(1)}, outlets_row{2, outputs(2)},
                                           outlets_row{4, with_aux(outputs(2))},
                                           outlets_row{6, with_aux(outputs(4))},
                                           outlets_row{10, with_aux(outputs(8))}),
                         [](const auto& info) { return std::to_string(info.param.nchans) + "Channels"; });

// ---------------------------------------------------------------- banner

bool banner_printed_once() {
    // The capture has to exist before the module is registered, or a banner printed by that first
    // load would be missed.
    host::console_capture console;
    edor::register_module();
    std::vector<host::t_object*> made;
    for (const char* args : {"", "2", "4", "6", "10", "1"}) {
        // The vector takes a count and a value: one atom when the text has a first character, none
        // otherwise. The object is thus also created without any argument.
        made.push_back(
            host::newinstance("dir.edor~", std::vector<host::t_atom>(args[0] ? 1 : 0, host::atom_from_text(args))));
    }
    // One more load after the instances exist, which must not print the banner again.
    host::load("dir.edor~");
    for (host::t_object* obj : made) host::freeobject(obj);
    const lines texts = console.texts();
    const auto banners = std::count(texts.begin(), texts.end(), "dir.edor~ version 1.1 (08/2007)");
    // The banner must be the first line as well as the only one of its kind. The count is tested
    // first, so front() is reached only when there is at least one line.
    return banners == 1 && texts.front() == "dir.edor~ version 1.1 (08/2007)";
}

// In a process of its own, so that this load is the first.
[[noreturn]] void load_and_count_banners() { std::exit(banner_printed_once() ? 0 : 1); }

// The child process reports through its exit code, 0 when the banner came exactly once and first.
// googletest runs suites whose names end in DeathTest ahead of the others, which matters for the
// fast style: it only forks, and the child inherits whatever the parent has already loaded.
TEST(RegistrationDeathTest, BannerPrintsOnceHoweverManyInstancesFollow) {
#ifdef EDOR_TESTS_UNDER_EMULATOR
    GTEST_FLAG_SET(death_test_style, "fast");  // an emulated binary cannot exec itself
#else
    // The threadsafe style starts the test binary afresh for the child, so nothing loaded earlier
    // in this process carries over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    EXPECT_EXIT(load_and_count_banners(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- the whole table

// What a message can change, compared member by member.
struct snapshot {
    // Symbols are compared by pointer, which is enough because gensym gives one address per name.
    host::t_symbol* buf_name;
    double offset, transp, bw;
    std::array<float, 10> chan_amp;
    double gain, tex, debatt, atten, lp, lp_m1, lp_rate;
    std::int32_t all, dirty;
    double autoenv, autoenv_max;
    std::int32_t limit_low, limit_high, nchans;
    double phase;
    std::int32_t max, nfree, test, silent;
    bool operator==(const snapshot&) const = default;
};

// The values are matched to the snapshot's members by position, so a member added or moved there
// must be added or moved here too. Two come from outside the control record: test belongs to the
// object, and the silent flag comes from vuri_reports(), which takes no object and so reads the
// same for every instance.
snapshot take(host::t_object* obj) {
    const t_vuri* x = reinterpret_cast<t_vuri*>(obj);
    const t_ctl& c = x->ctl;
    return {c.buf_name,   c.offset,     c.transp,    c.bw,      c.chan_amp,   c.gain,
            c.tex,        c.debatt,     c.atten,     c.lp,      c.lp_m1,      c.lp_rate,
            c.all,        c.dirty,      c.autoenv,   c.autoenv_max, c.limit_low, c.limit_high,
            c.nchans,     c.phase,      c.list.max,  c.list.nfree, x->test,  vuri_reports().error_silent.load()};
}

// Only two kinds steer the tests: host_only rows are skipped where arguments are compared, and
// one_symbol rows get a number as their wrong argument. The others record what the handler takes.
enum class kind { host_only, bang, none, one_int, two_ints, one_symbol, any_atoms, number };

struct selector_row {
    const char* selector;
    kind k;
    // Optional arguments have to be filled in as well, because one test appends more atoms to this
    // text. After a bare "autoenv 2" the appended 0.75 would be read as the cap in milliseconds;
    // after "autoenv 2 15" it is surplus.
    const char* good;      // arguments that act
    int needed;            // arguments the handler needs
    lines without;         // lines with no argument at all
    // Only false is checked, by comparing snapshots. True means a change is allowed, not that one
    // is demanded; wrong_changes works the same way.
    bool without_changes;  // whether it changes anything without arguments
    lines wrong;           // lines with wrong-typed arguments, as many as needed
    bool wrong_changes;    // whether it changes anything with them
};

// Three refusals, by how the message is declared: this one for rows with typed arguments,
// unknown() for the host-only rows, and insufficient() for handlers that receive raw atoms and
// count them themselves.
std::string bad(const char* sel) { return std::string("dir.edor~: bad arguments for message \"") + sel + "\""; }
std::string unknown(const char* sel) { return std::string("dir.edor~: doesn't understand \"") + sel + "\""; }
std::string insufficient(const char* sel) {
    return std::string("dir.edor~: insufficient arguments for ") + sel + " message";
}
const std::string nan_arg = "dir.edor~: expected number argument";
// One line is expected for each symbol read as a number, so "panb" with three symbols gives three.
lines expected_numbers(int n) { return lines(n, nan_arg); }

// Registration order. A message that reads a symbol as 0 goes on with it.
const std::vector<selector_row>& table() {
    // The table is built at the first call, after the namespace-scope string nan_arg it copies has
    // been initialised. The rows for gain and env expect one line more than their symbols: each
    // symbol is read as 0, and that 0 is then refused, for env because five zeros make an envelope
    // of no length. Nothing is stored, hence the false at the end.
    static const std::vector<selector_row> rows = {
        {"dsp", kind::host_only, "", 0, {unknown("dsp")}, false, {unknown("dsp")}, false},
        {"assist", kind::host_only, "", 0, {unknown("assist")}, false, {unknown("assist")}, false},
        {"dblclick", kind::host_only, "", 0, {unknown("dblclick")}, false, {unknown("dblclick")}, false},
        {"bang", kind::bang, "", 0, {}, true, {}, true},
        {"reset", kind::none, "", 0, {}, false, {}, false},
        {"freefogs", kind::none, "", 0, {}, false, {}, false},
        {"usedfogs", kind::none, "", 0, {}, false, {}, false},
        {"maxfogs", kind::one_int, "7", 1, {bad("maxfogs")}, false, {bad("maxfogs")}, false},
        {"silent", kind::one_int, "1", 1, {bad("silent")}, false, {bad("silent")}, false},
        {"set", kind::one_symbol, "sample2", 1, {bad("set")}, false, {bad("set")}, false},
        {"offset", kind::any_atoms, "10", 1, {insufficient("offset")}, false, expected_numbers(1), true},
        {"transp", kind::any_atoms, "1.5", 1, {insufficient("transp")}, false, expected_numbers(1), true},
        {"bw", kind::any_atoms, "50", 1, {insufficient("bw")}, false, expected_numbers(1), true},
        {"amp", kind::any_atoms, "0.5", 1, {insufficient("amp")}, false, expected_numbers(1), true},
        {"list", kind::any_atoms, "0.5 0.25", 1, {}, true, expected_numbers(1), true},
        {"tex", kind::any_atoms, "5", 1, {insufficient("tex")}, false, expected_numbers(1), true},
        {"debatt", kind::any_atoms, "20", 1, {insufficient("debatt")}, false, expected_numbers(1), true},
        {"atten", kind::any_atoms, "30", 1, {insufficient("atten")}, false, expected_numbers(1), true},
        {"lp", kind::any_atoms, "-2 4", 1, {insufficient("lp")}, false, expected_numbers(1), true},
        {"env", kind::any_atoms, "100 1 500 2 1", 5, {insufficient("env")}, false,
         {nan_arg, nan_arg, nan_arg, nan_arg, nan_arg, "dir.edor~: sum of envelope segments is zero in env message"},
         false},
        {"autoenv", kind::any_atoms, "2 15", 1, {insufficient("autoenv")}, false, expected_numbers(1), true},
        // A phase of 0 is where the phasor already stands.
        {"f0phase", kind::any_atoms, "0.5", 1, {insufficient("f0phase")}, false, expected_numbers(1), false},
        {"limit", kind::two_ints, "2 4", 2, {bad("limit")}, false, {bad("limit")}, false},
        {"test", kind::one_int, "1", 1, {bad("test")}, false, {bad("test")}, false},
        {"int", kind::number, "3", 1, {bad("int")}, false, {bad("int")}, false},
        {"float", kind::number, "2.5", 1, {bad("float")}, false, {bad("float")}, false},
        {"gain", kind::any_atoms, "2", 1, {insufficient("gain")}, false,
         {nan_arg, "dir.edor~: gain must be greater than 0"}, false},
        {"pan", kind::any_atoms, "1 0.5", 2, {insufficient("pan")}, false, expected_numbers(2), true},
        {"pan8", kind::any_atoms, "1 2.5", 2, {insufficient("pan8")}, false, expected_numbers(2), true},
        {"panb", kind::any_atoms, "1 30 20", 3, {insufficient("panb")}, false, expected_numbers(3), true},
        {"angle", kind::any_atoms, "1 60", 2, {insufficient("angle")}, false, expected_numbers(2), true},
        {"direction", kind::any_atoms, "0.3 -0.2 0.5 2", 4, {insufficient("direction")}, false,
         expected_numbers(4), true},
        {"polar", kind::any_atoms, "45 30 4", 3, {insufficient("polar")}, false, expected_numbers(3), true},
        {"aux1", kind::any_atoms, "0.5", 1, {insufficient("aux1")}, false, expected_numbers(1), true},
        {"aux2", kind::any_atoms, "0.25", 1, {insufficient("aux2")}, false, expected_numbers(1), true},
        {"all", kind::none, "", 0, {}, true, {}, true},
    };
    return rows;
}

// Splits on runs of spaces, so leading and trailing ones make no empty atoms and an empty text
// gives an empty list. "1 0.5" gives two atoms.
std::vector<host::t_atom> atoms(const std::string& text) {
    std::vector<host::t_atom> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        // After trailing spaces both scans stop at the end with i equal to start, and no atom is
        // added.
        if (i > start) out.push_back(host::atom_from_text(text.substr(start, i - start)));
    }
    return out;
}

class RegistrationTable : public object_fixture {
protected:
    void SetUp() override {
        object_fixture::SetUp();
        host::buffer_new("sample1", 1, 4410, 44100.0f);
        // The "set" row names this buffer, so it has to exist for that message to have something
        // to switch to.
        host::buffer_new("sample2", 1, 4410, 44100.0f);
    }
    // A fresh instance with dirty cleared, so that any change shows.
    host::t_object* fresh() {
        // Ten channels is the widest layout, eight main outputs and two aux, so the panning and
        // aux messages all have channels to act on.
        host::t_object* obj = make("10");
        vuri(obj)->ctl.dirty = 0;
        // Drops the lines printed during creation, so that deliver() returns only those of its own
        // message.
        take_lines();
        return obj;
    }
    lines deliver(host::t_object* obj, const char* selector, const std::vector<host::t_atom>& args) {
        host::send(obj, 0, selector, args);
        return take_lines();
    }
};

TEST_F(RegistrationTable, EverySelectorOfTheTableIsRegistered) {
    host::t_object* obj = fresh();
    // Adding or removing a row means changing this number too.
    ASSERT_EQ(table().size(), 36u);
    for (const selector_row& r : table()) {
        EXPECT_TRUE(host::getfn(obj, host::gensym(r.selector))) << r.selector;
        for (const selector_row& other : table()) {
            // Both loops walk the same static vector, so comparing addresses is enough to skip a
            // row's comparison with itself.
            if (&other != &r) {
                EXPECT_STRNE(other.selector, r.selector);
            }
        }
    }
}

TEST_F(RegistrationTable, WithoutArguments) {
    for (const selector_row& r : table()) {
        // A new instance for each row keeps one message's effect out of the next row's snapshot.
        host::t_object* obj = fresh();
        const snapshot before = take(obj);
        EXPECT_EQ(deliver(obj, r.selector, {}), r.without) << r.selector;
        if (!r.without_changes) {
            EXPECT_EQ(take(obj), before) << r.selector << " changed something";
        }
    }
}

TEST_F(RegistrationTable, WithWrongTypedArguments) {
    for (const selector_row& r : table()) {
        host::t_object* obj = fresh();
        const snapshot before = take(obj);
        // A number where the symbol belongs; symbols where numbers belong.
        std::vector<host::t_atom> wrong;
        if (r.k == kind::one_symbol) {
            wrong = atoms("3");
        } else {
            // At least one symbol is sent even where no argument is needed, so "reset" and "bang"
            // are also tried with an argument they have no use for.
            for (int i = 0; i < std::max(r.needed, 1); ++i) wrong.push_back(host::atom_sym(host::gensym("loud")));
        }
        EXPECT_EQ(deliver(obj, r.selector, wrong), r.wrong) << r.selector;
        if (!r.wrong_changes) {
            EXPECT_EQ(take(obj), before) << r.selector << " changed something";
        }
    }
}

// Two instances, one given the arguments that act, the other the same with
// more after them: they must end alike, with the same lines.
TEST_F(RegistrationTable, ExtraArgumentsAreIgnored) {
    for (const selector_row& r : table()) {
        // Host-only selectors are refused when sent as messages, so they have no acting arguments
        // to extend.
        if (r.k == kind::host_only) continue;
        host::t_object* plain = fresh();
        host::t_object* extra = fresh();
        // "list" is left as it is because it would use the additions: after "0.5 0.25" the 0.75 is
        // a third value, not a surplus one. Its limit of ten is tested after the loop.
        const std::string more = std::string(r.selector) == "list" ? "" : " 0.75 spare 9";
        const lines plain_lines = deliver(plain, r.selector, atoms(r.good));
        const lines extra_lines = deliver(extra, r.selector, atoms(std::string(r.good) + more));
        EXPECT_EQ(extra_lines, plain_lines) << r.selector;
        EXPECT_EQ(take(extra), take(plain)) << r.selector;
        EXPECT_EQ(counts(extra), counts(plain)) << r.selector;
    }
    // A list uses ten numbers and ignores the rest.
    host::t_object* ten = fresh();
    host::t_object* twelve = fresh();
    deliver(ten, "list", atoms("1 2 3 4 5 6 7 8 9 10"));
    // The eleventh and twelfth numbers must be dropped without a line, and the state must equal
    // that after ten.
    EXPECT_TRUE(deliver(twelve, "list", atoms("1 2 3 4 5 6 7 8 9 10 11 12")).empty());
    EXPECT_EQ(take(twelve), take(ten));
}

// ---------------------------------------------------------------- rendering

// Every registration in turn on a sounding instance of each channel count:
// the outputs stay finite, and the fogs sound.
class RenderThroughTheTable : public object_fixture, public ::testing::WithParamInterface<int> {};

TEST_P(RenderThroughTheTable, OutputsStayFinite) {
    const int nchans = GetParam();
    host::t_buffer* b = host::buffer_new("sample1", 1, 44100, 44100.0f);
    std::vector<float> sine(44100);
    // A step of 0.0627 radians per sample at 44100 Hz is a sine of about 440 Hz.
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(std::sin(i * 0.0627));
    host::buffer_fill(b, sine);
    host::buffer_new("sample2", 1, 4410, 44100.0f);

    host::t_object* obj = make(std::to_string(nchans) + " sample1 20");
    ASSERT_NE(obj, nullptr);
    host::connect_signal(obj, 0, true);
    host::dsp_start();

    // One sum over the whole table: a message may leave the object silent without failing the
    // test, as long as something sounded along the way.
    double energy = 0;
    const auto run = [&](const char* what) {
        for (int v = 0; v < 4; ++v) {
            for (float& f0 : in(obj, 0)) f0 = 110.0f;
            tick();
            for (int o = 0; o < nchans; ++o) {
                for (float s : out(obj, o)) {
                    // A fatal assertion returns only from this lambda, so a bad sample ends the
                    // current run and the loop over the table goes on to the next selector.
                    ASSERT_TRUE(std::isfinite(s)) << what << ", outlet " << o;
                    energy += double(s) * s;
                }
            }
        }
    };
    for (const selector_row& r : table()) {
        const std::string sel = r.selector;
        // The host-only selectors cannot be sent as messages, so these branches reach them through
        // the host's own calls. The others go through send() with the row's acting arguments,
        // except int and float, which use the host's typed calls.
        if (sel == "dsp") {
            host::dsp_stop();
            host::dsp_start();
        } else if (sel == "assist") {
            char text[64] = "";
            // The L suffixes give the kind and index the type long, as the assist() helper above
            // passes them.
            host::find_method(obj, "assist").call(obj, static_cast<void*>(nullptr), 2L, 0L, static_cast<char*>(text));
            EXPECT_STRNE(text, "");
        } else if (sel == "dblclick") {
            host::find_method(obj, "dblclick").call(obj);
        } else if (sel == "int") {
            host::send_int(obj, 0, 1);
        } else if (sel == "float") {
            host::send_float(obj, 0, 2.5);
        } else {
            host::send(obj, 0, r.selector, atoms(r.good));
        }
        // The first run renders with the new setting and whatever was already sounding; the second
        // follows a bang, so a fog also starts under that setting. The instance is kept for the
        // whole table, so the effects of earlier messages add up.
        run(r.selector);
        host::send_bang(obj, 0);
        run(r.selector);
    }
    EXPECT_GT(energy, 0.0);
}

INSTANTIATE_TEST_SUITE_P(ChannelCounts, RenderThroughTheTable, ::testing::Values(1, 2, 4, 6, 10),
                         [](const auto& info) { return std::to_string(info.param) + "Channels"; });

}  // namespace
