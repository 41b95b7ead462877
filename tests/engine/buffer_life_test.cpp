// Fogs reading a buffer~ that the host shrinks, reshapes, deletes and
// replaces between vectors: never a read of freed or foreign memory (run
// under AddressSanitizer), never a NaN, silence where the sound is gone.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "host/host.h"
#include "object/class.h"
#include "record/names.h"
#include "render/reader.h"
#include "render/render.h"
#include "support/engine_fixture.h"

namespace {

constexpr int vs = 64;

class BufferLife : public ::testing::Test {
protected:
    // Builds a world with one buffer of constant samples and three sounding fogs out of ten
    // records, which is why the tests expect 7 free.
    void SetUp() override {
        host::reset_world();
        edor_test::need_sampfilt_tab();
        ps_buffer = host::gensym("buffer~");
        buf = fresh(1);
        ctl = edor_test::make_ctl(vs, 44100.0, 10);
        ctl->buf_name = host::gensym("life");
        ctl->offset = 200.0;
        // One second is 44100 samples, or about 689 vectors, so no fog ends within the few vectors
        // a test runs.
        ctl->debatt = 1.0;
        ctl->chan_amp.fill(0.5f);
        for (int i = 0; i < 3; ++i) edor_test::start_fog(ctl.get(), 7 * i, 0.0);
    }
    void TearDown() override { host::reset_world(); }

    // Each call uses the same name, so a later call stands for the user making the buffer again.
    // The fill needs one value per channel and frame.
    static host::t_buffer* fresh(int nchans) {
        host::t_buffer* b = host::buffer_new("life", nchans, 44100, 44100.0f);
        host::buffer_fill(b, std::vector<float>(std::size_t(nchans) * 44100, 0.25f));
        return b;
    }

    // One vector of the walk for `outputs` outputs; the peak of its output.
    float run(int outputs) {
        // The outputs are cleared first, so the peak comes from this vector alone.
        for (auto& o : out) std::fill(o.begin(), o.end(), 0.0f);
        float* outs[] = {out[0].data(), out[1].data()};
        if (outputs == 1)
            vuri_run_all1(ctl.get(), outs, vs);
        else
            vuri_run_all2(ctl.get(), outs, vs);
        float peak = 0.0f;
        for (int k = 0; k < outputs; ++k)
            for (float v : out[k]) {
                // NaN needs its own check: std::max keeps the old peak when compared with it, so
                // the peak would hide it.
                EXPECT_FALSE(std::isnan(v));
                peak = std::max(peak, std::fabs(v));
            }
        return peak;
    }

    edor_test::scratch_vectors scratch;
    host::t_buffer* buf = nullptr;
    std::unique_ptr<t_ctl> ctl;
    std::vector<std::vector<float>> out{2, std::vector<float>(vs)};
};

// The mono walk and a multichannel one.
class BufferLifeWalks : public BufferLife, public ::testing::WithParamInterface<int> {};

TEST_P(BufferLifeWalks, ShrunkBufferFallsSilentAndTheFogsRunOn) {
    EXPECT_GT(run(GetParam()), 0.1f);
    host::buffer_resize(buf, 1, 100);  // the reading is past frame 94
    EXPECT_EQ(run(GetParam()), 0.0f);
    // The fogs still hold their three records, so silence came from the missing frames and not
    // from ending them early.
    EXPECT_EQ(ctl->list.nfree, 7);
}

TEST_P(BufferLifeWalks, DeletedBufferSilencesItsFogsUntilTheirEnd) {
    EXPECT_GT(run(GetParam()), 0.1f);
    host::buffer_delete("life");
    // The pointer taken before the deletion can still be read, and a channel count of 0 marks the
    // buffer as gone.
    EXPECT_EQ(buf->b_nchans, 0);
    for (int v = 0; v < 3; ++v) EXPECT_EQ(run(GetParam()), 0.0f);
    EXPECT_EQ(ctl->list.nfree, 7) << "still counting down their envelopes";
}

// A value of 1 selects vuri_run_all1 and 2 selects vuri_run_all2, so each change to the buffer is
// tried on both.
INSTANTIATE_TEST_SUITE_P(Outputs, BufferLifeWalks, ::testing::Values(1, 2));

TEST_F(BufferLife, ChannelCountChangeSwitchesTheRendererOrSilences) {
    EXPECT_GT(run(2), 0.1f);
    host::buffer_resize(buf, 2, 44100);  // keeps channel 1, zeros channel 2
    EXPECT_GT(run(2), 0.1f);
    // With one channel both outputs were fed from it. Once a second channel exists, output 2 takes
    // that one, which holds zeros.
    for (float v : out[1]) EXPECT_EQ(v, 0.0f) << "output 2 follows channel 2 now";
    EXPECT_EQ(run(1), 0.0f) << "the mono reader takes one-channel buffers only";
    EXPECT_EQ(ctl->list.nfree, 7);
}

// A buffer made again under the same name keeps its address, so the sounding fogs need no new
// pointer to follow it.
TEST_F(BufferLife, ReplacedBufferIsHeardBySoundingAndNewFogs) {
    EXPECT_GT(run(2), 0.1f);
    host::t_buffer* replacement = host::buffer_new("life", 1, 44100, 44100.0f);  // silent now
    // Fatal on failure, because the steps after it rely on both pointers naming one buffer.
    ASSERT_EQ(replacement, buf);
    EXPECT_EQ(run(2), 0.0f);
    host::buffer_fill(replacement, std::vector<float>(44100, 0.5f));
    // The new samples are twice as large as the first ones, hence the higher threshold.
    EXPECT_GT(run(2), 0.2f) << "sounding fogs read the new samples";
    ctl->dirty = 1;
    t_fog* fog = edor_test::start_fog(ctl.get(), 0, 0.0);
    EXPECT_EQ(fog->reader.buf, replacement);
}

TEST_F(BufferLife, BufferDeletedAndMadeAgainSoundsAgainWithoutRebinding) {
    host::buffer_delete("life");
    EXPECT_EQ(run(2), 0.0f);
    EXPECT_EQ(fresh(1), buf);
    // The same three fogs sound again without a new start, since they were only silent while the
    // buffer was gone.
    EXPECT_GT(run(2), 0.1f);
}

}  // namespace
