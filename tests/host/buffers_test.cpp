/*
 * Follows the host's named buffers through creation, filling, resizing, replacement, deletion and
 * the double-click. Samples are interleaved frame by frame, and b_size counts floats, not frames.
 * A name's record outlives its deletion: deleting empties the record and unbinds the symbol, and
 * making the name again fills the same record, so a pointer held elsewhere stays readable. The
 * tests lean on this when they inspect a record after deleting it or resetting the world.
 */
#include <limits>
#include <vector>

#include "probe.h"

using namespace host;

namespace {

class buffers : public host_test {};

// Copies all b_size floats, so a comparison checks length and values at once; null samples give an
// empty vector. The record itself must not be null.
std::vector<float> contents(const t_buffer* b) {
    return b->b_samples ? std::vector<float>(b->b_samples, b->b_samples + b->b_size) : std::vector<float>{};
}

TEST_F(buffers, a_new_buffer_is_zeroed_named_and_bound) {
    t_buffer* b = buffer_new("drums", 2, 3, 48000.0f);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->b_nchans, 2);
    EXPECT_EQ(b->b_size, 6);
    EXPECT_EQ(b->b_sr, 48000.0f);
    EXPECT_EQ(b->b_name, gensym("drums"));
    EXPECT_EQ(contents(b), std::vector<float>(6, 0.0f));
    EXPECT_EQ(buffer_find("drums"), b);
    EXPECT_EQ(class_name(&b->b_obj), gensym("buffer~"));
    EXPECT_EQ(buffer_find("nothing-here"), nullptr);
}

// The shorter of the two lengths decides. Five values into three places drop the last two, and a
// single value leaves the other places as they were.
TEST_F(buffers, fill_copies_at_most_the_size) {
    t_buffer* b = buffer_new("fill", 1, 3, 44100.0f);
    buffer_fill(b, std::vector<float>{1, 2, 3, 4, 5});
    EXPECT_EQ(contents(b), (std::vector<float>{1, 2, 3}));
    buffer_fill(b, std::vector<float>{9});
    EXPECT_EQ(contents(b), (std::vector<float>{9, 2, 3}));
}

TEST_F(buffers, resize_keeps_the_frames_and_channels_that_fit) {
    t_buffer* b = buffer_new("resize", 2, 3, 44100.0f);
    buffer_fill(b, std::vector<float>{1, 2, 3, 4, 5, 6});  // frames (1 2) (3 4) (5 6)
    // The arguments are channels, then frames. Each old frame gains a zero third channel and a
    // zero fourth frame follows; a flat copy would put 3 in the first frame.
    buffer_resize(b, 3, 4);
    EXPECT_EQ(b->b_nchans, 3);
    EXPECT_EQ(b->b_size, 12);
    EXPECT_EQ(contents(b), (std::vector<float>{1, 2, 0, 3, 4, 0, 5, 6, 0, 0, 0, 0}));
    // Keeps channel one of the first two frames, so 1 and 3, not the first two floats 1 and 2.
    buffer_resize(b, 1, 2);
    EXPECT_EQ(contents(b), (std::vector<float>{1, 3}));
    EXPECT_EQ(b->b_sr, 44100.0f);
    EXPECT_EQ(buffer_find("resize"), b);
}

TEST_F(buffers, replacing_keeps_the_record_with_the_new_format) {
    t_buffer* old = buffer_new("swap", 1, 4, 44100.0f);
    buffer_fill(old, std::vector<float>{1, 2, 3, 4});
    // One channel of 4 frames and two of 2 both make 4 floats, so the zeros expected below show
    // that old sound is cleared even when the size does not change.
    t_buffer* fresh = buffer_new("swap", 2, 2, 22050.0f);
    EXPECT_EQ(fresh, old);  // an object bound to the name hears the new sound
    EXPECT_EQ(buffer_find("swap"), fresh);
    EXPECT_EQ(fresh->b_nchans, 2);
    EXPECT_EQ(fresh->b_size, 4);
    EXPECT_EQ(fresh->b_sr, 22050.0f);
    EXPECT_EQ(contents(fresh), (std::vector<float>{0, 0, 0, 0}));
}

TEST_F(buffers, a_name_made_again_after_deletion_gets_its_record_back) {
    t_buffer* first = buffer_new("again", 1, 4, 44100.0f);
    buffer_delete("again");
    EXPECT_EQ(first->b_size, 0);
    t_buffer* second = buffer_new("again", 1, 8, 44100.0f);
    EXPECT_EQ(second, first);  // memory per name stays bounded
    EXPECT_EQ(second->b_size, 8);
}

TEST_F(buffers, delete_empties_and_unbinds) {
    t_buffer* b = buffer_new("gone", 1, 8, 44100.0f);
    buffer_delete("gone");
    EXPECT_EQ(buffer_find("gone"), nullptr);
    EXPECT_EQ(symbol_thing(gensym("gone")), nullptr);
    EXPECT_EQ(b->b_size, 0);
    EXPECT_EQ(b->b_samples, nullptr);
    buffer_delete("gone");  // twice: nothing
    buffer_delete("never-made");
    reset_world();  // and so does a reset, for every name
    // Made after the reset above, and read again after the next one: the record stays, but is
    // emptied and unbound.
    t_buffer* c = buffer_new("kept", 1, 1, 44100.0f);
    reset_world();
    EXPECT_EQ(buffer_find("kept"), nullptr);
    EXPECT_EQ(c->b_nchans, 0);
}

// A refused call must leave no trace: no name bound by a failed creation, and no sample or format
// altered by a failed resize. The null calls pass simply by returning.
TEST_F(buffers, invalid_counts_change_nothing) {
    EXPECT_EQ(buffer_new("bad", -1, 4, 44100.0f), nullptr);
    EXPECT_EQ(buffer_new("bad", 1, -4, 44100.0f), nullptr);
    // The product wraps to 0 in 32 bits and would pass for an empty buffer, so it has to be
    // checked in a wider type.
    EXPECT_EQ(buffer_new("bad", 65536, 65536, 44100.0f), nullptr);  // 2^32 floats
    EXPECT_EQ(buffer_find("bad"), nullptr);
    t_buffer* b = buffer_new("bad", 1, 2, 44100.0f);
    buffer_fill(b, std::vector<float>{1, 2});
    buffer_resize(b, -1, 2);
    // Twice 2147483647 is 4294967294, past the int32 range of b_size.
    buffer_resize(b, 2, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(contents(b), (std::vector<float>{1, 2}));
    EXPECT_EQ(b->b_nchans, 1);
    buffer_resize(nullptr, 1, 1);
    buffer_fill(nullptr, std::vector<float>{1});
}

// Zero frames is a valid format: the record exists and is bound, but its sample pointer is null.
// Filling it copies nothing, and growing it later starts from zeros.
TEST_F(buffers, an_empty_buffer_has_no_samples) {
    t_buffer* b = buffer_new("empty", 1, 0, 44100.0f);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->b_size, 0);
    EXPECT_EQ(b->b_samples, nullptr);
    buffer_fill(b, std::vector<float>{1});
    buffer_resize(b, 1, 2);
    EXPECT_EQ(contents(b), (std::vector<float>{0, 0}));
}

TEST_F(buffers, dblclick_is_a_host_only_method_that_counts) {
    t_buffer* b = buffer_new("click", 1, 1, 44100.0f);
    t_method m = find_method(&b->b_obj, "dblclick");
    ASSERT_TRUE(m);
    EXPECT_EQ(m.entry()->kind, method_kind::host_only);
    m.call<void>(&b->b_obj);
    m.call<void>(&b->b_obj);
    EXPECT_EQ(b->b_dblclicks, 2);
    console_capture console;
    // find_method hands out the host-only entry, but the same word sent as text is refused with a
    // console line and leaves the count at 2.
    send_text(&b->b_obj, 0, "dblclick");  // not a message
    EXPECT_EQ(console.texts(), (std::vector<std::string>{"buffer~: doesn't understand \"dblclick\""}));
    EXPECT_EQ(b->b_dblclicks, 2);
}

}  // namespace
