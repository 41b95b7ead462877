/*
 * Checks how the host turns text into symbols and numbers. gensym gives one lasting pointer per
 * text, so symbols are compared by address, and a symbol also leads to the object bound to its
 * name. Numbers are read at three levels: atom_from_text sorts a token into integer, float or
 * symbol, number_value gives a double or nothing, and read_decimal gives the double directly. For
 * the last two strtod is the reference, matched bit for bit over large sets of generated texts.
 * The generators have fixed seeds, so a failing run can be repeated.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "probe.h"

using namespace host;

namespace {

// Compares addresses, not characters: equal text must give the same pointer however it is passed
// in, while a change of case or a trailing space makes another symbol.
TEST(gensym, one_symbol_per_text) {
    const std::string text = "freq";
    t_symbol* a = gensym("freq");
    EXPECT_EQ(a, gensym(text));
    EXPECT_EQ(a, gensym(std::string_view("freqs").substr(0, 4)));  // a view need not end in NUL
    EXPECT_NE(a, gensym("Freq"));
    EXPECT_NE(a, gensym("freq "));
    EXPECT_STREQ(a->s_name, "freq");
    EXPECT_STREQ(gensym("")->s_name, "");
}

// Code keeps symbol pointers and their s_name for long periods, so growth of the table may move
// neither. The name is compared by address first, then by its characters.
TEST(gensym, names_stay_put_while_the_table_grows) {
    t_symbol* first = gensym("stays-put");
    const char* name = first->s_name;
    for (int i = 0; i < 5000; ++i) gensym("filler-" + std::to_string(i));
    EXPECT_EQ(first, gensym("stays-put"));
    EXPECT_EQ(name, first->s_name);
    EXPECT_STREQ(name, "stays-put");
}

class symbols : public host_test {};

// The symbol leads to the buffer's object header, not to the record as such, and only between
// creation and deletion.
TEST_F(symbols, a_symbol_binds_its_buffer) {
    t_symbol* s = gensym("bound-here");
    EXPECT_EQ(symbol_thing(s), nullptr);
    t_buffer* b = buffer_new("bound-here", 1, 4, 44100.0f);
    EXPECT_EQ(symbol_thing(s), &b->b_obj);
    EXPECT_EQ(class_name(symbol_thing(s)), gensym("buffer~"));
    buffer_delete("bound-here");
    EXPECT_EQ(symbol_thing(s), nullptr);
}

// Only the value field that matches type is compared, so the other one is left at 0. The guards
// text names the row in a failure.
struct text_row {
    const char* guards;
    const char* text;
    short type;
    std::int32_t integer;
    float number;
};

TEST(atom_from_text, reads_tokens_as_a_message_box_does) {
    const float inf = std::numeric_limits<float>::infinity();
    // The rows sit on the borders between types: 2147483647 is still an integer, while one more
    // becomes a float. A number too large for a float turns into infinity, yet the words inf and
    // nan stay symbols, as does 0x10. strtod accepts all three, so its success alone cannot decide
    // what a number is.
    const text_row rows[] = {
        {"integer", "7", A_LONG, 7, 0},
        {"negative integer", "-3", A_LONG, -3, 0},
        {"plus sign", "+4", A_LONG, 4, 0},
        {"lowest int32", "-2147483648", A_LONG, std::numeric_limits<std::int32_t>::min(), 0},
        {"highest int32", "2147483647", A_LONG, std::numeric_limits<std::int32_t>::max(), 0},
        {"past int32 is a float", "2147483648", A_FLOAT, 0, 2147483648.0f},
        {"far past int32", "99999999999999999999", A_FLOAT, 0, 1e20f},
        {"point and zero", "7.0", A_FLOAT, 0, 7.0f},
        {"trailing point", "7.", A_FLOAT, 0, 7.0f},
        {"negative fraction", "-0.5", A_FLOAT, 0, -0.5f},
        {"exponent", "1e3", A_FLOAT, 0, 1000.0f},
        {"leading point", ".5", A_FLOAT, 0, 0.5f},
        {"rounded to single", "0.1", A_FLOAT, 0, 0.1f},
        {"single overflow", "1e39", A_FLOAT, 0, inf},
        {"negative overflow", "-1e39", A_FLOAT, 0, -inf},
        {"double overflow", "1e400", A_FLOAT, 0, inf},
        {"underflow", "1e-400", A_FLOAT, 0, 0.0f},
        {"word", "abc", A_SYM, 0, 0},
        {"digit then letter", "1a", A_SYM, 0, 0},
        {"lone sign", "-", A_SYM, 0, 0},
        {"lone point", ".", A_SYM, 0, 0},
        {"exponent without digits", "1e", A_SYM, 0, 0},
        {"hexadecimal", "0x10", A_SYM, 0, 0},
        {"infinity word", "inf", A_SYM, 0, 0},
        {"not a number word", "nan", A_SYM, 0, 0},
    };
    for (const text_row& row : rows) {
        SCOPED_TRACE(row.guards);
        const t_atom a = atom_from_text(row.text);
        // Stops here on a wrong type, because the type decides which member of the atom's value
        // may be read below.
        ASSERT_EQ(a.a_type, row.type);
        if (row.type == A_LONG) {
            EXPECT_EQ(a.a_w.w_long, row.integer);
        } else if (row.type == A_FLOAT) {
            EXPECT_EQ(a.a_w.w_float, row.number);
        } else {
            EXPECT_EQ(a.a_w.w_sym, gensym(row.text));
        }
    }
}

// FLT_MAX is 2^128 - 2^104, and values less than half a step above it still narrow to it. A reader
// that called everything above FLT_MAX infinite would fail the first check.
TEST(atom_from_text, rounds_through_double) {
    // Above FLT_MAX but below the halfway point to 2^128: rounds back to FLT_MAX.
    EXPECT_EQ(atom_from_text("3.4028235e38").a_w.w_float, std::numeric_limits<float>::max());
    // Exactly halfway (2^128 - 2^103): ties to even, which is infinity.
    EXPECT_EQ(atom_from_text("340282356779733661637539395458142568448").a_w.w_float,
              std::numeric_limits<float>::infinity());
}

// A number's value without a symbol made for what is none.
TEST(number_value, reads_what_atom_from_text_reads_as_a_number) {
    // The value stays a double here: 1e39 is finite, though as an atom it overflows to infinity,
    // and 99999999999 is read although it does not fit an int32.
    for (const char* text : {"7", "-7", "+7", "7.", ".5", "1e3", "1e39", "99999999999", "-1.5e-3"}) {
        ASSERT_TRUE(number_value(text).has_value()) << text;
        EXPECT_EQ(*number_value(text), std::strtod(text, nullptr)) << text;
        EXPECT_NE(atom_from_text(text).a_type, A_SYM) << text;
    }
    // Each text must fail as a whole: 12x and 1.2.3 begin with a readable number, and strtod would
    // stop after that part and return it.
    for (const char* text : {"", "-", "e3", "1e", "1.2.3", "nan", "inf", "12x", ".", "+-1", "0x10"}) {
        EXPECT_FALSE(number_value(text).has_value()) << text;
        EXPECT_EQ(atom_from_text(text).a_type, A_SYM) << text;
    }
}

// The fast reading must give strtod's double for every text a score may hold:
// shortest and 17-digit forms of any double, a leading '+', digits past a
// double's precision, and values beyond its range (infinity, underflow).
TEST(decimal_value, is_what_strtod_reads) {
    // The two e-324 texts are the smallest subnormal double and a value just above half of it,
    // which must round up to it and not down to zero. The last text has more digits than a double
    // holds and still has to read as 0.1.
    std::vector<std::string> texts = {"0", "-0", "+1.5", "7.", ".5", "-.25e3", "1e400", "-1e400", "1e-400",
                                      "4.9406564584124654e-324", "2.4703282292062328e-324", "1E5",
                                      "123456789012345678901234567890", "0.1000000000000000055511151231257827"};
    std::mt19937_64 bits(2027);
    char text[64];
    // Random bit patterns spread over all exponents, subnormals included, where random values from
    // a range would cluster near its top. One pattern in 2048 has the exponent of infinity or NaN
    // and is skipped.
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t b = bits();
        double v;
        std::memcpy(&v, &b, sizeof v);
        if (!std::isfinite(v)) continue;
        // Seventeen significant digits are enough to identify any double, so this text must read
        // back as exactly v.
        std::snprintf(text, sizeof text, "%.17g", v);
        texts.push_back(text);
        // The same random bits choose 1 to 17 digits, which gives shorter texts that mostly stand
        // for a neighbour of v.
        std::snprintf(text, sizeof text, "%.*g", static_cast<int>(b % 17) + 1, v);
        texts.push_back(text);
        std::snprintf(text, sizeof text, "+%.3f", static_cast<double>(b % 1000000) / 7.0);
        texts.push_back(text);
    }
    for (const std::string& t : texts) {
        const double want = std::strtod(t.c_str(), nullptr);
        // value() throws if the text was refused, so a rejected number fails the test too.
        const double got = number_value(t).value();
        // Compares bits because == would take -0 for 0.
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << t;
    }
}

}  // namespace

// read_decimal reads as strtod does, on its fast paths (up to 15 digits, up
// to 19, ties and powers of two included) and off them.
TEST(read_decimal, reads_what_strtod_reads) {
    // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes down to the even
    // 9007199254740992; 9007199254740995 goes up to 9007199254740996. The two texts ending in .5
    // are the same kind of tie just above 2^52, one going each way.
    std::vector<std::string> texts = {"0", "-0", "0.0", "7", "7.", "-0.5", "0.1", "0.30000000000000004", "1e3",
                                      "123456789012345", "1234567890123456", "0.000000000000000000001",
                                      "0.0000000000000000000000123", "9007199254740993", "1.5e-7", "4.35",
                                      "+2.5", "100.000", "0.45999999999999996", "44100", "1e400", "1e-400",
                                      "9007199254740993", "9007199254740995", "0.1000000000000000055511151231257827",
                                      "4503599627370496.5", "4503599627370497.5", "0.000001234567890123456789"};
    std::mt19937_64 random(11);
    for (int i = 0; i < 20000; ++i) {
        char text[40];
        const double v = std::uniform_real_distribution<double>(-1e6, 1e6)(random);
        // Up to 11 decimals after at most six or seven whole digits covers short and middling
        // texts; the next form, a value within 1 of zero with 12 to 19 decimals, covers long ones
        // with leading zeros.
        std::snprintf(text, sizeof text, "%.*f", static_cast<int>(random() % 12), v);
        texts.push_back(text);
        std::snprintf(text, sizeof text, "%.*f", static_cast<int>(12 + random() % 8), v / 1e6);
        texts.push_back(text);
    }
    for (const std::string& t : texts) {
        const double want = std::strtod(t.c_str(), nullptr);
        const double got = host::read_decimal(t);
        // Ends at the first mismatch, so one fault does not print thousands of failures.
        ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << t;
    }
}
