// The envelope and pool tables against what the handlers print and against
// docs/reference.md.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "control/params.h"
#include "support/object_fixture.h"
#include "support/range_line.h"
#include "support/reference_doc.h"

namespace {

using edor_test::object_fixture;
using lines = std::vector<std::string>;

// A message with one argument outside its range, and the value its range
// line shows.
struct out_of_range {
    // Picks the table entry whose range line is expected, and is also the key under which the test
    // counts the cases.
    vuri_env_arg id;
    const char* message;
    double shown;
};

// The duration shows in seconds, as the float it is held in.
const out_of_range env_cases[] = {
    {vuri_env_arg::duration, "env -50 1 0 1 0", static_cast<float>(-50.0f * 0.001)},
    {vuri_env_arg::attack, "env 100 -1 0 1 0", -1.0},
    {vuri_env_arg::bandwidth, "env 100 1 -2 1 0", -2.0},
    {vuri_env_arg::sustain, "env 100 1 0 -3 0", -3.0},
    {vuri_env_arg::release, "env 100 1 0 1 -4", -4.0},
    {vuri_env_arg::autoenv, "autoenv -1", -1.0},
    {vuri_env_arg::autoenv_max, "autoenv 1 -2", -2.0},
};

using EnvelopeTable = object_fixture;

TEST_F(EnvelopeTable, EveryArgumentPrintsItsEntrysRangeLine) {
    host::t_object* obj = make();
    // Drops what creation may have printed, so that the first case compares its own line alone.
    take_lines();
    std::map<vuri_env_arg, int> sent;
    for (const out_of_range& c : env_cases) {
        SCOPED_TRACE(c.message);
        send(obj, c.message);
        // Exactly one line is expected, so the other arguments of each message must be in range:
        // "env 100 -1 0 1 0" may complain about the attack and nothing else.
        EXPECT_EQ(take_lines(), lines{edor_test::range_line_of(vuri_env_arg_of(c.id), c.shown)});
        ++sent[c.id];
    }
    // A missing key reads as 0 in the map, so a table entry without a case fails here by name, and
    // so does one with two cases.
    for (const auto& r : vuri_env_args) EXPECT_EQ(sent[r.id], 1) << r.name << " has no case";
}

// Checks both directions: each documented row of these two messages must be in the table, and each
// table entry must be documented once.
TEST(EnvelopeReference, RangeColumnsAgreeWithTheTable) {
    std::map<std::string, int> seen;
    for (const auto& d : edor_test::documented_ranges(edor_test::reference_text())) {
        if (d.message != "env" && d.message != "autoenv") continue;
        SCOPED_TRACE(d.message + ": " + d.name);
        bool found = false;
        for (const auto& r : vuri_env_args) {
            // Message and name must both match for the entry to count as the documented one.
            if (d.message != r.message || d.name != r.name) continue;
            found = true;
            EXPECT_EQ(std::pair(d.min, d.max), std::pair(r.min, r.max));
            EXPECT_EQ(d.replacement, r.replacement);
        }
        EXPECT_TRUE(found) << "not in the table";
        ++seen[d.message + ": " + d.name];
    }
    for (const auto& r : vuri_env_args)
        EXPECT_EQ(seen[std::string(r.message) + ": " + r.name], 1) << r.name << " is not documented once";
}

// The pool size range in the maxfogs row and in creation argument 3.
TEST(PoolReference, PoolSizeAgreesWithTheTable) {
    const std::string doc = edor_test::reference_text();
    const std::pair<double, double> range(vuri_maxfogs_range.min, vuri_maxfogs_range.max);
    std::smatch m;
    // Without this flag a renamed row would go unnoticed, as the loop would then compare nothing
    // and the test would pass.
    bool found = false;
    for (const auto& row : edor_test::reference_rows(doc, "| Message | Arguments | Effect |")) {
        if (!row[0].starts_with("`maxfogs`")) continue;
        found = true;
        // Takes the first "number to number" in the cell. The match points into row[1], so it has
        // to be used while this row is alive.
        ASSERT_TRUE(std::regex_search(row[1], m, std::regex("[0-9]+ to [0-9]+")));
        EXPECT_EQ(edor_test::bounds_of(m[0]), range);
        // The effect text must name the table's maximum as the value that is set.
        EXPECT_NE(row[2].find("set to " + std::to_string(vuri_maxfogs_range.max)), std::string::npos) << row[2];
    }
    EXPECT_TRUE(found) << "no maxfogs row";
    // Reset for the second table, or the row found above would hide a missing argument 3.
    found = false;
    for (const auto& row : edor_test::reference_rows(doc, "| # | Meaning | Unit, range | Default |")) {
        if (row[0] != "3") continue;
        found = true;
        EXPECT_EQ(edor_test::bounds_of(row[2]), range);
    }
    EXPECT_TRUE(found) << "no creation argument 3";
}

}  // namespace
