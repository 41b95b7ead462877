// The table of the gain, panning and cube arguments against what the
// handlers print and against docs/reference.md.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "spatial/ranges.h"
#include "support/object_fixture.h"
#include "support/range_line.h"
#include "support/reference_doc.h"

namespace {

using edor_test::object_fixture;
using lines = std::vector<std::string>;

// A message with one argument outside its range (with the gain at 1), and
// the value its range line shows.
struct out_of_range {
    spatial_arg id;
    const char* message;
    double shown;
};

// 3e38 is a finite float, yet beyond the table's limits. shown is written as a float for those
// rows because that is the value a handler gets from a message. The other arguments of each
// message are in range, so one line is all that may appear.
const out_of_range cases[] = {
    {spatial_arg::gain, "gain -1", -1.0},
    {spatial_arg::list, "list 0.5 -3e38", -3e38f},
    {spatial_arg::aux1, "aux1 3e38", 3e38f},
    {spatial_arg::aux2, "aux2 -3e38", -3e38f},
    {spatial_arg::angle_amplitude, "angle -1 0", -1.0},
    {spatial_arg::angle, "angle 1 -3e38", -3e38f},
    {spatial_arg::pan_amplitude, "pan -1 0", -1.0},
    {spatial_arg::pan, "pan 1 1.5", 1.5},
    {spatial_arg::pan8_amplitude, "pan8 -1 0", -1.0},
    {spatial_arg::pan8, "pan8 1 3e38", 3e38f},
    {spatial_arg::panb_amplitude, "panb -1 0 0", -1.0},
    {spatial_arg::panb_azimuth, "panb 1 -3e38 0", -3e38f},
    {spatial_arg::panb_elevation, "panb 1 0 3e38", 3e38f},
    {spatial_arg::direction_x, "direction 2 0 0 5", 2.0},
    {spatial_arg::direction_y, "direction 0 -2 0 5", -2.0},
    {spatial_arg::direction_z, "direction 0 0 1.5 5", 1.5},
    {spatial_arg::direction_d, "direction 0 0 0 -3e38", -3e38f},
    {spatial_arg::polar_azimuth, "polar 200 0 5", 200.0},
    {spatial_arg::polar_elevation, "polar 0 -95 5", -95.0},
    {spatial_arg::polar_distance, "polar 0 0 3e38", 3e38f},
};

using SpatialTable = object_fixture;

TEST_F(SpatialTable, EveryArgumentPrintsItsEntrysRangeLine) {
    host::t_object* obj = make("10");
    // Lines printed while the object is made are dropped, and take_lines empties the record each
    // time, so every comparison below sees the output of one message alone.
    take_lines();
    std::map<spatial_arg, int> sent;
    for (const out_of_range& c : cases) {
        SCOPED_TRACE(c.message);
        send(obj, c.message);
        EXPECT_EQ(take_lines(), lines{edor_test::range_line_of(spatial_arg_of(c.id), c.shown)});
        ++sent[c.id];
    }
    // A table entry without a case, or with two, fails here, so a new argument in the table needs
    // a new case above.
    for (const t_spatial_range& r : spatial_args) EXPECT_EQ(sent[r.id], 1) << r.name << " has no case";
}

TEST(SpatialReference, RangeColumnsAgreeWithTheTable) {
    std::map<std::string, bool> messages;
    for (const t_spatial_range& r : spatial_args) messages[r.message] = true;
    std::map<std::string, int> seen;
    for (const auto& d : edor_test::documented_ranges(edor_test::reference_text())) {
        // The reference gives ranges for other messages as well; those are not this table's
        // concern.
        if (!messages.contains(d.message)) continue;
        SCOPED_TRACE(d.message + ": " + d.name);
        const t_spatial_range* entry = nullptr;
        for (const t_spatial_range& r : spatial_args)
            if (d.message == r.message && d.name == r.name) entry = &r;
        ASSERT_NE(entry, nullptr) << "not in the table";
        EXPECT_EQ(std::pair(d.min, d.max), std::pair(entry->min, entry->max));
        EXPECT_EQ(d.replacement, entry->replacement);
        ++seen[d.name];
    }
    // seen counts by name alone, which needs names that differ between entries, as "amplitude
    // (message angle)" does by carrying its message. This catches entries the reference leaves out
    // or lists twice.
    for (const t_spatial_range& r : spatial_args) EXPECT_EQ(seen[r.name], 1) << r.name << " is not documented once";
}

}  // namespace
