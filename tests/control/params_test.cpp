// The fog parameter and envelope messages of inlet 0.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "control/control.h"
#include "support/object_fixture.h"

namespace {

using edor_test::object_fixture;

// Each row is one message sent to a freshly made object. The console must then hold exactly these
// lines, in this order, and the check receives a copy of the state taken just before the message
// along with the state after it. A row whose message must be ignored passes unchanged as its
// check.
struct message_case {
    const char* name;
    const char* message;  // a message box's content
    int inlet;
    std::vector<std::string> lines;
    std::function<void(const t_ctl& before, const t_ctl& after)> check;
};

// Fields a message may touch, to show that an ignored one touches none.
auto parameters(const t_ctl& c) {
    // The tuple holds copies, so it stays valid after the object changes. Only the fields listed
    // here are compared, so a new parameter has to be added before unchanged can notice it.
    return std::tuple(c.offset, c.transp, c.bw, c.chan_amp, c.tex, c.debatt, c.atten, c.lp, c.lp_m1, c.lp_rate,
                      c.all, c.dirty, c.phase, c.autoenv, c.autoenv_max);
}

// The signature matches the check of a row, so a row can name this function directly. A mismatch
// is not fatal, and a loop that calls it goes on to its next message.
void unchanged(const t_ctl& before, const t_ctl& after) { EXPECT_EQ(parameters(before), parameters(after)); }

// The largest accepted value as the range line prints it, with two decimals and an exponent.
const char* const big = "1.00e+38";

// The numbers come in already formatted because the whole line is compared as text. The
// replacement is a separate argument since it need not be the nearer bound: a bandwidth of 30000
// is reported as set to 0, not to 2.20e+04.
std::string range_line(const std::string& name, const std::string& value, const std::string& min,
                       const std::string& max, const std::string& replacement) {
    return "dir.edor~: parameter '" + name + "' (" + value + ") out of range [" + min + " .. " + max +
           "] - set to " + replacement;
}

// The rows are built on the first call and kept for the rest of the program, so the returned
// reference stays valid.
const std::vector<message_case>& message_cases() {
    static const std::vector<message_case> cases = {
        // offset rounds its sum to single precision, unlike inlet 1
        {"OffsetRoundsTheSumToFloat", "offset 250", 0, {},
         [](const t_ctl&, const t_ctl& c) {
             EXPECT_EQ(c.offset, static_cast<float>(250.0 + c.offset_min));
             // This holds only while the double sum has no exact single precision form. It proves
             // that rounding took place, which the line before could not show alone.
             EXPECT_NE(c.offset, 250.0 + c.offset_min);
         }},
        {"NegativeOffsetIsTheMargin", "offset -5", 0,
         {range_line("offset", "-5.00e+00", "0.00e+00", big, "0.00e+00")},
         [](const t_ctl&, const t_ctl& c) { EXPECT_EQ(c.offset, static_cast<float>(c.offset_min)); }},
        {"TranspHalf", "transp 0.5", 0, {}, [](const t_ctl&, const t_ctl& c) { EXPECT_EQ(c.transp, 0.5); }},
        {"NegativeTranspIsOne", "transp -1", 0,
         {range_line("transposition", "-1.00e+00", "0.00e+00", big, "1.00e+00")},
         [](const t_ctl&, const t_ctl& c) { EXPECT_EQ(c.transp, 1.0); }},
        {"SymbolTranspIsZeroNotOne", "transp fast", 0, {"dir.edor~: expected number argument"},
         [](const t_ctl&, const t_ctl& c) { EXPECT_EQ(c.transp, 0.0); }},
        {"BwAboveNyquistIsZero", "bw 30000", 0,
         {range_line("bandwidth", "3.00e+04", "0.00e+00", "2.20e+04", "0.00e+00")},
         [](const t_ctl&, const t_ctl& c) { EXPECT_EQ(c.bw, 0.0); }},
        {"AmpSetsTheAuxSendsToo", "amp -0.5", 0, {},
         [](const t_ctl&, const t_ctl& c) {
             // A negative gain is accepted without a range line, and every element of the array
             // takes it, not just those of the main outputs.
             for (float a : c.chan_amp) EXPECT_EQ(a, -0.5f);
         }},
        {"TexIgnoresFurtherArguments", "tex 20 5 6", 0, {},
         [](const t_ctl&, const t_ctl& c) { EXPECT_EQ(c.tex, 20.0 * 0.001); }},
        {"IntegerArgumentIsAFloat", "atten 3", 0, {},
         [](const t_ctl&, const t_ctl& c) { EXPECT_EQ(c.atten, 3.0 * 0.001); }},
        {"DebattEndsWholeSampleMode", "debatt 40", 0, {},
         [](const t_ctl&, const t_ctl& c) {
             // Times arrive in milliseconds and are stored in seconds. The expected value repeats
             // the same double product, so exact equality holds.
             EXPECT_EQ(c.debatt, 40.0 * 0.001);
             // The object was made with the word all among its arguments, so a number has to clear
             // this flag.
             EXPECT_EQ(c.all, 0);
         }},
        {"DebattAllIsAll", "debatt all", 0, {},
         [](const t_ctl& b, const t_ctl& c) {
             EXPECT_EQ(c.all, 1);
             // The flag sits beside the stored time and does not overwrite it.
             EXPECT_EQ(c.debatt, b.debatt);
         }},
        {"DebattOtherSymbolIsZero", "debatt most", 0, {"dir.edor~: expected number argument"},
         [](const t_ctl&, const t_ctl& c) {
             // A symbol other than all reads as the number 0 after the complaint, and it still
             // ends whole sample mode like any number would.
             EXPECT_EQ(c.debatt, 0.0);
             EXPECT_EQ(c.all, 0);
         }},
        {"AllOnInlet6", "all", 6, {}, [](const t_ctl&, const t_ctl& c) { EXPECT_EQ(c.all, 1); }},
        {"AllOnInlet5IsIgnored", "all", 5, {}, unchanged},
        {"AllOnInlet8IsIgnored", "all", 8, {}, unchanged},
        {"LpZeroIsOpen", "lp 0", 0, {},
         [](const t_ctl&, const t_ctl& c) {
             // The argument is an exponent of two: 2^0 is 1, and lp_m1 holds that value minus one,
             // here 0.
             EXPECT_EQ(c.lp, 1.0);
             EXPECT_EQ(c.lp_m1, 0.0);
         }},
        {"LpMinus3IsAnEighth", "lp -3", 0, {},
         [](const t_ctl&, const t_ctl& c) {
             // 2^-3 is 0.125, and 0.125 - 1 gives -0.875. Both are exact in single precision.
             EXPECT_EQ(c.lp, 0.125);
             EXPECT_EQ(c.lp_m1, -0.875);
         }},
        {"LpAboveZeroIsReplacedByOpen", "lp 1", 0, {range_line("lp1", "1.00e+00", "-1.00e+38", "0.00e+00", "0.00e+00")},
         [](const t_ctl&, const t_ctl& c) { EXPECT_EQ(c.lp, 1.0); }},
        {"LpWithFall", "lp -2 4", 0, {},
         [](const t_ctl&, const t_ctl& c) {
             EXPECT_EQ(c.lp, 0.25);
             // The second argument is stored as it stands, without the factor of 0.001 that times
             // get.
             EXPECT_EQ(c.lp_rate, 4.0);
         }},
        {"LpNegativeFallIsZero", "lp -2 -4", 0, {range_line("lp2", "-4.00e+00", "0.00e+00", big, "0.00e+00")},
         [](const t_ctl&, const t_ctl& c) { EXPECT_EQ(c.lp_rate, 0.0); }},
        {"LpRoundsToFloat", "lp -0.3", 0, {},
         [](const t_ctl&, const t_ctl& c) {
             // 2^-0.3 has no exact binary form, unlike the whole exponents above, so this row
             // shows that the coefficient is rounded to float first and that lp_m1 derives from
             // the rounded value.
             const float a = static_cast<float>(std::exp2(-0.3));
             EXPECT_EQ(c.lp, a);
             EXPECT_EQ(c.lp_m1, a - 1.0f);
         }},
        {"F0phaseHalf", "f0phase 0.5", 0, {},
         [](const t_ctl& b, const t_ctl& c) {
             // The phase is kept as a fraction of sr, so 0.5 at an sr of 44100 would be stored as
             // 22050.
             EXPECT_EQ(c.phase, 0.5 * c.sr);
             // Moving the phase must not raise dirty, whereas env and autoenv do.
             EXPECT_EQ(c.dirty, b.dirty);
         }},
        {"F0phaseOneIsSr", "f0phase 1", 0, {}, [](const t_ctl&, const t_ctl& c) { EXPECT_EQ(c.phase, c.sr); }},
        {"F0phaseAboveOneIsZero", "f0phase 2", 0,
         {range_line("f0phase", "2.00e+00", "0.00e+00", "1.00e+00", "0.00e+00")},
         [](const t_ctl&, const t_ctl& c) { EXPECT_EQ(c.phase, 0.0); }},
        {"TranspOnInlet1IsIgnored", "transp 3", 1, {}, unchanged},
        {"LpOnInlet8IsIgnored", "lp -3", 8, {}, unchanged},
        {"EnvOnInlet2IsIgnored", "env 100 1 500 2 1", 2, {}, unchanged},
        // env: duration, attack, bandwidth, sustain, release
        {"EnvSplitsTheDurationByWeight", "env 100 1 500 2 1", 0, {},
         [](const t_ctl&, const t_ctl& c) {
             // Bandwidth stands between the weights in the message but takes no part in their sum.
             EXPECT_EQ(c.bw, 500.0);
             // The weights 1, 2 and 1 add up to 4, so each unit is worth 25 ms of the 100. Attack
             // gets 0.025 s.
             EXPECT_NEAR(c.tex, 0.025, 2e-8);  // stored from single precision
             // debatt covers attack and sustain together: 3/4 of 0.1 s is 0.075 s.
             EXPECT_NEAR(c.debatt, 0.075, 2e-8);  // stored from single precision
             EXPECT_NEAR(c.atten, 0.025, 2e-8);  // stored from single precision
             EXPECT_NEAR(c.debatt + c.atten, 0.1f, 2e-8);  // stored from single precision  // the fog lasts the duration
             EXPECT_EQ(c.all, 0);
             EXPECT_EQ(c.dirty, 1);
         }},
        {"EnvOnlyRising", "env 100 1 0 0 0", 0, {},
         [](const t_ctl&, const t_ctl& c) {
             // Attack is the whole sum of weights here, so it takes the full 0.1 s. debatt
             // includes the attack and therefore equals it, and nothing is left for the release.
             EXPECT_EQ(c.tex, 0.1f);
             EXPECT_EQ(c.debatt, 0.1f);
             EXPECT_EQ(c.atten, 0.0);
         }},
        {"EnvZeroSumChangesNothing", "env 100 0 300 0 0", 0,
         {"dir.edor~: sum of envelope segments is zero in env message"}, unchanged},
        {"EnvNegativeDurationIsZero", "env -50 1 0 1 0", 0,
         {range_line("duration (message env)", "-5.00e-02", "0.00e+00", big, "0.00e+00")},
         [](const t_ctl&, const t_ctl& c) {
             // The duration is checked after its conversion to seconds, which is why the line
             // prints -5.00e-02 for -50. With 0 in its place each segment becomes 0, although the
             // weights are valid.
             EXPECT_EQ(c.tex, 0.0);
             EXPECT_EQ(c.debatt, 0.0);
             EXPECT_EQ(c.atten, 0.0);
         }},
        {"EnvBandwidthIsNotLimitedToNyquist", "env 100 1 30000 1 1", 0, {},
         [](const t_ctl&, const t_ctl& c) { EXPECT_EQ(c.bw, 30000.0); }},
        {"EnvChecksEveryWeight", "env 100 -1 -2 -3 -4", 0,
         {range_line("attack (message env)", "-1.00e+00", "0.00e+00", big, "0.00e+00"),
          range_line("bandwidth (message env)", "-2.00e+00", "0.00e+00", big, "0.00e+00"),
          range_line("sustain (message env)", "-3.00e+00", "0.00e+00", big, "0.00e+00"),
          range_line("release (message env)", "-4.00e+00", "0.00e+00", big, "0.00e+00"),
          "dir.edor~: sum of envelope segments is zero in env message"},
         unchanged},
        {"EnvHugeWeightsStayFinite", "env 100 1e38 0 1e38 1e38", 0, {},
         [](const t_ctl&, const t_ctl& c) {
             // Three weights at the upper bound add up to 3e38, still below the float maximum of
             // about 3.4e38. A larger bound or another weight could push the sum to infinity.
             EXPECT_TRUE(std::isfinite(c.tex) && std::isfinite(c.debatt) && std::isfinite(c.atten));
         }},
        {"AutoenvFactor", "autoenv 2", 0, {},
         [](const t_ctl& b, const t_ctl& c) {
             EXPECT_EQ(c.autoenv, 2.0);
             // With one argument the cap keeps the 40 ms given in the setup.
             EXPECT_EQ(c.autoenv_max, b.autoenv_max);
             EXPECT_EQ(c.dirty, 1);
         }},
        {"AutoenvCapInSeconds", "autoenv 2 15", 0, {},
         [](const t_ctl&, const t_ctl& c) { EXPECT_EQ(c.autoenv_max, 15.0 * 0.001); }},
        {"AutoenvNegativeIsOff", "autoenv -1 -2", 0,
         {range_line("autoenv", "-1.00e+00", "0.00e+00", big, "0.00e+00"),
          range_line("autoenv", "-2.00e+00", "0.00e+00", big, "0.00e+00")},
         [](const t_ctl&, const t_ctl& c) {
             // Both arguments are checked under the same name, so two lines that differ only in
             // the value are expected, the factor first.
             EXPECT_EQ(c.autoenv, 0.0);
             EXPECT_EQ(c.autoenv_max, 0.0);
         }},
    };
    return cases;
}

// The fixture supplies the object and console helpers, and the parameter supplies the row.
class Message : public object_fixture, public ::testing::WithParamInterface<message_case> {};

TEST_P(Message, StoresWhatItSays) {
    const message_case& c = GetParam();
    host::t_object* obj = make("1 sample1 5 10 1.5 50 0.5 5 all 5 0.5");
    // The setup gives the cap and the fall values other than zero, so that a message which must
    // keep or clear them has something to show. A fall of 2 has to become 0 in
    // LpNegativeFallIsZero, for example.
    send(obj, "autoenv 1 40");
    send(obj, "lp -1 2");
    // The setup messages may have raised dirty. Cleared here, a 1 afterwards can only come from
    // the message under test.
    ctl(obj).dirty = 0;
    // Lines printed by the setup are dropped, or they would be counted against the row.
    take_lines();
    // A copy, not a reference: it must keep the old values while the object changes.
    const t_ctl before = ctl(obj);
    send(obj, c.message, c.inlet);
    EXPECT_EQ(take_lines(), c.lines);
    c.check(before, ctl(obj));
}

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Parameters, Message, ::testing::ValuesIn(message_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

using MissingArguments = object_fixture;

TEST_F(MissingArguments, EachMessageNamesItselfAndChangesNothing) {
    const char* const messages[] = {"offset", "transp", "bw", "amp", "tex", "debatt", "atten", "lp", "f0phase",
                                    "autoenv"};
    // One object serves the whole loop, which works because no message here may change it.
    host::t_object* obj = make();
    for (const char* m : messages) {
        // The snapshot is renewed for each message, so a failure is pinned to the message that
        // caused it.
        const t_ctl before = ctl(obj);
        send(obj, m);
        // Taking the lines also empties the console, so each message is matched against exactly
        // one line of its own.
        EXPECT_EQ(take_lines(),
                  std::vector<std::string>{std::string("dir.edor~: insufficient arguments for ") + m + " message"});
        unchanged(before, ctl(obj));
    }
    const t_ctl before = ctl(obj);
    // env needs five numbers. It is sent with four to show that a partly filled message is refused
    // whole and not applied as far as it goes.
    send(obj, "env 100 1 500 2");
    EXPECT_EQ(take_lines(), std::vector<std::string>{"dir.edor~: insufficient arguments for env message"});
    unchanged(before, ctl(obj));
}

// A missing second argument means 0 for lp, in contrast to autoenv below, where it means no
// change.
TEST_F(MissingArguments, LpWithoutFallClearsAnEarlierFall) {
    host::t_object* obj = make();
    send(obj, "lp -2 4");
    send(obj, "lp -2");
    EXPECT_EQ(ctl(obj).lp_rate, 0.0);
}

TEST_F(MissingArguments, AutoenvWithoutCapKeepsTheCap) {
    host::t_object* obj = make();
    send(obj, "autoenv 2 15");
    send(obj, "autoenv 3");
    EXPECT_EQ(ctl(obj).autoenv, 3.0);
    // The cap from the first message survives: 15 ms is still stored as 0.015 s.
    EXPECT_EQ(ctl(obj).autoenv_max, 15.0 * 0.001);
}

}  // namespace
