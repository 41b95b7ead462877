// The gain, panning, direction and polar messages, sent as a patch sends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "spatial/spatial.h"
#include "support/object_fixture.h"

namespace {

using amps = std::array<float, 10>;
using lines = std::vector<std::string>;
using edor_test::object_fixture;

constexpr double pi = std::numbers::pi;
const float s45 = static_cast<float>(std::sin(pi / 4));
// Equal power in eight entries: 8 * 1/8 = 1. With r3_16, four entries of power 3/16 and four of
// 1/16 also add up to 1.
const float r8 = static_cast<float>(std::sqrt(1.0 / 8));
const float r3_16 = static_cast<float>(std::sqrt(3.0 / 16));

// The numbers come as finished text, so each row states the exact line expected, including "inf"
// for a number too large for a float.
std::string range_line(const char* name, const char* value, const char* min, const char* max,
                       const char* replacement) {
    return std::string("dir.edor~: parameter '") + name + "' (" + value + ") out of range [" + min + " .. " +
           max + "] - set to " + replacement;
}

// Printed when a symbol stands where a number belongs; the argument then counts as 0 and the
// message goes on.
const std::string expected_number = "dir.edor~: expected number argument";

// Messages, each row: what is sent before (inlet 0), the message and its
// inlet, then the ten entries, the gain and the lines that must follow.
struct message_row {
    const char* guards;
    lines before;
    std::string message;
    // Inlets 0 and 4 act in the rows below; 1, 2, 3 and 8 are ignored, with no line printed and
    // dirty left alone.
    int inlet;
    // chan_amp after the message, gain included: 0 to 7 are the main outputs, 8 is aux1 and 9 is
    // aux2.
    amps entries;
    double gain;
    lines printed;
    // True even for an empty list, which changes no entry; false for a message that is refused or
    // ignored.
    bool dirty;  // dirty is cleared just before the message
};

class SpatialMessages : public object_fixture, public ::testing::WithParamInterface<message_row> {
protected:
    void SetUp() override {
        object_fixture::SetUp();
        obj = make("10");
        take_lines();
    }
    host::t_object* obj = nullptr;
};

TEST_P(SpatialMessages, SetTheEntries) {
    const message_row& r = GetParam();
    for (const std::string& m : r.before) send(obj, m);
    // What the preparing messages printed is dropped, and dirty is cleared next, so the checks
    // below see the effect of the last message alone.
    take_lines();
    t_ctl& c = ctl(obj);
    c.dirty = 0;
    send(obj, r.message, r.inlet);
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(c.chan_amp[i], r.entries[i], 1e-6) << "entry " << i;
        EXPECT_FALSE(std::isnan(c.chan_amp[i])) << "entry " << i;
    }
    EXPECT_EQ(c.gain, r.gain);
    EXPECT_EQ(take_lines(), r.printed);
    EXPECT_EQ(c.dirty, r.dirty ? 1 : 0);
}

const float one = 1.0f;
// amps{v} would set the first entry and leave the other nine at 0, so the value is written ten
// times.
#define ALL(v) amps{v, v, v, v, v, v, v, v, v, v}

// A new gain multiplies each entry by new/old, which keeps their ratios: 0.5 and -1 under gain 4
// become 2 and -4. Gain 0 is refused, as the next change would divide by it. In the row with
// 1e-40, 1/1e-40 passes the float range, and a 0 entry times infinity would be NaN.
const message_row gain_rows[] = {
    {"gain 2 doubles every entry", {}, "gain 2", 0, ALL(2.0f), 2.0, {}, true},
    {"gain 1 after gain 2 brings every entry back", {"gain 2"}, "gain 1", 0, ALL(one), 1.0, {}, true},
    {"gain keeps the ratios of entries set by amp", {"amp 0.5", "aux1 -1"}, "gain 4", 0,
     amps{2, 2, 2, 2, 2, 2, 2, 2, -4, 2}, 4.0, {}, true},
    {"gain 0 is refused and changes nothing", {}, "gain 0", 0, ALL(one), 1.0,
     {"dir.edor~: gain must be greater than 0"}, false},
    {"a symbol reads 0 and is refused like 0", {}, "gain loud", 0, ALL(one), 1.0,
     {expected_number, "dir.edor~: gain must be greater than 0"}, false},
    {"gain -1 is replaced by 1 and rescales by 1/old gain", {"gain 2"}, "gain -1", 0, ALL(one), 1.0,
     {range_line("gain", "-1.00e+00", "0.00e+00", "1.00e+38", "1.00e+00")}, true},
    {"gain without argument", {}, "gain", 0, ALL(one), 1.0, {"dir.edor~: insufficient arguments for gain message"},
     false},
    {"gain on inlet 4 acts", {}, "gain 3", 4, ALL(3.0f), 3.0, {}, true},
    {"gain on inlet 1 is ignored", {}, "gain 3", 1, ALL(one), 1.0, {}, false},
    {"from a tiny gain back to 1 without NaN or infinity", {"list 0", "gain 1e-40"}, "gain 1", 0,
     amps{0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1.0, {}, true},
    {"extra arguments are ignored", {}, "gain 2 7 loud", 0, ALL(2.0f), 2.0, {}, true},
};
INSTANTIATE_TEST_SUITE_P(Gain, SpatialMessages, ::testing::ValuesIn(gain_rows));

// A list sets entries from 0 on, each times the gain, and numbers past the tenth are dropped. The
// range check comes before the gain: with gain 2, 1e39 reads as infinity, is replaced by 1 and
// ends as 2.
const message_row list_rows[] = {
    {"list entries take the gain; the rest keep theirs", {"gain 2"}, "0.5 -0.25", 0,
     amps{1, -0.5f, 2, 2, 2, 2, 2, 2, 2, 2}, 2.0, {}, true},
    {"twelve numbers set ten entries without a word", {}, "1 2 3 4 5 6 7 8 9 10 11 12", 0,
     amps{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1.0, {}, true},
    {"1e39 is replaced by 1 times the gain", {"gain 2"}, "list 1e39 0.5", 0, amps{2, 1, 2, 2, 2, 2, 2, 2, 2, 2}, 2.0,
     {range_line("amplitude (list)", "inf", "-1.00e+38", "1.00e+38", "1.00e+00")}, true},
    {"a symbol in a list reads 0", {}, "list 0.5 off 0.25", 0, amps{0.5f, 0, 0.25f, 1, 1, 1, 1, 1, 1, 1}, 1.0,
     {expected_number}, true},
    {"an empty list only sets dirty", {}, "list", 0, ALL(one), 1.0, {}, true},
    {"a one-number list on inlet 4 acts", {}, "list 0.5", 4, amps{0.5f, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1.0, {}, true},
    {"a one-number list on inlet 1 is ignored", {}, "list 0.5", 1, ALL(one), 1.0, {}, false},
};
INSTANTIATE_TEST_SUITE_P(List, SpatialMessages, ::testing::ValuesIn(list_rows));

// The order is the same as for a list: -1e39 is replaced by 1, then doubled by the gain to 2. That
// is the value aux1 already had, and dirty is set all the same.
const message_row aux_rows[] = {
    {"aux1 takes the gain", {"gain 2"}, "aux1 0.5", 0, amps{2, 2, 2, 2, 2, 2, 2, 2, 1, 2}, 2.0, {}, true},
    {"aux2 may invert", {}, "aux2 -3", 0, amps{1, 1, 1, 1, 1, 1, 1, 1, 1, -3}, 1.0, {}, true},
    {"aux1 out of range is replaced by 1 times the gain", {"gain 2"}, "aux1 -1e39", 0, ALL(2.0f), 2.0,
     {range_line("aux1", "-inf", "-1.00e+38", "1.00e+38", "1.00e+00")}, true},
    {"aux2 with a symbol reads 0", {}, "aux2 off", 0, amps{1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, 1.0, {expected_number},
     true},
    {"aux1 without argument", {}, "aux1", 0, ALL(one), 1.0, {"dir.edor~: insufficient arguments for aux1 message"},
     false},
    {"aux2 without argument", {}, "aux2", 0, ALL(one), 1.0, {"dir.edor~: insufficient arguments for aux2 message"},
     false},
    {"aux1 on inlet 4 acts", {}, "aux1 0.25", 4, amps{1, 1, 1, 1, 1, 1, 1, 1, 0.25f, 1}, 1.0, {}, true},
    {"aux2 on inlet 8 is ignored", {}, "aux2 0.25", 8, ALL(one), 1.0, {}, false},
};
INSTANTIATE_TEST_SUITE_P(Aux, SpatialMessages, ::testing::ValuesIn(aux_rows));

// Table entries the four-speaker messages read.
float pan_at(int k) { return static_cast<float>(std::sin((k - 256) * pi / 512)); }

// Entries 0 to 3 are set and the rest keep their values. The table has 1024 steps a turn: 10
// degrees is 28.4 steps, so the indices lie 28 above 640 and 384, which give sin 45 at 0 degrees.
// Here the range check sees the amplitude after the gain, so with gain 2 the -1 shows as -2, and
// the 1 that replaces it is not doubled.
const message_row angle_rows[] = {
    {"0 degrees: between speakers 0 and 1", {}, "angle 1 0", 0, amps{s45, s45, 0, 0, 1, 1, 1, 1, 1, 1}, 1.0, {}, true},
    {"45 degrees: speaker 1", {}, "angle 1 45", 0, amps{0, 1, 0, 0, 1, 1, 1, 1, 1, 1}, 1.0, {}, true},
    {"-45 degrees: speaker 0", {}, "angle 1 -45", 0, amps{1, 0, 0, 0, 1, 1, 1, 1, 1, 1}, 1.0, {}, true},
    {"180 degrees: speakers 2 and 3", {}, "angle 1 180", 0, amps{0, 0, s45, s45, 1, 1, 1, 1, 1, 1}, 1.0, {}, true},
    {"-180 is 180", {}, "angle 1 -180", 0, amps{0, 0, s45, s45, 1, 1, 1, 1, 1, 1}, 1.0, {}, true},
    {"360 is 0", {}, "angle 1 360", 0, amps{s45, s45, 0, 0, 1, 1, 1, 1, 1, 1}, 1.0, {}, true},
    {"10 degrees reads the table at 668 and 412", {}, "angle 1 10", 0,
     amps{pan_at(668), pan_at(412), 0, 0, 1, 1, 1, 1, 1, 1}, 1.0, {}, true},
    {"the amplitude takes the gain", {"gain 2"}, "angle 0.5 45", 0, amps{0, 1, 0, 0, 2, 2, 2, 2, 2, 2}, 2.0, {}, true},
    {"a negative amplitude is replaced by 1, without the gain", {"gain 2"}, "angle -1 0", 0,
     amps{s45, s45, 0, 0, 2, 2, 2, 2, 2, 2}, 2.0,
     {range_line("amplitude (message angle)", "-2.00e+00", "0.00e+00", "1.00e+38", "1.00e+00")}, true},
    {"a huge angle saturates every index into silence", {}, "angle 1 1e30", 0, amps{0, 0, 0, 0, 1, 1, 1, 1, 1, 1},
     1.0, {}, true},
    {"a symbol angle reads 0", {}, "angle 1 left", 0, amps{s45, s45, 0, 0, 1, 1, 1, 1, 1, 1}, 1.0, {expected_number},
     true},
    {"one argument is not enough", {}, "angle 1", 0, ALL(one), 1.0,
     {"dir.edor~: insufficient arguments for angle message"}, false},
    {"angle on inlet 4 acts", {}, "angle 1 45", 4, amps{0, 1, 0, 0, 1, 1, 1, 1, 1, 1}, 1.0, {}, true},
    {"angle on inlet 3 is ignored", {}, "angle 1 45", 3, ALL(one), 1.0, {}, false},
};
INSTANTIATE_TEST_SUITE_P(Angle, SpatialMessages, ::testing::ValuesIn(angle_rows));

// For pan 0.5: its place in the quarter turn is (0.5 + 1) * 45 = 67.5 degrees, whose cosine equals
// sin 22.5 and whose sine equals cos 22.5.
const float s8 = static_cast<float>(std::sin(pi / 8)), c8 = static_cast<float>(std::cos(pi / 8));

// Entries 0 and 3 form the left side, 1 and 2 the right, and both members of a side get the same
// value. The centre therefore gives s45 four times, and a pan out of range falls back to it.
const message_row pan_rows[] = {
    {"hard left", {}, "pan 1 -1", 0, amps{1, 0, 0, 1, 1, 1, 1, 1, 1, 1}, 1.0, {}, true},
    {"hard right", {}, "pan 1 1", 0, amps{0, 1, 1, 0, 1, 1, 1, 1, 1, 1}, 1.0, {}, true},
    {"centre", {}, "pan 0.5 0", 0, amps{s45 / 2, s45 / 2, s45 / 2, s45 / 2, 1, 1, 1, 1, 1, 1}, 1.0, {}, true},
    {"halfway right", {}, "pan 1 0.5", 0, amps{s8, c8, c8, s8, 1, 1, 1, 1, 1, 1}, 1.0, {}, true},
    {"beyond the range: the centre", {}, "pan 1 1.5", 0, amps{s45, s45, s45, s45, 1, 1, 1, 1, 1, 1}, 1.0,
     {range_line("pan (message pan)", "1.50e+00", "-1.00e+00", "1.00e+00", "0.00e+00")}, true},
    {"one argument is not enough", {}, "pan 1", 0, ALL(one), 1.0, {"dir.edor~: insufficient arguments for pan message"},
     false},
};
INSTANTIATE_TEST_SUITE_P(Pan, SpatialMessages, ::testing::ValuesIn(pan_rows));

// Speaker j sits at j + 0.5 on a circle of 8, so whole numbers lie halfway between two speakers,
// and 8.5 and -0.5 wrap to 0.5 and 7.5. All eight speaker entries are written; the aux entries
// keep their values.
const message_row pan8_rows[] = {
    {"0.5 is speaker 0", {}, "pan8 1 0.5", 0, amps{1, 0, 0, 0, 0, 0, 0, 0, 1, 1}, 1.0, {}, true},
    {"1 is between speakers 0 and 1", {}, "pan8 1 1", 0, amps{s45, s45, 0, 0, 0, 0, 0, 0, 1, 1}, 1.0, {}, true},
    {"0 is between speakers 7 and 0", {}, "pan8 1 0", 0, amps{s45, 0, 0, 0, 0, 0, 0, s45, 1, 1}, 1.0, {}, true},
    {"8.5 comes round to speaker 0", {}, "pan8 1 8.5", 0, amps{1, 0, 0, 0, 0, 0, 0, 0, 1, 1}, 1.0, {}, true},
    {"-0.5 is speaker 7", {}, "pan8 1 -0.5", 0, amps{0, 0, 0, 0, 0, 0, 0, 1, 1, 1}, 1.0, {}, true},
    {"4.5 is speaker 4", {"gain 0.5"}, "pan8 1 4.5", 0, amps{0, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 0.5f}, 0.5, {}, true},
    {"one argument is not enough", {}, "pan8 1", 0, ALL(one), 1.0,
     {"dir.edor~: insufficient arguments for pan8 message"}, false},
};
INSTANTIATE_TEST_SUITE_P(Pan8, SpatialMessages, ::testing::ValuesIn(pan8_rows));

// This is pi/180 cut to six decimals, and the expected values must use the same constant: 90
// degrees comes to 1.57077, short of pi/2, and its cosine is 2.6e-5, more than the 1e-6 the test
// allows.
constexpr double rad = 0.017453;  // per degree, as panb converts
const auto bx = [](double az, double el) { return static_cast<float>(std::cos(float(az * rad)) * std::cos(float(el * rad))); };
const auto by = [](double az, double el) { return static_cast<float>(std::sin(float(az * rad)) * std::cos(float(el * rad))); };

// Entries 0 to 3 are W, X, Y and Z: W is the amplitude times 0.707107 whatever the direction, the
// others its parts along the axes. Amplitude 2 thus gives W 1.414214.
const message_row panb_rows[] = {
    {"front: W and X", {}, "panb 1 0 0", 0, amps{0.707107f, 1, 0, 0, 1, 1, 1, 1, 1, 1}, 1.0, {}, true},
    {"left: Y", {}, "panb 1 90 0", 0, amps{0.707107f, bx(90, 0), by(90, 0), 0, 1, 1, 1, 1, 1, 1}, 1.0, {}, true},
    {"above: Z", {}, "panb 2 0 90", 0,
     amps{1.414214f, 2 * bx(0, 90), 0, static_cast<float>(2 * std::sin(float(90 * rad))), 1, 1, 1, 1, 1, 1}, 1.0, {},
     true},
    {"two arguments are not enough", {}, "panb 1 0", 0, ALL(one), 1.0,
     {"dir.edor~: insufficient arguments for panb message"}, false},
};
INSTANTIATE_TEST_SUITE_P(Panb, SpatialMessages, ::testing::ValuesIn(panb_rows));

const float wrapped = static_cast<float>(std::sqrt(1022.0 / 1024));

// Entries 0 to 3 are the upper corners of a cube, at (-x, +y), (+x, +y), (+x, -y) and (-x, -y),
// and 4 to 7 the ones below them. The corner at +x, +y, +z has the power (1 + x)(1 + y)(1 + z) /
// 8; the opposite sides take minus signs. At distance 1.3 an x of 1 shrinks to 0.5, so the +x
// corners get 1.5/8 = 3/16 and the others 1/16. With gain 2, aux1 0.5 starts at 1 and each
// direction message doubles it, to 4.
const message_row direction_rows[] = {
    {"centre", {}, "direction 0 0 0 5", 0, amps{r8, r8, r8, r8, r8, r8, r8, r8, 1, 1}, 1.0, {}, true},
    {"+x face", {}, "direction 1 0 0 5", 0, amps{0, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 1, 1}, 1.0, {}, true},
    {"x out of range becomes 0, not 1", {}, "direction 2 0 0 5", 0, amps{r8, r8, r8, r8, r8, r8, r8, r8, 1, 1}, 1.0,
     {range_line("x (message direction)", "2.00e+00", "-1.00e+00", "1.00e+00", "0.00e+00")}, true},
    {"half the reference distance", {}, "direction 1 0 0 1.3", 0,
     amps{0.25f, r3_16, r3_16, 0.25f, 0.25f, r3_16, r3_16, 0.25f, 1, 1}, 1.0, {}, true},
    {"all four are read before any is checked", {}, "direction 2 up 0 5", 0,
     amps{r8, r8, r8, r8, r8, r8, r8, r8, 1, 1}, 1.0,
     {expected_number, range_line("x (message direction)", "2.00e+00", "-1.00e+00", "1.00e+00", "0.00e+00")}, true},
    {"three arguments are not enough", {}, "direction 0 0 0", 0, ALL(one), 1.0,
     {"dir.edor~: insufficient arguments for direction message"}, false},
    {"the gain applies to all ten entries", {"gain 2"}, "direction 1 1 1 5", 0, amps{0, 2, 0, 0, 0, 0, 0, 0, 4, 4}, 2.0,
     {}, true},
    {"aux entries take the gain at every direction", {"gain 2", "aux1 0.5", "aux2 0.5", "direction 0 0 0 5"},
     "direction 0 0 0 5", 0, amps{2 * r8, 2 * r8, 2 * r8, 2 * r8, 2 * r8, 2 * r8, 2 * r8, 2 * r8, 4, 4}, 2.0, {},
     true},
    // The weights overflow: negative ones sound nothing, infinite ones
    // saturate and wrap by the remainder (INT32_MAX % 1025 is 1022).
    {"a distance far below zero stays in the table", {}, "direction 1 1 0 -1e30", 0,
     amps{0, wrapped, 0, wrapped, 0, wrapped, 0, wrapped, 1, 1}, 1.0, {}, true},
    {"direction on inlet 2 is ignored", {}, "direction 1 0 0 5", 2, ALL(one), 1.0, {}, false},
};
INSTANTIATE_TEST_SUITE_P(Direction, SpatialMessages, ::testing::ValuesIn(direction_rows));

// At distance 5, azimuth 0 lands on the +y face, whose corners 0, 1, 4 and 5 share the power at
// 0.5 each. An angle out of range is replaced by 0, so the first three rows must give the same
// entries.
const message_row polar_rows[] = {
    {"azimuth 0 is +y", {}, "polar 0 0 5", 0, amps{0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 1, 1}, 1.0, {}, true},
    {"azimuth 200 is out of range: 0", {}, "polar 200 0 5", 0, amps{0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 1, 1}, 1.0,
     {range_line("azimuth (message polar)", "2.00e+02", "-1.80e+02", "1.80e+02", "0.00e+00")}, true},
    {"elevation 100 is out of range: 0", {}, "polar 0 100 5", 0, amps{0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 1, 1}, 1.0,
     {range_line("elevation (message polar)", "1.00e+02", "-9.00e+01", "9.00e+01", "0.00e+00")}, true},
    {"distance 0 is the centre", {}, "polar 0 0 0", 0, amps{r8, r8, r8, r8, r8, r8, r8, r8, 1, 1}, 1.0, {}, true},
    {"two arguments are not enough", {}, "polar 0 0", 0, ALL(one), 1.0,
     {"dir.edor~: insufficient arguments for polar message"}, false},
};
INSTANTIATE_TEST_SUITE_P(Polar, SpatialMessages, ::testing::ValuesIn(polar_rows));

#undef ALL

// Sweeps of positions: the squared entries add up to the squared amplitude,
// and each entry follows the cosine of its distance from its speaker.
class PanningSweeps : public object_fixture {
protected:
    void SetUp() override {
        object_fixture::SetUp();
        obj = make("10");
    }
    const t_ctl& c() { return ctl(obj); }
    // Callers pass the number of entries to count, 4, 2 or 8, to leave out those the message does
    // not set, which stay at 1, or which repeat others.
    double power(int entries) {
        double p = 0;
        for (int i = 0; i < entries; ++i) p += double(c().chan_amp[i]) * c().chan_amp[i];
        return p;
    }
    host::t_object* obj = nullptr;
};

TEST_F(PanningSweeps, AngleIsConstantPower) {
    // One table step is 360/1024 degrees; neighbours may be a step apart.
    const double step = 2 * pi / 1024;
    const double centres[4] = {-45, 45, 135, 225};
    // Two full turns each way test the wrapping; 2.5 is exact in binary, so theta does not drift.
    for (double theta = -720; theta <= 720; theta += 2.5) {
        send(obj, "angle 1 " + std::to_string(theta));
        EXPECT_NEAR(power(4), 1.0, step) << theta;
        for (int k = 0; k < 4; ++k) {
            const double cosine = std::cos((theta - centres[k]) * pi / 180);
            // Beyond 90 degrees from its speaker an entry is silent.
            const double expected = cosine > 0 ? cosine : 0;
            // A cosine changes by no more than the angle it moves through, so reading one table
            // step off costs at most step.
            EXPECT_NEAR(c().chan_amp[k], expected, step) << theta << ", entry " << k;
        }
    }
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(PanningSweeps, PanIsConstantPower) {
    const double step = 2 * pi / 1024;
    for (int i = -100; i <= 100; ++i) {
        const double p = i / 100.0;
        send(obj, "pan 1 " + std::to_string(p));
        // The front pair alone: entries 2 and 3 repeat 1 and 0, so all four would add up to 2.
        EXPECT_NEAR(power(2), 1.0, step) << p;
        EXPECT_NEAR(c().chan_amp[0], std::cos((p + 1) * pi / 4), step) << p;
        EXPECT_NEAR(c().chan_amp[1], std::sin((p + 1) * pi / 4), step) << p;
        EXPECT_EQ(c().chan_amp[3], c().chan_amp[0]) << p;
        EXPECT_EQ(c().chan_amp[2], c().chan_amp[1]) << p;
    }
}

TEST_F(PanningSweeps, Pan8IsConstantPower) {
    // One table step is a 4096th of the quarter turn between speakers.
    const double step = pi / 2 / 4096;
    for (int i = -160; i <= 320; ++i) {
        const double p = i / 20.0;
        send(obj, "pan8 1 " + std::to_string(p));
        EXPECT_NEAR(power(8), 1.0, step) << p;
        // At p = 0 and j = 7 the difference is -7.5; adding 12, taking the remainder by 8 and
        // subtracting 4 gives 0.5, so speaker 7 sounds at cos 45.
        for (int j = 0; j < 8; ++j) {
            // Distance from speaker j (at j + 0.5), wrapped into [-4, 4).
            const double dist = std::fmod(std::fmod(p - 0.5 - j, 8.0) + 12.0, 8.0) - 4.0;
            const double expected = std::fabs(dist) < 1 ? std::cos(pi / 2 * dist) : 0;
            EXPECT_NEAR(c().chan_amp[j], expected, step) << p << ", entry " << j;
        }
    }
}

TEST_F(PanningSweeps, DirectionAndPolarAreConstantPower) {
    for (double x = -1; x <= 1; x += 0.25) {
        for (double y = -1; y <= 1; y += 0.25) {
            for (double z : {-0.5, 0.0, 0.3, 1.0}) {
                for (double d : {0.0, 1.0, 5.0}) {
                    send(obj, "direction " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) +
                                  " " + std::to_string(d));
                    EXPECT_LE(power(8), 1.0 + 1e-5);
                    // Cutting each corner's power down to a table step loses less than 1/1024, so
                    // eight corners lose less than 8/1024, while the sum can pass 1 by float
                    // rounding alone.
                    EXPECT_GE(power(8), 1.0 - 8.0 / 1024 - 1e-5) << x << " " << y << " " << z << " " << d;
                }
            }
        }
    }
    for (double az = -180; az <= 180; az += 15) {
        for (double el = -90; el <= 90; el += 15) {
            send(obj, "polar " + std::to_string(az) + " " + std::to_string(el) + " 4");
            EXPECT_LE(power(8), 1.0 + 1e-5);
            EXPECT_GE(power(8), 1.0 - 8.0 / 1024 - 1e-5) << az << " " << el;
        }
    }
    // The sweeps include the ends of the ranges, such as azimuth -180 and 180, and these must not
    // be reported.
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(PanningSweeps, ASoundingFogKeepsItsGains) {
    host::buffer_new("sample1", 1, 4410, 44100.0f);
    std::vector<float> ones(4410, 1.0f);
    host::buffer_fill(host::buffer_find("sample1"), ones);
    host::dsp_start();
    send(obj, "env 1000 1 0 0 0");
    send(obj, "gain 0.5");
    // A fog takes its gains when it starts, so this one must stay at 0.5 through the later gain 4,
    // which goes to the second fog.
    send(obj, "bang");
    send(obj, "gain 4");
    send(obj, "bang");
    // Both bangs must have taken a fog, or there would be no second one to read below.
    ASSERT_EQ(ctl(obj).list.nfree, 3);
    const t_fog* used = ctl(obj).list.used;
    ASSERT_NE(used, nullptr);
    ASSERT_NE(used->next, nullptr);
    // The list holds the later start first or last; both gains must be there.
    const double a = used->amp[0], b = used->next->amp[0];
    EXPECT_EQ(std::min(a, b), 0.5);
    EXPECT_EQ(std::max(a, b), 4.0);
    EXPECT_EQ(ctl(obj).chan_amp[0], 4.0f);
}

}  // namespace
