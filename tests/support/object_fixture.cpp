/*
 * Drives dir.edor~ through the host's own calls and keeps what it sends back. SetUp brings the
 * host to a known state before each test; make then turns box text into atoms, creates the
 * instance and hooks a listener that appends to that instance's entry in counts_. Tests send
 * messages and tick vectors, then read the counts and console lines. The pool check stands apart
 * and reads only the list it is given.
 */
#include "support/object_fixture.h"

#include <algorithm>
#include <array>

#include "control/control.h"
#include "object/class.h"

namespace edor_test {

namespace {

std::vector<host::t_atom> atoms_of(std::string_view text) {
    std::vector<host::t_atom> atoms;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        // The last word has no blank after it, so npos is clipped to the length left: "env 100"
        // gives end 3, then, past the blank, 3 again.
        const auto end = std::min(text.find_first_of(" \t"), text.size());
        atoms.push_back(host::atom_from_text(text.substr(0, end)));
        text.remove_prefix(end);
    }
    return atoms;
}

}  // namespace

void object_fixture::SetUp() {
    // A function-local static, so the class is registered once per process however many tests run.
    static const bool registered = (edor::register_module(), true);
    (void)registered;
    if (host::dsp_running()) host::dsp_stop();
    host::reset_world();
    host::fail_getbytes(false);
    counts_.clear();
    host::set_audio(test_vs, test_sr);
    host::set_time(0);
    host::load("dir.edor~");
    console.clear();  // the banner of the first load
    for (auto* v : {&vuri_reports().error_count, &vuri_reports().error_lasttime, &vuri_reports().limitwarning_count,
                    &vuri_reports().limitwarningr_lasttime, &vuri_reports().error_silent}) {
        v->store(0);
    }
}

void object_fixture::TearDown() {
    if (host::dsp_running()) host::dsp_stop();
    host::reset_world();
    host::fail_getbytes(false);
}

host::t_object* object_fixture::make(std::string_view args) {
    const auto atoms = atoms_of(args);
    host::t_object* obj = host::newinstance("dir.edor~", atoms);
    if (obj == nullptr) {
        ADD_FAILURE() << "no instance from \"" << args << "\"";
        return nullptr;
    }
    // The listener keeps this reference. Entries of a std::map stay where they are when more
    // instances are added, but clearing counts_ would leave it dangling.
    auto& values = counts_[obj];
    host::listen(host::outlet_at(obj, host::outlet_count(obj) - 1),
                 [&values](std::int32_t v) { values.push_back(v); });
    return obj;
}

void object_fixture::send(host::t_object* obj, std::string_view text, int inlet) {
    host::send_text(obj, inlet, text);
}

void object_fixture::tick(int vectors) {
    for (int i = 0; i < vectors; ++i) host::dsp_tick();
}

std::vector<std::string> object_fixture::take_lines() {
    auto texts = console.texts();
    console.clear();
    return texts;
}

::testing::AssertionResult pool_is_consistent(const t_fog_list& list) {
    if (list.max < 1 || list.max > vuri_pool_size) return ::testing::AssertionFailure() << "max " << list.max;
    std::array<int, vuri_pool_size> seen{};
    const auto walk = [&](const t_fog* fog, const char* name, int& length) -> ::testing::AssertionResult {
        for (length = 0; fog != nullptr; fog = fog->next, ++length) {
            const auto index = fog - list.fog.data();
            if (index < 0 || index >= list.max)
                return ::testing::AssertionFailure() << name << " list holds record " << index;
            // Both walks share seen, so this catches a record on both lists as well as a loop
            // within one, which would otherwise never end.
            if (++seen[static_cast<std::size_t>(index)] > 1)
                return ::testing::AssertionFailure() << "record " << index << " linked twice";
        }
        return ::testing::AssertionSuccess();
    };
    int nfree = 0, nused = 0;
    if (auto r = walk(list.free, "free", nfree); !r) return r;
    if (auto r = walk(list.used, "used", nused); !r) return r;
    if (nfree != list.nfree) return ::testing::AssertionFailure() << "nfree " << list.nfree << ", free list " << nfree;
    // With max 5 and nfree 3, two must be used; as no record repeats, the five links cover all
    // five records.
    if (nused != list.max - list.nfree)
        return ::testing::AssertionFailure() << "max - nfree " << list.max - list.nfree << ", used list " << nused;
    return ::testing::AssertionSuccess();
}

}  // namespace edor_test
