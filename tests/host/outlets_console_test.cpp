/*
 * Checks how values leave an object through its outlets and how console lines travel to a capture,
 * a sink or a hold. A capture takes lines while it exists, ahead of the sink; a hold queues both
 * lines and outlet values and hands them on when the outermost one ends. Much of this depends on
 * object lifetime, so the inner braces in the tests are what trigger the release.
 */
#include <string>
#include <vector>

#include "probe.h"

using namespace host;

namespace {

class outlets : public host_test {};

// Outlets are created right to left but indexed left to right. The int outlet is made first and so
// lands at index 3 of 0 to 3; indexes outside that range give null.
TEST_F(outlets, the_first_made_is_the_rightmost) {
    t_probe* x = make_probe(3);  // the int outlet first, then three signal outlets
    t_object* obj = &x->header.z_ob;
    ASSERT_EQ(outlet_count(obj), 4);
    EXPECT_EQ(outlet_at(obj, 3), x->int_out);
    EXPECT_FALSE(outlet_is_signal(outlet_at(obj, 3)));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(outlet_is_signal(outlet_at(obj, i)));
    EXPECT_EQ(outlet_at(obj, 4), nullptr);
    EXPECT_EQ(outlet_at(obj, -1), nullptr);
}

// Listeners add up on an outlet instead of replacing one another, and each gets the values in
// sending order.
TEST_F(outlets, every_listener_hears_each_value) {
    t_probe* x = make_probe();
    std::vector<std::int32_t> first, second;
    listen(x->int_out, [&](std::int32_t v) { first.push_back(v); });
    listen(x->int_out, [&](std::int32_t v) { second.push_back(v); });
    send_text(&x->header.z_ob, 0, "emit 7");
    send_text(&x->header.z_ob, 0, "emit -1");
    EXPECT_EQ(first, (std::vector<std::int32_t>{7, -1}));
    EXPECT_EQ(second, first);
    outlet_int(outlet_at(&x->header.z_ob, 0), 5);  // a signal outlet nobody listens to
}

using lines = std::vector<console_capture::line>;

TEST(console, lines_are_formatted_and_kept_by_kind) {
    console_capture console;
    post("%s %d", "posted", 3);
    error("%s: bad %.2f", "x~", 0.5);
    EXPECT_EQ(console.lines(), (lines{{line_kind::post, "posted 3"}, {line_kind::error, "x~: bad 0.50"}}));
    console.clear();
    EXPECT_TRUE(console.lines().empty());
}

// The limit counts characters of the formatted result: 2000 go in and the first 1023 remain, still
// as a single line.
TEST(console, a_long_line_is_cut_at_1023_characters) {
    console_capture console;
    const std::string long_text(2000, 'a');
    post("%s", long_text.c_str());
    ASSERT_EQ(console.texts().size(), 1u);
    EXPECT_EQ(console.texts()[0], std::string(1023, 'a'));
}

// Captures nest. Once the inner one is gone the outer one receives again, and it never gets the
// line that the inner one took.
TEST(console, the_newest_capture_takes_the_lines) {
    console_capture outer;
    {
        console_capture inner;
        post("inner");
        EXPECT_EQ(inner.texts(), (std::vector<std::string>{"inner"}));
    }
    post("outer");
    EXPECT_EQ(outer.texts(), (std::vector<std::string>{"outer"}));
}

TEST(console, without_a_capture_lines_go_to_the_sink) {
    std::vector<std::string> seen;
    set_console_sink([&](line_kind kind, std::string_view text) {
        seen.push_back((kind == line_kind::error ? "E " : "P ") + std::string(text));
    });
    post("one");
    error("two");
    {
        console_capture console;
        post("captured");
    }
    // The sink refers to the local `seen`, so it is removed before that vector goes out of scope.
    set_console_sink(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"P one", "E two"}));
}

// Ending the inner hold releases nothing, which the empty check between the two ends proves.
TEST(console, a_hold_keeps_lines_until_the_outermost_ends) {
    console_capture console;
    {
        console_hold outer;
        post("first");
        {
            console_hold inner;
            error("second");
        }
        EXPECT_TRUE(console.lines().empty());
        post("third");
    }
    EXPECT_EQ(console.lines(), (lines{{line_kind::post, "first"}, {line_kind::error, "second"}, {line_kind::post, "third"}}));
}

// Lines and values share one order. On release "one" is printed, then 4 is sent, then "two" is
// printed, so the listener finds exactly one line in the console at that moment.
TEST_F(outlets, a_hold_keeps_outlet_values_in_order_with_its_lines) {
    t_probe* x = make_probe();
    console_capture console;
    std::vector<std::string> seen;
    listen(x->int_out, [&](std::int32_t v) {
        seen.push_back(std::to_string(v) + " after " + std::to_string(console.texts().size()) + " lines");
    });
    {
        console_hold hold;
        post("one");
        outlet_int(x->int_out, 4);
        post("two");
        EXPECT_TRUE(seen.empty());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"4 after 1 lines"}));
    EXPECT_EQ(console.texts(), (std::vector<std::string>{"one", "two"}));
}

TEST(console, a_hold_keeps_64_lines_and_drops_the_rest) {
    console_capture console;
    {
        console_hold hold;
        for (int i = 0; i < 70; ++i) post("line %d", i);
    }
    const auto texts = console.texts();
    ASSERT_EQ(texts.size(), 64u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(texts[static_cast<std::size_t>(i)], "line " + std::to_string(i));
    post("after");  // the next hold starts empty, and so does the thread
    EXPECT_EQ(console.texts().back(), "after");
}

// Held lines obey the same 1023-character limit as those printed directly.
TEST(console, a_held_long_line_is_cut_too) {
    console_capture console;
    {
        console_hold hold;
        post("%s", std::string(1500, 'b').c_str());
    }
    EXPECT_EQ(console.texts(), (std::vector<std::string>{std::string(1023, 'b')}));
}

// The clock holds whatever was set, negative values included, and can be set to any later or
// earlier value.
TEST(host_clock, reads_what_was_set_and_resets_to_zero) {
    set_time(-5);  // host time may wrap
    EXPECT_EQ(gettime(), -5);
    set_time(1234);
    EXPECT_EQ(gettime(), 1234);
    reset_world();
    EXPECT_EQ(gettime(), 0);
}

}  // namespace
