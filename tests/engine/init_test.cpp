// The engine state's defaults and the host constants taken at creation.
#include <gtest/gtest.h>

#include <memory>

#include "host/host.h"
#include "object/vuri.h"

namespace {

TEST(Init, DefaultsAndHostConstantsFromTheGlobalSettings) {
    const struct {
        int vs;
        float sr;
    } cases[] = {{64, 44100.0f}, {32, 48000.0f}, {128, 96000.0f}};
    for (const auto& c : cases) {
        host::set_audio(c.vs, c.sr);
        auto ctl = std::make_unique<t_ctl>();
        ctl->transp = 5.0;
        ctl->chan_amp.fill(3.0f);
        ctl->buf_name = host::gensym("old");
        vuri_init(ctl.get());
        EXPECT_EQ(ctl->buf_name, nullptr);
        EXPECT_EQ(ctl->transp, 1.0);
        for (float a : ctl->chan_amp) EXPECT_EQ(a, 0.0f);
        EXPECT_EQ(ctl->gain, 1.0);
        EXPECT_EQ(ctl->dirty, 1);
        EXPECT_EQ(ctl->vs, c.vs);
        EXPECT_EQ(ctl->sr, c.sr);
        EXPECT_EQ(ctl->pi, 3.141592653589793);
        EXPECT_DOUBLE_EQ(ctl->sr_inv * c.sr, 1.0);
        EXPECT_DOUBLE_EQ(ctl->nyquist, c.sr / 2.0);
        EXPECT_DOUBLE_EQ(ctl->ms_per_vec, 1000.0 * c.vs / c.sr);
        EXPECT_DOUBLE_EQ(ctl->offset_min, 1000.0 * (2 * c.vs + 12) / c.sr);
        EXPECT_EQ(ctl->lp, 0.0) << "left to construction";
    }
    host::set_audio(64, 44100.0f);
}

}  // namespace
