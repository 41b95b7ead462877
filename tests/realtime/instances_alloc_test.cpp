// A real-time engine makes an instance off the audio thread and only links
// it in there, and only unlinks one it deletes: the vectors in which that
// happens allocate nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "realtime/counting.h"
#include "session/engine.h"

namespace {

// The built-in sample1 only: nothing is read from a file.
class no_files : public session::sound_loader {
public:
    session::result<session::sound_info> probe(const std::filesystem::path& file) override {
        return session::failure{file.string() + ": no files here"};
    }
    session::result<session::sound> read(const std::filesystem::path& file) override {
        return session::failure{file.string() + ": no files here"};
    }
};

TEST(RealtimeInstances, LinkingInAndUnlinkingAllocateNothing) {
    // The score's own later instance, and one sent while it plays.
    const session::parsed_score p = session::parse_score(
        "new edor 2\n0 edor bang\n100 new s 2\n100 s bang\n300 delete s\n", "t.score");
    ASSERT_TRUE(p.errors.empty());
    session::engine_settings settings;
    settings.sample_rate = 48000;
    settings.real_time = true;
    settings.until_end = true;
    no_files loader;
    session::engine_start st = session::start_engine(p.value, settings, loader, {});
    ASSERT_TRUE(st.value) << (st.errors.empty() ? "" : st.errors[0]);
    session::engine& e = *st.value;

    std::vector<std::string> lines;
    session::result<session::statement> made = e.check("new v 2");
    ASSERT_TRUE(made);
    session::engine::made_instance v = e.prepare_instance(*made, lines);
    ASSERT_TRUE(v);
    session::prepared_sound no_sound;
    ASSERT_EQ(e.place_exchanging(9000, *made, no_sound, v).refused, session::engine::refusal::none);
    EXPECT_FALSE(v) << "taken";
    ASSERT_TRUE(e.place(9000, "v bang"));
    ASSERT_TRUE(e.place(12000, "delete edor"));

    std::vector<float> block(64 * 2);
    edor_test::allocations = 0;
    edor_test::frees = 0;
    edor_test::counting = true;
    for (int k = 0; k < 48000 / 64; ++k) e.process(block, 64);
    edor_test::counting = false;
    EXPECT_EQ(edor_test::allocations.load(), 0);
    EXPECT_EQ(edor_test::frees.load(), 0);

    e.free_deleted();
    EXPECT_EQ(e.instances(), 1);
    EXPECT_EQ(e.fogs().started, 3);
}

}  // namespace
