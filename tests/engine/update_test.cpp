// The lazy update: derived values, the template, the buffer binding with its
// reports, debatt from the sample's length; and "set" and the double-click.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "host/host.h"
#include "object/class.h"
#include "record/names.h"
#include "support/engine_fixture.h"
#include "support/object_fixture.h"

namespace {

// Written out here rather than taken from the engine, so the closed forms below are checked
// against a value of their own.
constexpr double pi = 3.141592653589793;

// Works on a bare control record with no host object round it, so a test can set fields directly
// and call vuri_update itself. The world is reset before and after, because buffers and their
// names belong to the host and would carry over into the next test.
class Update : public ::testing::Test {
protected:
    void SetUp() override {
        host::reset_world();
        // Set by hand because most of these tests run the update without registering the module.
        ps_buffer = host::gensym("buffer~");
        ctl = edor_test::make_ctl(64, 44100.0);
    }
    void TearDown() override { host::reset_world(); }

    std::unique_ptr<t_ctl> ctl;
};

// An attack of 0.01 s at 44100 Hz is 441 samples, so tex_w is pi / 441, about 0.00712: half a
// cosine period over the attack. tex_c, twice the cosine of that step, is the coefficient of the
// recurrence y = c * y1 - y2. For a bandwidth of 50 the decay per sample is exp(-pi * 50 / 44100),
// about 0.99644.
TEST_F(Update, DerivedValuesAndTemplateFollowTheirClosedForms) {
    ctl->tex = 0.01;
    ctl->atten = 0.02;
    ctl->bw = 50.0;
    // Ten distinct values, one negative and one above 1, so a swapped, clamped or skipped channel
    // shows. Each is compared as the float widened to double, because double(0.1f) is not 0.1.
    ctl->chan_amp = {0.1f, -0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.5f};
    host::console_capture console;
    vuri_update(ctl.get());
    const double sr = 44100.0;
    EXPECT_DOUBLE_EQ(ctl->tex_w, pi / (0.01 * sr));
    EXPECT_DOUBLE_EQ(ctl->atten_w, pi / (0.02 * sr));
    EXPECT_DOUBLE_EQ(ctl->tex_c, 2.0 * std::cos(pi / (0.01 * sr)));
    EXPECT_DOUBLE_EQ(ctl->atten_c, 2.0 * std::cos(pi / (0.02 * sr)));
    EXPECT_DOUBLE_EQ(ctl->decay, std::exp(-pi * 50.0 / sr));
    EXPECT_NEAR(ctl->decay * ctl->decay_inv, 1.0, 1e-15);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(ctl->amp[k], double(ctl->chan_amp[k])) << k;
    EXPECT_EQ(ctl->dirty, 0);
}

// Dividing pi by a time of zero gives infinity, whose cosine would be NaN. The step must therefore
// be 0 and the coefficient 2 * cos(0) = 2, with which the recurrence holds a constant once its two
// past values are equal.
TEST_F(Update, NoAttackOrAttenuationTimeGivesFlatOscillators) {
    host::console_capture console;
    vuri_update(ctl.get());
    EXPECT_TRUE(std::isinf(ctl->pi_tex));
    EXPECT_TRUE(std::isinf(ctl->pi_atten));
    EXPECT_EQ(ctl->tex_w, 0.0);
    EXPECT_EQ(ctl->atten_w, 0.0);
    EXPECT_EQ(ctl->tex_c, 2.0);
    EXPECT_EQ(ctl->atten_c, 2.0);
    EXPECT_EQ(ctl->decay, 1.0);
}

// Each case runs twice with dirty raised by hand: a failed binding is reported again at every
// update, but once in each. The reader starts on a valid buffer, so a null afterwards shows that
// the stale pointer was dropped and not merely left alone.
TEST_F(Update, BindingReportsOncePerUpdate) {
    host::t_buffer* bound = host::buffer_new("bound", 1, 100, 44100.0f);
    host::buffer_new("deleted", 1, 100, 44100.0f);
    host::buffer_delete("deleted");
    const struct {
        const char* name;
        host::t_symbol* buf_name;
        host::t_buffer* expected;
        std::vector<std::string> lines;
    } cases[] = {
        {"no name", nullptr, nullptr, {"dir.edor~: no sample"}},
        {"name of nothing", host::gensym("nosuch"), nullptr, {"dir.edor~: no buffer~ nosuch"}},
        {"name of a deleted buffer", host::gensym("deleted"), nullptr, {"dir.edor~: no buffer~ deleted"}},
        {"name of a buffer", host::gensym("bound"), bound, {}},
    };
    for (const auto& c : cases) {
        ctl->buf_name = c.buf_name;
        ctl->reader.buf = bound;  // from an earlier binding
        for (int update = 0; update < 2; ++update) {
            // A fresh capture for each update, so the lines compared are those of this update
            // alone.
            host::console_capture console;
            ctl->dirty = 1;
            vuri_update(ctl.get());
            EXPECT_EQ(ctl->reader.buf, c.expected) << c.name;
            EXPECT_EQ(console.texts(), c.lines) << c.name;
            for (const auto& line : console.lines()) EXPECT_EQ(line.kind, host::line_kind::error) << c.name;
        }
    }
}

TEST_F(Update, NameOfAnObjectThatIsNotABufferIsReported) {
    // The static's initialiser runs once per process, so repeating this test does not register the
    // module again from here.
    static const bool registered = (edor::register_module(), true);
    (void)registered;
    host::console_capture console;
    host::t_object* other = host::newinstance("dir.edor~", {});
    ASSERT_NE(other, nullptr);
    host::t_symbol* name = host::gensym("not a buffer");
    // The name now leads to a live object of another class, so finding something bound to it is
    // not enough: the update has to check the class before treating the object as a buffer.
    host::bind_symbol(name, other);
    // Drops whatever making the instance posted; only the update's own report is compared.
    console.clear();
    ctl->buf_name = name;
    vuri_update(ctl.get());
    host::bind_symbol(name, nullptr);
    EXPECT_EQ(ctl->reader.buf, nullptr);
    EXPECT_EQ(console.texts(), std::vector<std::string>{"dir.edor~: no buffer~ not a buffer"});
}

// The buffer has 800 floats in 4 channels, so 200 frames, which last 0.5 s at 400 Hz and 0.25 s at
// transposition 2; taking off atten leaves 0.15. With no channels the length counts as 0 and the
// result is -0.1, not clamped to zero. The last case also needs vuri_update to work with dirty
// already cleared by the earlier rounds.
TEST_F(Update, DebattFromTheSampleLengthWhileAllIsSet) {
    host::buffer_new("four", 4, 200, 400.0f);  // 800 floats
    host::buffer_new("empty", 0, 100, 400.0f);
    const struct {
        const char* name;
        const char* buffer;
        int all;
        double debatt;
    } cases[] = {
        {"200 frames at 400 Hz, transposed 2, less atten", "four", 1, 0.5 / 2 - 0.1},
        {"all cleared", "four", 0, 0.7},
        {"no buffer", "nosuch", 1, 0.7},
        {"no channels, so no frames", "empty", 1, -0.1},
    };
    for (const auto& c : cases) {
        ctl->buf_name = host::gensym(c.buffer);
        ctl->all = c.all;
        ctl->transp = 2.0;
        ctl->atten = 0.1;
        // Put back each round because the update may overwrite it; where all is cleared or no
        // buffer is found, 0.7 must survive.
        ctl->debatt = 0.7;
        host::console_capture console;
        vuri_update(ctl.get());
        EXPECT_DOUBLE_EQ(ctl->debatt, c.debatt) << c.name;
    }
}

// The sample's length divided by a transposition of 0 is infinite, and stays so after atten is
// taken off. Converting infinity to an integer is undefined in C++, so the count of middle samples
// has to be capped at INT32_MAX instead.
TEST_F(Update, StandingTranspositionMakesTheMiddleEndless) {
    host::buffer_new("held", 1, 1000, 44100.0f);
    ctl->buf_name = host::gensym("held");
    ctl->all = 1;
    ctl->transp = 0.0;
    const t_fog* fog = edor_test::start_fog(ctl.get(), 0, 0.0);
    EXPECT_TRUE(std::isinf(ctl->debatt));
    EXPECT_EQ(fog->n_mid, INT32_MAX);
}

// "set" and the double-click through an instance, as the host delivers them.
class UpdateObject : public edor_test::object_fixture {};

TEST_F(UpdateObject, SetNamesTheBufferOnInletZeroOnly) {
    host::t_object* obj = make();
    t_ctl& c = ctl(obj);
    host::t_symbol* before = c.buf_name;
    // Cleared by hand so that a raised flag can only come from the message. "set" just stores the
    // name and marks the record, leaving the binding to the next update.
    c.dirty = 0;
    send(obj, "set elsewhere", 3);
    EXPECT_EQ(c.buf_name, before);
    EXPECT_EQ(c.dirty, 0);
    send(obj, "set elsewhere", 0);
    EXPECT_EQ(c.buf_name, host::gensym("elsewhere"));
    EXPECT_EQ(c.dirty, 1);
}

// The buffer is made after the instance that names it, so the click has to look the name up when
// it happens. Once the name leads nowhere, a click neither counts nor posts anything.
TEST_F(UpdateObject, DoubleClickReachesTheNamedBufferOnly) {
    host::t_object* obj = make("1 clicked");
    host::t_buffer* buf = host::buffer_new("clicked", 1, 100, 44100.0f);
    const host::t_method dblclick = host::find_method(obj, "dblclick");
    ASSERT_TRUE(dblclick);
    take_lines();
    dblclick.call<void>(obj);
    EXPECT_EQ(buf->b_dblclicks, 1);
    send(obj, "set nothing");
    dblclick.call<void>(obj);
    EXPECT_EQ(buf->b_dblclicks, 1);
    EXPECT_TRUE(take_lines().empty());
}

}  // namespace
