// The score's shorthands: what each stands for, written out, and what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <numbers>
#include <string>
#include <vector>

#include "session/expand.h"
#include "session/score.h"

namespace {

// Checks that each score shorthand turns into the exact lines it means and that bad ones are
// refused with a message saying why. A line is split into words and given with a random generator
// to expand_line, and the result is joined back into text for comparison. Other tests go through
// parse_score, to compare the statements of a shorthand with those of its lines and to see where
// errors are placed. Each draw moves a generator on, so the random tests depend on the order of
// calls.
std::vector<std::string_view> words(const std::string& line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        // The words are views into line, not copies, so the string must outlive them. Blanks at
        // the end of a line leave i at start and add no empty word.
        if (i > start) out.emplace_back(line.data() + start, i - start);
    }
    return out;
}

// The lines a shorthand stands for, one a line, or "error: ..." when refused.
std::string written_out(const std::string& line, session::score_random& random) {
    const session::expansion e = session::expand_line(words(line), random);
    if (e.error) return "error: " + *e.error;
    std::string text;
    for (std::size_t n = 0; n < e.size(); ++n) {
        const session::expanded_line l = e.line(n);
        for (std::size_t i = 0; i < l.size(); ++i) text += (i ? " " : "") + l[i];
        text += "\n";
    }
    return text;
}

std::string written_out(const std::string& line) {
    session::score_random random;
    return written_out(line, random);
}

TEST(Shorthand, EachStandsForTheLinesItNames) {
    struct row {
        const char* guards;
        const char* line;
        const char* lines;
    };
    // Whole-number ends give whole numbers: 5>10 over four steps is 5, 6.25, 7.5, 8.75, 10,
    // written 5, 6, 8, 9, 10. One end with a decimal point makes the ramp decimal, so 1.0>2 ends
    // in 2.0. An exponential ramp keeps one factor: 0.5>>8 is a ratio of 16, over four steps 2
    // each. Three steps of 0.1 come to 0.30000000000000004, just past 0.3, and must still count as
    // the end.
    const row cases[] = {
        {"a plain line as it is", "0 edor env 100 1 80 2 1", "0 edor env 100 1 80 2 1\n"},
        {"repeat up to and with its end", "0 to 30 every 10 edor bang", "0 edor bang\n10 edor bang\n20 edor bang\n30 edor bang\n"},
        {"an end between steps is not reached", "5 to 24 every 10 edor bang", "5 edor bang\n15 edor bang\n"},
        {"decimal steps end where written", "0 to 0.3 every 0.1 edor bang",
         "0 edor bang\n0.1 edor bang\n0.2 edor bang\n0.30000000000000004 edor bang\n"},
        {"a float ramp, ends exact", "100 to 200 every 25 edor transp 1.0>2",
         "100 edor transp 1.0\n125 edor transp 1.25\n150 edor transp 1.5\n175 edor transp 1.75\n200 edor transp 2.0\n"},
        {"an integer ramp rounds", "0 to 40 every 10 edor maxfogs 5>10",
         "0 edor maxfogs 5\n10 edor maxfogs 6\n20 edor maxfogs 8\n30 edor maxfogs 9\n40 edor maxfogs 10\n"},
        {"a falling ramp with negatives", "0 to 20 every 10 edor pan 0.5 1>-1.0",
         "0 edor pan 0.5 1.0\n10 edor pan 0.5 0.0\n20 edor pan 0.5 -1.0\n"},
        {"a ramp on another inlet", "0 to 10 every 10 edor 2: 0.5>1", "0 edor 2: 0.5\n10 edor 2: 1.0\n"},
        {"a ramped sig", "0 to 10 every 10 edor sig 0 100>200 10", "0 edor sig 0 100 10\n10 edor sig 0 200 10\n"},
        {"a span of no length", "50 to 50 every 10 edor transp 1.0>2", "50 edor transp 1.0\n"},
        {"a triangle: its peaks", "0 to 100 edor sig 0 tri 100 10 20",
         "0 edor sig 0 110.0 12.5\n12.5 edor sig 0 100.0 12.5\n25 edor sig 0 90.0 12.5\n"
         "37.5 edor sig 0 100.0 12.5\n50 edor sig 0 110.0 12.5\n62.5 edor sig 0 100.0 12.5\n"
         "75 edor sig 0 90.0 12.5\n87.5 edor sig 0 100.0 12.5\n"},
        {"a triangle cut where the span ends", "0 to 20 edor sig 1 tri 0 4 20",
         "0 edor sig 1 4.0 12.5\n12.5 edor sig 1 1.5999999999999996 7.5\n"},
        {"words with marks that are no numbers", "0 edor set a>b", "0 edor set a>b\n"},
        {"an exponential ramp doubles each step", "0 to 40 every 10 edor transp 0.5>>8",
         "0 edor transp 0.5\n10 edor transp 1.0\n20 edor transp 2.0\n30 edor transp 4.0\n40 edor transp 8.0\n"},
        {"an exponential ramp of integers rounds", "0 to 30 every 10 edor maxfogs 100>>1",
         "0 edor maxfogs 100\n10 edor maxfogs 22\n20 edor maxfogs 5\n30 edor maxfogs 1\n"},
        {"an exponential ramp of negatives", "0 to 20 every 10 edor 2: -1.0>>-4",
         "0 edor 2: -1.0\n10 edor 2: -2.0\n20 edor 2: -4.0\n"},
        {"an exponential ramp of F0", "0 to 24 every 12 edor sig 0 110>>440 12",
         "0 edor sig 0 110 12\n12 edor sig 0 220 12\n24 edor sig 0 440 12\n"},
        {"a choice of one", "0 edor set {s1}", "0 edor set s1\n"},
        {"braces that are no choice", "0 edor set {", "0 edor set {\n"},
    };
    // In the triangle rows, 20 Hz is a period of 50 ms, written as four lines of 12.5 ms that each
    // name the value reached at their end. A line is cut where the span ends: in 0 to 20 the
    // second has 7.5 of its 12.5 ms left, so it goes 0.6 of the way from 4 to 0, to about 1.6.
    for (const row& c : cases) {
        SCOPED_TRACE(c.guards);
        EXPECT_EQ(written_out(c.line), c.lines);
    }
}

TEST(Shorthand, ASineIsThirtyTwoLinesAPeriodThroughItsPoints) {
    session::score_random random;
    const session::expansion e = session::expand_line(words("1000 to 1200 f1 sig 0 sine 147 2 5"), random);
    ASSERT_FALSE(e.error) << *e.error;
    ASSERT_EQ(e.size(), 32u);
    const std::string first_point = session::shortest(147 + 2 * std::sin(2 * std::numbers::pi / 32));
    EXPECT_EQ(e.line(0), (session::expanded_line{"1000", "f1", "sig", "0", first_point, "6.25"}));
    EXPECT_EQ(e.line(7)[4], "149.0") << "the peak a quarter period in";
    EXPECT_EQ(e.line(23)[4], "145.0") << "the trough three quarters in";
    EXPECT_EQ(e.line(31)[0], "1193.75");
    EXPECT_EQ(e.line(31)[4], "147.0");
}

// A periodic signal's statements are made from its numbers, not its text:
// they must be what its lines written out read as, refusals included.
TEST(Shorthand, APeriodicSignalReadsAsItsLinesWrittenOut) {
    // The first three are read whole; the last three are refused on reading, though expand_line
    // takes them. In the fourth the values pass the largest float, about 3.4028e38: its third line
    // ramps to about 3.4022e38 and its fourth to about 3.4083e38.
    const char* cases[] = {
        "1000 to 1200 f1 sig 0 sine 147 2 5",
        "0 to 1000 f1 sig 1 tri 0.1 3e-7 3.3",
        "0.5 to 7000.25 f1 sig 0 sine -1e30 1e-300 17",
        "0 to 100 f1 sig 0 sine 3.38e38 4e36 20",  // past a 32-bit float from the fourth line
        "0 to 100 f1 sig 2 sine 100 1 20",        // no such signal inlet
        "0 to 100 1.5 sig 0 sine 100 1 20",       // a number for a name
    };
    for (const char* line : cases) {
        SCOPED_TRACE(line);
        session::score_random random;
        const std::string text = written_out(line, random);
        ASSERT_EQ(text.find("error"), std::string::npos) << text;
        const session::parsed_score shorthand = session::parse_score(std::string("new f1\n") + line, "t");
        const session::parsed_score lines = session::parse_score("new f1\n" + text, "t");
        // The shorthand gives one error at most, where the lines written out give one for each bad
        // line.
        ASSERT_EQ(shorthand.errors.size(), std::min<std::size_t>(lines.errors.size(), 1));
        if (!lines.errors.empty()) {
            EXPECT_EQ(shorthand.errors[0].what, lines.errors[0].what);
            EXPECT_EQ(shorthand.value.events.size(), static_cast<std::size_t>(lines.errors[0].line - 2));
        } else {
            EXPECT_EQ(shorthand.value.events.size(), lines.value.events.size());
        }
        for (std::size_t i = 0; i < shorthand.value.events.size(); ++i) {
            const session::statement &a = shorthand.value.events[i], &b = lines.value.events[i];
            // Events of a shorthand all carry its own line, 2, while those written out carry
            // theirs, so b.line is not compared.
            EXPECT_EQ(std::tuple(a.kind, a.name, a.inlet, a.line), std::tuple(b.kind, b.name, b.inlet, 2));
            // Compared as bits because == takes 0.0 and -0.0 as equal and would let a wrong sign
            // through.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(a.time_ms), std::bit_cast<std::uint64_t>(b.time_ms)) << i;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(a.value), std::bit_cast<std::uint64_t>(b.value)) << i;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(a.ramp_ms), std::bit_cast<std::uint64_t>(b.ramp_ms)) << i;
        }
    }
}

TEST(Shorthand, RandomNumbersAreInRangeAndFollowTheSeed) {
    session::score_random a(7), b(7), c(8);
    const std::string line = "0 to 1000 every 10 edor pan 0.5 -1.0~1";
    const std::string first = written_out(line, a);
    EXPECT_EQ(first, written_out(line, b)) << "same seed, same numbers";
    EXPECT_NE(first, written_out(line, c));
    EXPECT_NE(written_out(line, a), first) << "the sequence goes on";

    session::score_random r;
    int seen[3] = {};
    for (int i = 0; i < 300; ++i) {
        const std::string one = written_out("0 edor set 1~3", r);  // whole numbers 1 to 3, ends included
        const int v = std::stoi(one.substr(11));
        // Asserted before v indexes seen, so a value out of range ends the test instead of writing
        // outside the array.
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 3);
        ++seen[v - 1];
    }
    for (int n : seen) EXPECT_GT(n, 50);
    for (int i = 0; i < 300; ++i) {
        // The ends are given high to low and the value still lies between them. Unlike a range of
        // whole numbers, a decimal one leaves out its upper end.
        const double v = std::stod(written_out("0 edor transp 0.5~0.25", r).substr(14));
        ASSERT_GE(v, 0.25);
        ASSERT_LT(v, 0.5);
    }
}

// Each word as likely, drawn from the generator of A~B in line order.
TEST(Shorthand, AChoiceTakesOneWordFromTheSeededGenerator) {
    session::score_random r(5);
    std::vector<std::string> got;
    // Each line draws twice, first for the choice and then for 1.0~2, and the loop below must draw
    // in that same order.
    for (int i = 0; i < 6; ++i) got.push_back(written_out("0 edor set {s1,s2,s3} 1.0~2", r));
    session::score_random same(5);
    for (const std::string& g : got) {
        const double u = same.uniform();
        // A draw u, from 0 up to but not including 1, picks word 1 + floor(u * 3): 0.5 gives 1.5,
        // cut to 1, so s2.
        const std::string word = "s" + std::to_string(1 + static_cast<int>(u * 3.0));
        EXPECT_EQ(g.substr(0, 14), "0 edor set " + word + " ") << g;
        // 1.0~2 is 1.0 + u * (2 - 1.0). Exact equality holds because the text written reads back
        // as the same double.
        EXPECT_EQ(std::stod(g.substr(14)), 1.0 + same.uniform()) << "the next number draws after it";
    }
    int seen[3] = {};
    for (int i = 0; i < 300; ++i) ++seen[written_out("0 edor set {s1,s2,s3}", r)[12] - '1'];
    for (int n : seen) EXPECT_GT(n, 60);
    EXPECT_EQ(written_out("0 to 20 every 10 edor {bang,usedfogs}", r).find("{"), std::string::npos) << "one draw a line";
}

TEST(Shorthand, SeedLinesRestartTheSequenceForTheLinesAfterThem) {
    const char* score =
        "seed 3\n0 edor transp 0.5~2.0\n"
        "seed 3\n0 edor transp 0.5~2.0\n"
        "seed 4\n0 edor transp 0.5~2.0\n";
    const session::parsed_score p = session::parse_score(score, "t.score");
    ASSERT_TRUE(p.errors.empty()) << p.errors[0].what;
    ASSERT_EQ(p.value.events.size(), 3u);
    EXPECT_EQ(p.value.events[0].text, p.value.events[1].text);
    EXPECT_NE(p.value.events[0].text, p.value.events[2].text);
    EXPECT_EQ(session::parse_score("0 edor transp 0.5~2.0\n", "t").value.events[0].text,
              session::parse_score("seed 1\n0 edor transp 0.5~2.0\n", "t").value.events[0].text)
        << "without a seed line the seed is 1";
    // Lines parsed one at a time (sent to a running engine) go on drawing from one generator.
    session::score_random shared;
    const auto one = [&] { return session::parse_score("0 edor transp 0.5~2.0\n", "t", &shared).value.events[0].text; };
    const std::vector<std::string> first = one();
    EXPECT_NE(first, one());
    EXPECT_EQ(first, session::parse_score("0 edor transp 0.5~2.0\n", "t").value.events[0].text);
}

TEST(Shorthand, MistakesAreNamedOncePerLine) {
    struct row {
        const char* guards;
        const char* score;
        const char* says;
    };
    // An exponential ramp goes by one constant factor, and no positive factor leads from 0.0 to 2
    // or from -1.0 to 1, hence the rule on signs. The repeated bad inlet stands for 11 lines but
    // is reported once, on the shorthand's line.
    const row cases[] = {
        {"a ramp outside a span", "0 edor transp 1>2\n", "needs a span"},
        {"no step", "0 to 100 edor bang\n", "after \"T to T2\""},
        {"step 0", "0 to 100 every 0 edor bang\n", "step in ms above 0"},
        {"end before start", "100 to 50 every 10 edor bang\n", "comes before"},
        {"end no number", "0 to soon every 10 edor bang\n", "bad end of the span \"soon\""},
        {"nothing to repeat", "0 to 100 every 10 edor\n", "missing"},
        {"too many repeats", "0 to 1e9 every 1 edor bang\n", "at most 100000"},
        {"unknown wave", "0 to 100 edor sig 0 square 100 10 5\n", "bad wave \"square\""},
        {"rate 0", "0 to 100 edor sig 0 sine 100 10 0\n", "bad rate"},
        {"seed no number", "seed soon\n", "\"seed\" takes one whole number"},
        {"a repeated statement that is bad", "0 to 100 every 10 edor 9: 1\n", "bad inlet"},
        {"a name reserved for spans", "new to\n", "reserved"},
        {"an exponential ramp outside a span", "0 edor transp 1>>2\n", "needs a span"},
        {"an exponential ramp through 0", "0 to 10 every 10 edor transp 0.0>>2\n", "of one sign, not 0"},
        {"an exponential ramp across 0", "0 to 10 every 10 edor pan 0.5 -1.0>>1\n", "of one sign, not 0"},
        {"an empty choice", "0 edor set {}\n", "a choice \"{}\""},
        {"a choice with an empty word", "0 edor set {a,,b}\n", "none empty"},
        {"a choice in a choice", "0 edor set {a,{b,c}}\n", "none empty"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.guards);
        const session::parsed_score p = session::parse_score(c.score, "t.score");
        ASSERT_EQ(p.errors.size(), 1u);
        EXPECT_EQ(p.errors[0].line, 1);
        EXPECT_NE(p.errors[0].what.find(c.says), std::string::npos) << p.errors[0].what;
    }
    // A score's shorthands together are bounded too: the third of these passes it.
    const session::parsed_score big =
        session::parse_score("0 to 99999 every 1 edor usedfogs\n0 to 99999 every 1 edor usedfogs\n"
                             "0 to 99999 every 1 edor usedfogs\n",
                             "t.score");
    // Each line stands for 100000 statements, exactly the most one line may have, so that limit is
    // not what fails. Two lines make 200000, just the total allowed, and the third goes past it.
    ASSERT_EQ(big.errors.size(), 1u);
    EXPECT_EQ(big.errors[0].line, 3);
    EXPECT_NE(big.errors[0].what.find("at most 200000 statements in all"), std::string::npos);
}

}  // namespace
