// The score parser: statements, atom typing, comments, ordering and errors.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>
#include <stdlib.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "session/score.h"

namespace cli = session;

namespace {

using cli::parse_score;
using cli::statement;
using cli::statement_kind;

// Checks how parse_score reads score text: the events and instances it makes, the atoms and sounds
// they hold, and the line and wording of its errors. Many tests hand it a string and look into the
// parsed_score that comes back, often from a table whose rows say what they guard. The include
// tests write real files to a temporary folder and check that included lines, errors and random
// draws fall where the include stands. The number formatters are compared with std::to_chars over
// edge values and many random ones from fixed seeds.
cli::parsed_score parse(std::string_view text, const char* file = "t.score") { return parse_score(text, file); }

// The only event of a one-statement score, or a failure.
statement only_event(std::string_view text) {
    // Uses EXPECT, because googletest's ASSERT macros return without a value and cannot be used in
    // a function that returns one. With no event to give, it returns an empty statement, so the
    // caller's checks go on without reading past the end.
    const cli::parsed_score p = parse(text);
    EXPECT_TRUE(p.errors.empty()) << text << ": " << (p.errors.empty() ? "" : p.errors[0].what);
    EXPECT_EQ(p.value.events.size(), 1u) << text;
    return p.value.events.empty() ? statement{} : p.value.events[0];
}

struct kind_case {
    const char* guards;
    const char* text;
    statement_kind kind;
    double time_ms;
    const char* name;
    int inlet;
};

TEST(ScoreStatements, EveryKindIsReadWithItsParts) {
    const kind_case cases[] = {
        {"message to inlet 0", "12.5 edor env 100 1 80 2 1", statement_kind::message, 12.5, "edor", 0},
        {"message to a numbered inlet", "3 edor 8: 0.5", statement_kind::message, 3, "edor", 8},
        {"signal on the F0 inlet", "0 edor sig 0 110", statement_kind::signal, 0, "edor", 0},
        {"signal on the offset inlet", "7 edor sig 1 20 500", statement_kind::signal, 7, "edor", 1},
        {"untimed buffer from a file", "buffer s2 a.wav", statement_kind::load, 0, "s2", 0},
        {"timed buffer, built-in sine", "250 buffer s2 sine 440 100 2", statement_kind::load, 250, "s2", 0},
        {"timed buffer, built-in noise", "9 buffer n noise 30", statement_kind::load, 9, "n", 0},
        {"buffer deleted", "1000 free s2", statement_kind::unload, 1000, "s2", 0},
        {"end", "4000 end", statement_kind::end, 4000, "", 0},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.guards);
        const statement s = only_event(c.text);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.time_ms, c.time_ms);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.inlet, c.inlet);
        EXPECT_EQ(s.line, 1);
    }
}

TEST(ScoreStatements, SignalKeepsValueAndRampTime) {
    const statement a = only_event("10 edor sig 1 -2.5 40");
    EXPECT_EQ(a.value, -2.5);
    EXPECT_EQ(a.ramp_ms, 40.0);
    const statement b = only_event("10 edor sig 0 220");
    EXPECT_EQ(b.value, 220.0);
    EXPECT_EQ(b.ramp_ms, 0.0);  // at once
}

TEST(ScoreStatements, BuiltInSoundsKeepTheirNumbers) {
    const statement sine = only_event("buffer a sine 440 250 2");
    EXPECT_EQ(sine.sound.kind, cli::sound_kind::sine);
    EXPECT_EQ(sine.sound.hz, 440.0);
    EXPECT_EQ(sine.sound.ms, 250.0);
    EXPECT_EQ(sine.sound.channels, 2);
    const statement noise = only_event("buffer a noise 30");
    EXPECT_EQ(noise.sound.kind, cli::sound_kind::noise);
    EXPECT_EQ(noise.sound.ms, 30.0);
    EXPECT_EQ(noise.sound.channels, 1);
}

TEST(ScoreStatements, NewMakesAnInstanceWithTypedArguments) {
    const cli::parsed_score p = parse("new voice 2 sample3 10 0 1\n0 voice bang\n");
    ASSERT_TRUE(p.errors.empty());
    // Instances from an untimed new are kept apart from the events. The name is held on its own,
    // so of the six words after new only five become atoms, typed as the words of a message are.
    ASSERT_EQ(p.value.instances.size(), 1u);
    const statement& n = p.value.instances[0];
    EXPECT_EQ(n.name, "voice");
    ASSERT_EQ(n.atoms.size(), 5u);
    EXPECT_EQ(n.atoms[0].a_type, host::A_LONG);
    EXPECT_EQ(n.atoms[1].a_type, host::A_SYM);
    EXPECT_STREQ(n.atoms[1].a_w.w_sym->s_name, "sample3");
}

TEST(ScoreStatements, WithoutNewTheScoreHasOneInstanceCalledEdor) {
    const cli::parsed_score p = parse("0 edor bang\n");
    ASSERT_TRUE(p.errors.empty());
    ASSERT_EQ(p.value.instances.size(), 1u);
    EXPECT_EQ(p.value.instances[0].name, "edor");
    EXPECT_TRUE(p.value.instances[0].atoms.empty());

    // A new of another name takes away the default, so the list holds a alone and not edor as
    // well.
    const cli::parsed_score q = parse("new a\n0 a bang\n");
    ASSERT_EQ(q.value.instances.size(), 1u);
    EXPECT_EQ(q.value.instances[0].name, "a");
}

TEST(ScoreStatements, SoundFilesAreFoundBesideTheScore) {
    // A relative name is joined to the folder of the score's path and an absolute one is kept as
    // it is. The test makes none of these files, so the parser must set the path without needing
    // the file to be there.
    const cli::parsed_score p = parse_score("buffer a take.wav\nbuffer b /abs/x.aiff\n", "songs/one/s.score");
    ASSERT_TRUE(p.errors.empty());
    EXPECT_EQ(p.value.events[0].sound.file, std::filesystem::path("songs/one/take.wav"));
    EXPECT_EQ(p.value.events[1].sound.file, std::filesystem::path("/abs/x.aiff"));
    const cli::parsed_score here = parse_score("buffer a take.wav\n", "s.score");
    EXPECT_EQ(here.value.events[0].sound.file, std::filesystem::path("take.wav"));
}

struct atom_case {
    const char* token;
    short type;
    double number;  // integer or float value; unused for symbols
};

// Message tokens are typed exactly as the host types a message box's.
TEST(ScoreAtoms, TokensAreTypedAsTheHostTypesThem) {
    // The row for 1e39 holds infinity because that is what the token becomes as a 32-bit float,
    // whose largest value is about 3.4e38; casting 1e39 itself to float below would be out of
    // range.
    const float inf = std::numeric_limits<float>::infinity();
    // A whole number with no point is a long; a point or an exponent makes a float, even in 7.
    // with no digit after it. A token that is only partly a number, such as 1e without the digits
    // of its exponent or a lone minus, stays a symbol.
    const atom_case cases[] = {
        {"7", host::A_LONG, 7},      {"7.0", host::A_FLOAT, 7},  {"7.", host::A_FLOAT, 7},
        {"-0.5", host::A_FLOAT, -0.5}, {"1e3", host::A_FLOAT, 1000}, {"1e39", host::A_FLOAT, inf},
        {"-12", host::A_LONG, -12},  {"sample2", host::A_SYM, 0}, {"1e", host::A_SYM, 0},
        {"-", host::A_SYM, 0},
    };
    for (const atom_case& c : cases) {
        SCOPED_TRACE(c.token);
        const statement s = only_event(std::string("0 edor set ") + c.token);
        ASSERT_EQ(s.atoms.size(), 2u);
        const host::t_atom& a = s.atoms[1];
        EXPECT_EQ(a.a_type, c.type);
        if (c.type == host::A_LONG) {
            EXPECT_EQ(a.a_w.w_long, c.number);
        } else if (c.type == host::A_FLOAT) {
            EXPECT_EQ(a.a_w.w_float, static_cast<float>(c.number));
        } else {
            EXPECT_STREQ(a.a_w.w_sym->s_name, c.token);
        }
    }
}

TEST(ScoreAtoms, MessageKeepsSelectorAndListsOfNumbers) {
    // A list that begins with a number gets no selector put before it, so four words give four
    // atoms. In the second statement 2: names the inlet and appears neither in the atoms nor in
    // the text.
    const statement list = only_event("0 edor 0.5 1 0 0");
    ASSERT_EQ(list.atoms.size(), 4u);
    EXPECT_EQ(list.atoms[0].a_type, host::A_FLOAT);
    EXPECT_EQ(list.atoms[1].a_type, host::A_LONG);
    const statement sel = only_event("0 edor 2: bang");
    ASSERT_EQ(sel.atoms.size(), 1u);
    EXPECT_STREQ(sel.atoms[0].a_w.w_sym->s_name, "bang");
    EXPECT_EQ(sel.text, std::vector<std::string>{"bang"});
}

TEST(ScoreText, CommentsBlankLinesAndTrailingSemicolonsAreIgnored) {
    const cli::parsed_score p = parse(
        "# a comment line\n"
        "\n"
        "   \t \n"
        "0 edor bang; # after a statement\n"
        "1 edor env 100 1 80 2 1 ;\n"
        "2 edor 0.5 1 0 0;\r\n"
        "   ;\n"
        "3\tedor\tbang\r\n");
    ASSERT_TRUE(p.errors.empty()) << p.errors[0].what;
    ASSERT_EQ(p.value.events.size(), 4u);
    EXPECT_EQ(p.value.events[0].text, std::vector<std::string>{"bang"});
    EXPECT_EQ(p.value.events[0].line, 4);
    EXPECT_EQ(p.value.events[1].text, (std::vector<std::string>{"env", "100", "1", "80", "2", "1"}));
    EXPECT_EQ(p.value.events[2].text, (std::vector<std::string>{"0.5", "1", "0", "0"}));
    EXPECT_EQ(p.value.events[3].line, 8);
}

// As in a text file of messages: ';' ends a statement, so one line holds several.
TEST(ScoreText, SemicolonsSeparateStatementsOnALine) {
    // A shorthand ends at the semicolon like a plain statement, so the span gives 0, 10 and 20 and
    // the statement after it gives 5 once. The comment runs to the end of the line, semicolon
    // included, so nothing is read at 9.
    const cli::parsed_score p = parse(
        "500 edor bang ; 600 edor bang\n"
        "700 edor transp 2;800 edor bang;\n"
        "0 to 20 every 10 edor 1.5 ; 5 edor usedfogs # ; 9 edor bang\n");
    ASSERT_TRUE(p.errors.empty()) << p.errors[0].what;
    std::vector<std::pair<double, int>> got;
    for (const statement& e : p.value.events) got.emplace_back(e.time_ms, e.line);
    EXPECT_EQ(got, (std::vector<std::pair<double, int>>{{0, 3}, {5, 3}, {10, 3}, {20, 3}, {500, 1}, {600, 1},
                                                        {700, 2}, {800, 2}}));
    // The parser does not check which messages an instance knows, so frobnicate passes, and 1: is
    // an ordinary word there because an inlet is read only straight after the name. Only edr is
    // refused.
    const cli::parsed_score bad = parse("0 edor bang ; 10 edor frobnicate 1: ; 20 edr bang\n");
    ASSERT_EQ(bad.errors.size(), 1u) << "the statements around a bad one are read";
    EXPECT_NE(bad.errors[0].what.find("unknown instance \"edr\""), std::string::npos) << bad.errors[0].what;
}

TEST(ScoreText, AByteOrderMarkAtTheStartIsSkipped) {
    // The literal is split because a hex escape takes all the hex digits that follow it: in one
    // piece, \xBF would run on into the 0.
    const cli::parsed_score p = parse("\xEF\xBB\xBF" "0 edor bang\n");
    ASSERT_TRUE(p.errors.empty()) << p.errors[0].what;
    ASSERT_EQ(p.value.events.size(), 1u);
    EXPECT_EQ(p.value.events[0].text, std::vector<std::string>{"bang"});
    // Only at the start: elsewhere it is part of a token.
    EXPECT_FALSE(parse("0 edor bang\n\xEF\xBB\xBF" "0 edor bang\n").errors.empty());
}

TEST(ScoreOrder, StatementsAreSortedByTimeStably) {
    const cli::parsed_score p = parse(
        "20 edor usedfogs\n"  // line 1
        "10 edor freefogs\n"  // line 2
        "10 edor usedfogs\n"  // line 3
        "0 edor bang\n"       // line 4
        "10 edor bang\n"      // line 5
        "buffer s sine 1 1\n");  // line 6, time 0
    ASSERT_TRUE(p.errors.empty());
    std::vector<int> lines;
    for (const statement& s : p.value.events) lines.push_back(s.line);
    EXPECT_EQ(lines, (std::vector<int>{4, 6, 2, 3, 5, 1}));
}

struct error_case {
    const char* guards;
    const char* text;
    int line;
    const char* says;
};

TEST(ScoreErrors, EachBadLineIsReportedWithItsLine) {
    const error_case cases[] = {
        {"unknown statement", "0 edor bang\nplay edor\n", 2, "unknown statement \"play\""},
        {"time that is no number", "12x edor bang\n", 1, "bad time \"12x\""},
        {"negative time", "-5 edor bang\n", 1, "bad time \"-5\""},
        {"infinite time", "1e400 edor bang\n", 1, "bad time"},
        {"nan for a time", "nan edor bang\n", 1, "bad time \"nan\": must be a finite number"},
        {"inf for a time", "inf edor bang\n", 1, "bad time \"inf\""},
        {"-Infinity for a time", "-Infinity edor bang\n", 1, "bad time \"-Infinity\""},
        {"unknown instance", "new a\n0 b bang\n", 2, "unknown instance \"b\""},
        {"instance of the default score misspelt", "0 edr bang\n", 1, "unknown instance \"edr\" (did you mean \"edor\"?)"},
        {"instance misspelt, letters swapped", "new voice\nnew wind\n0 vioce bang\n", 3, "(did you mean \"voice\"?)"},
        {"no near name", "new voice\n0 drum bang\n", 2, "unknown instance \"drum\""},
        {"instance used before new", "0 a bang\nnew a\n", 1, "before its \"new\" on line 2"},
        {"instance made twice", "new a\nnew a\n", 2, "already made on line 1"},
        {"inlet beyond 8", "0 edor 9: 1\n", 1, "bad inlet \"9:\""},
        {"negative inlet", "0 edor -1: 1\n", 1, "bad inlet \"-1:\""},
        {"inlet glued to its message", "0 edor 3:bang\n", 1, "apart"},
        {"inlet without message", "0 edor 3:\n", 1, "missing message"},
        {"no message", "0 edor\n", 1, "missing message"},
        {"signal on inlet 2", "0 edor sig 2 1\n", 1, "bad signal inlet \"2\""},
        {"signal without value", "0 edor sig 0\n", 1, "sig K VALUE"},
        {"signal value no number", "0 edor sig 0 loud\n", 1, "bad signal value \"loud\""},
        {"signal value beyond float", "0 edor sig 0 1e39\n", 1, "32-bit float"},
        {"negative ramp", "0 edor sig 0 1 -4\n", 1, "bad ramp time \"-4\""},
        {"sine without length", "buffer a sine 440\n", 1, "missing length"},
        {"sine of 0 Hz", "buffer a sine 0 10\n", 1, "bad frequency"},
        {"noise of no length", "buffer a noise 0\n", 1, "bad length"},
        {"channel count 0", "buffer a noise 10 0\n", 1, "bad channel count"},
        {"channel count not whole", "buffer a noise 10 1.5\n", 1, "bad channel count"},
        {"buffer without sound", "buffer a\n", 1, "missing sound"},
        {"buffer name a number", "buffer 3 noise 10\n", 1, "cannot be a number"},
        {"file name with a space", "buffer a my take.wav\n", 1, "cannot contain spaces"},
        {"free without name", "0 free\n", 1, "missing buffer name"},
        {"end with more", "0 end now\n", 1, "after \"end\""},
        {"instance named like a keyword", "new sig\n", 1, "reserved"},
        {"instance named delete", "new delete\n", 1, "reserved"},
        {"outputs of no instance's width", "outputs 3\n", 1, "1, 2, 4, 6 or 10"},
        {"outputs without a count", "outputs\n", 1, "1, 2, 4, 6 or 10"},
        {"outputs twice", "outputs 2\noutputs 4\n", 2, "already set on line 1"},
        {"timed new without a name", "5 new\n", 1, "missing instance name"},
        {"delete with more", "new a\n5 delete a now\n", 2, "after \"delete NAME\""},
        {"made twice while alive", "new a\n10 new a\n", 2, "already made on line 1"},
        {"used before a timed new", "0 a bang\n10 new a\n", 1, "used before its \"new\" on line 2"},
        {"used after its delete", "new a\n5 delete a\n10 a bang\n", 3, "used after its \"delete\" on line 2"},
        {"deleted twice", "new a\n5 delete a\n6 delete a\n", 3, "used after its \"delete\" on line 2"},
        {"delete of no instance", "new a\n5 delete b\n", 2, "unknown instance \"b\""},
        {"same time: line order", "new a\n5 a bang\n5 delete a\n5 a bang\n", 4, "after its \"delete\" on line 3"},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.guards);
        const cli::parsed_score p = parse(c.text);
        ASSERT_EQ(p.errors.size(), 1u);
        EXPECT_EQ(p.errors[0].line, c.line);
        EXPECT_NE(p.errors[0].what.find(c.says), std::string::npos) << p.errors[0].what;
        EXPECT_EQ(cli::describe("t.score", p.errors[0]).rfind("t.score:" + std::to_string(c.line) + ": ", 0), 0u);
    }
}

TEST(ScoreErrors, EveryBadLineIsReportedNotJustTheFirst) {
    const cli::parsed_score p = parse("x\n0 edor bang\ny\n0 edor 12: 1\n");
    ASSERT_EQ(p.errors.size(), 3u);
    EXPECT_EQ(p.errors[0].line, 1);
    EXPECT_EQ(p.errors[1].line, 3);
    EXPECT_EQ(p.errors[2].line, 4);
}

TEST(ScoreNumbers, ShortestTextReadsBack) {
    EXPECT_EQ(cli::shortest(0.0), "0");
    EXPECT_EQ(cli::shortest(100.0), "100");
    EXPECT_EQ(cli::shortest(12.5), "12.5");
    EXPECT_EQ(cli::shortest(0.1), "0.1");
}

// The portable formatter stands in for std::to_chars where a standard library
// lacks it for doubles: here, where both exist, they must agree on every value
// (and shortest, which is to_chars here, with both).
TEST(ScoreNumbers, ShortestWritesWhatToCharsWrites) {
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 100.0, 1e21, 1e22, 123456789012345680.0, 1e-5, 1e-7,
                                  0.3, 2.0 / 3.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                                  9007199254740993.0, 0.000123, 1234567.0, 12345678901234567890.0,
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    // Powers of two, where the gap below is half the gap above, and their neighbours.
    for (int e = -1074; e <= 1023; ++e) {
        // The range runs from -1074, the smallest power a double can hold, to 1023, the largest.
        // The uneven gaps change which shorter decimals still read back as the same number, so a
        // formatter that takes both gaps as equal goes wrong here.
        const double p2 = std::ldexp(1.0, e);
        values.insert(values.end(), {p2, std::nextafter(p2, 0.0), std::nextafter(p2, HUGE_VAL)});
    }
    std::mt19937_64 bits(20261223);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t b = bits();
        // Any 64 bits make a double, so this gives exponents of all sizes; infinities and NaN are
        // dropped before the value is added.
        double v;
        std::memcpy(&v, &b, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
        // In turn, a random double narrowed to a float and a value below 2^13, made of 53 random
        // bits times 2^-40. Widened back, a float has digits that run on, as 0.1f does to
        // 0.10000000149011612. v is not filtered here, so a NaN can get in, and the loop below
        // skips it.
        values.push_back(static_cast<double>(static_cast<float>(i % 2 ? v : std::ldexp(static_cast<double>(b >> 11), -40))));
        values.push_back(static_cast<double>(b % 100000) / 1000.0);  // times in ms as scores write them
    }
    int wrong = 0;
    for (const double v : values) {
        if (!std::isfinite(v) && !std::isinf(v)) continue;
        char text[64];
        const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
        ASSERT_EQ(ec, std::errc());
        const std::string want(text, end);
        const std::string got = cli::shortest_portable(v);
        // Every mismatch is counted but only the first ten are shown, so a broken formatter does
        // not flood the output; the check after the loop fails on any count above 0.
        if (got != want && ++wrong <= 10) ADD_FAILURE() << "to_chars " << want << ", portable " << got;
        if (cli::shortest(v) != want && ++wrong <= 10) ADD_FAILURE() << "to_chars " << want << ", shortest " << cli::shortest(v);
    }
    EXPECT_EQ(wrong, 0);
}

// A folder of score files for include, removed at the end.
class ScoreInclude : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the name it made over the Xs, so this must be a writable array and not a
        // pointer to a literal. Each test gets a folder of its own.
        char name[] = "/tmp/edor-include-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path write(const std::string& name, const std::string& text) {
        const std::filesystem::path p = dir_ / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p;
    }
    cli::parsed_score read(const std::string& name) {
        const std::filesystem::path p = dir_ / name;
        std::ifstream in(p);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return parse_score(text, p);
    }
    std::filesystem::path dir_;
};

TEST_F(ScoreInclude, AnIncludedFilesLinesStandWhereItIsIncluded) {
    // include b.score is written in parts/a.score and finds parts/b.score, so a name is looked for
    // beside the file that holds it, not beside the main score.
    write("main.score", "new v\n0 v transp 0.5~2.0\ninclude parts/a.score\n900 v transp 0.5~2.0\n");
    write("parts/a.score", "# a part\nbuffer s take.wav\n100 v transp 0.5~2.0 ; include b.score\n");
    write("parts/b.score", "200 v set s\n");
    const cli::parsed_score p = read("main.score");
    ASSERT_TRUE(p.errors.empty()) << cli::describe(p.value.file, p.errors[0]);
    ASSERT_EQ(p.value.included, (std::vector<std::filesystem::path>{dir_ / "parts/a.score", dir_ / "parts/b.score"}));
    std::vector<std::tuple<double, int, int>> got;  // time, source, line
    for (const statement& e : p.value.events) got.emplace_back(e.time_ms, e.source, e.line);
    EXPECT_EQ(got, (std::vector<std::tuple<double, int, int>>{{0, 0, 2}, {0, 1, 2}, {100, 1, 3}, {200, 2, 1},
                                                              {900, 0, 4}}));
    EXPECT_EQ(p.value.events[1].sound.file, dir_ / "parts/take.wav") << "sounds are found beside their file";
    // The random numbers draw on through the included lines as if they stood there.
    const cli::parsed_score inline_ =
        parse_score("new v\n0 v transp 0.5~2.0\n100 v transp 0.5~2.0\n900 v transp 0.5~2.0\n", dir_ / "x.score");
    // Only the transp statements draw, three in each score, so the buffer and set lines are left
    // out before the texts are compared.
    std::vector<std::vector<std::string>> a, b;
    for (const statement& e : p.value.events)
        if (!e.text.empty() && e.text[0] == "transp") a.push_back(e.text);
    for (const statement& e : inline_.value.events) b.push_back(e.text);
    EXPECT_EQ(a, b);
}

// Whether an instance is used before its `new` goes by where the lines stand,
// an included file's where it is included, not by their numbers in their files.
TEST_F(ScoreInclude, AnInstanceIsMadeBeforeTheLinesOfALaterInclude) {
    write("main.score", "new a\n0 a bang\nnew b\ninclude part.score\n");
    write("part.score", "# the part\n0 b bang\nnew c\n");
    const cli::parsed_score good = read("main.score");
    EXPECT_TRUE(good.errors.empty()) << cli::describe(good.value.file, good.errors[0]);
    write("early.score", "include part2.score\n# and then\nnew d\n");
    write("part2.score", "# the part\n# and more\n# still\n0 d bang\n");
    const cli::parsed_score early = read("early.score");
    ASSERT_EQ(early.errors.size(), 1u);
    EXPECT_NE(early.errors[0].what.find("used before its \"new\""), std::string::npos) << early.errors[0].what;
}

TEST_F(ScoreInclude, BadIncludesAreRefusedAndErrorsNameTheirFile) {
    write("self.score", "include self.score\n");
    write("ping.score", "include sub/pong.score\n");
    write("sub/pong.score", "include ../ping.score\n");
    write("up.score", "include ../elsewhere.score\n");
    write("missing.score", "include gone.score\n");
    write("bare.score", "include\n");
    write("timed.score", "0 include a.score\n");
    for (int i = 0; i < 9; ++i) write("d" + std::to_string(i) + ".score", "include d" + std::to_string(i + 1) + ".score\n");
    write("d9.score", "0 edor bang\n");
    struct bad_case {
        const char* score;
        std::string place;  // FILE:LINE of the error
        const char* says;
    };
    // The way back to ping.score goes through .. but stays inside the score's folder, so it is
    // refused as a loop and not as leaving the folder; up.score does leave it.
    const bad_case cases[] = {
        {"self.score", "self.score:1", "is being read already"},
        {"ping.score", "sub/pong.score:1", "include ../ping.score: that file is being read already"},
        {"up.score", "up.score:1", "outside the score's folder"},
        {"missing.score", "missing.score:1", "cannot read score"},
        {"bare.score", "bare.score:1", "\"include\" takes one file"},
        {"timed.score", "timed.score:1", "reserved by the score format"},
        {"d0.score", "d8.score:1", "include d9.score: includes nest at most 8 deep"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.score);
        const cli::parsed_score p = read(c.score);
        ASSERT_EQ(p.errors.size(), 1u);
        const std::string text = cli::describe(p.value.file, p.errors[0]);
        EXPECT_EQ(text.rfind((dir_ / c.place).string() + ": ", 0), 0u) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
    // In the order of the score's lines, an included file's where it stands.
    write("order.score", "x\ninclude part.score\n0 nobody bang\n");
    write("part.score", "0 edor 9: 1\n0 edor 12: 1\n");
    const cli::parsed_score p = read("order.score");
    std::vector<std::string> places;
    // Cuts off the folder and its slash, then keeps 13 characters: that is order.score:1 whole,
    // and part.score:1 with the colon after it.
    for (const cli::parse_error& e : p.errors)
        places.push_back(cli::describe(p.value.file, e).substr(dir_.string().size() + 1, 13));
    EXPECT_EQ(places, (std::vector<std::string>{"order.score:1", "part.score:1:", "part.score:2:", "order.score:3"}));
}

}  // namespace

// shortest() writes what std::to_chars writes: the fast path for numbers of
// few decimals and the C library's path alike, ties and powers of two included.
TEST(Shortest, WritesWhatToCharsWrites) {
    // to_chars picks the shorter of plain and exponent form, and plain on a tie: 2000 stays 2000,
    // but 1e5 becomes 1e+05, five characters against six.
    std::vector<double> values = {0.1, 0.2, 0.3, 0.1 + 0.2, 0.5, 1.0, 2000.0, 7300.0, 1e5, 123456.0, 1e15 - 1,
                                  1e15, 1e-5, 9.99999e-6, 2.5e-3, 1.0 / 3.0, 2.0 / 3.0, 1234.5678, 44100.0 / 64,
                                  1000.0 / 44100.0, 64 * 1000.0 / 44100.0, std::ldexp(1.0, 52), std::ldexp(1.0, -20),
                                  std::ldexp(1.0, 49) + 0.5, 9007199254740991.0, 0.30000000000000004, 5e-324, 1.7e308};
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        const double base = std::uniform_real_distribution<double>(-6.0, 16.0)(random);
        // Drawing the exponent evenly spreads the values over all sizes from 1e-6 to 1e16; drawing
        // the value itself would give hardly any below 1e12.
        const double v = std::pow(10.0, base);
        values.push_back(v);
        // Rounded to three decimals, for the path of few decimals. A v under 0.0005 becomes 0, and
        // the loop below then checks -0 as well.
        values.push_back(std::round(v * 1000.0) / 1000.0);
        values.push_back(static_cast<double>(static_cast<float>(v)));
    }
    for (const double v : values) {
        for (const double s : {v, -v}) {
            char text[64];
            const auto r = std::to_chars(text, text + sizeof text, s);
            ASSERT_EQ(session::shortest(s), std::string(text, r.ptr)) << std::hexfloat << s;
        }
    }
}
