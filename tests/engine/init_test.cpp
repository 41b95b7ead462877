// What the engine state's defaults do at a fog start, under the host settings
// in force when the instance is made.
#include <gtest/gtest.h>

#include <memory>

#include "host/host.h"
#include "object/vuri.h"
#include "support/engine_fixture.h"

namespace {

std::unique_ptr<t_ctl> defaults(std::int32_t vs, float sr) {
    host::set_audio(vs, sr);
    auto ctl = std::make_unique<t_ctl>();
    ctl->transp = 5.0;  // anything a reused record may hold
    ctl->chan_amp.fill(3.0f);
    vuri_init(ctl.get());
    ctl->lp = 1.0;  // construction's (from the inlet defaults)
    ctl->reader.scale = 1.0 / ctl->vs;
    ctl->reader.max_adv = ctl->vs * 8.0;
    ctl->list.max = 5;
    vuri_init_list(&ctl->list);
    host::set_audio(64, 44100.0f);
    return ctl;
}

// The defaults alone start a fog that adds nothing to any output and has no
// samples to render: the creation arguments give it its sound.
TEST(Init, DefaultsAloneStartASilentFogOfNoLength) {
    host::console_capture console;  // "no sample": no buffer is named
    auto ctl = defaults(64, 44100.0f);
    const t_fog* fog = edor_test::start_fog(ctl.get());
    for (double a : fog->amp) EXPECT_EQ(a, 0.0);
    EXPECT_EQ(fog->n_tex + fog->n_mid + fog->n_atten, 0);
    EXPECT_EQ(fog->reader.buf, nullptr);
}

// A duration in seconds lasts as many samples as the host's rate at creation
// gives it, and the reader moves one vector of the host's size per vector.
TEST(Init, DurationsAndReadingFollowTheHostSettingsAtCreation) {
    const struct {
        std::int32_t vs;
        float sr;
    } cases[] = {{64, 44100.0f}, {32, 48000.0f}, {128, 96000.0f}};
    host::console_capture console;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sr);
        auto ctl = defaults(c.vs, c.sr);
        ctl->tex = 0.01;
        ctl->debatt = 0.05;
        ctl->atten = 0.02;
        const t_fog* fog = edor_test::start_fog(ctl.get());
        const double samples = (ctl->debatt + ctl->atten) * c.sr;
        EXPECT_NEAR(fog->n_tex + fog->n_mid + fog->n_atten, samples, 2.0);
        EXPECT_NEAR(fog->n_tex, 0.01 * c.sr, 1.0);
        // At transposition 1 a vector's read advances by the vector's own length.
        EXPECT_DOUBLE_EQ(fog->reader.adv_ms * c.sr / 1000.0, c.vs);
    }
}

}  // namespace
