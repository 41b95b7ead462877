// The fog query a driver uses instead of the record: what it counts, and that
// it counts fogs the pool never shows between vectors.
#include <gtest/gtest.h>

#include <vector>

#include "object/query.h"
#include "support/object_fixture.h"

namespace {

using edor_test::object_fixture;
using edor_test::test_sr;

class Query : public object_fixture {
protected:
    void SetUp() override {
        object_fixture::SetUp();
        host::t_buffer* b = host::buffer_new("sample1", 1, 44100, test_sr);
        host::buffer_fill(b, std::vector<float>(44100, 0.5f));
    }
};

TEST_F(Query, AFreshInstanceHasTheDefaultPoolAndNoFogs) {
    const edor::fog_counts c = edor::fogs(make());
    EXPECT_EQ(c.in_use, 0);
    EXPECT_EQ(c.started, 0);
    EXPECT_EQ(c.pool_size, 5);
}

TEST_F(Query, ABangCountsOneFogInUseAndStarted) {
    host::t_object* obj = make();
    host::dsp_start();
    send(obj, "bang");
    edor::fog_counts c = edor::fogs(obj);
    EXPECT_EQ(c.in_use, 1);
    EXPECT_EQ(c.started, 1);
    tick();
    send(obj, "bang");
    c = edor::fogs(obj);
    EXPECT_EQ(c.in_use, 2);
    EXPECT_EQ(c.started, 2);
}

// Fogs of two or three samples, eight per vector: every one ends inside the
// vector it starts in, so the pool looks idle between vectors.
TEST_F(Query, PhasorFogsShorterThanAVectorAreCounted) {
    host::t_object* obj = make("1 sample1 100 0 1 0 1 0 0.05");
    host::connect_signal(obj, 0, true);
    host::dsp_start();
    const int vectors = 10;
    long rising_edges = 0;
    float last = 0.0f;
    for (int v = 0; v < vectors; ++v) {
        auto freq = in(obj, 0);
        for (float& f : freq) f = test_sr / 8.0f;
        tick();
        for (float s : out(obj)) {
            if (s != 0.0f && last == 0.0f) ++rising_edges;
            last = s;
        }
    }
    const edor::fog_counts c = edor::fogs(obj);
    EXPECT_EQ(rising_edges, vectors * 64 / 8);
    EXPECT_EQ(c.started, rising_edges);
    EXPECT_LE(c.in_use, 1);
}

// Re-linking the pool ends every fog but keeps the count of those started.
TEST_F(Query, MaxfogsSetsThePoolSize) {
    host::t_object* obj = make();
    host::dsp_start();
    send(obj, "bang");
    struct change {
        const char* message;
        int pool_size;
    };
    for (const change& m : {change{"maxfogs 12", 12}, change{"maxfogs 0", 1}, change{"maxfogs 500", 100}}) {
        SCOPED_TRACE(m.message);
        send(obj, m.message);
        const edor::fog_counts c = edor::fogs(obj);
        EXPECT_EQ(c.pool_size, m.pool_size);
        EXPECT_EQ(c.in_use, 0);
        EXPECT_EQ(c.started, 1);
    }
}

}  // namespace
