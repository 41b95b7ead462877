// The address space: each address becomes the score line it stands for, or a
// reason; sound files are read only below the sounds folder.
#include <gtest/gtest.h>

#include <fstream>

#include "host/host.h"
#include "osc/commands.h"

namespace {

namespace fs = std::filesystem;
using osc::argument;

// The fields are type tag, integer, float and text, and each helper fills only the one its tag
// uses. Rows with other tags, 'b' and 'h', are written out by hand.
argument i(std::int64_t v) { return {'i', v, 0.0, {}}; }
argument f(double v) { return {'f', 0, v, {}}; }
argument s(std::string v) { return {'s', 0, 0.0, std::move(v)}; }

TEST(Commands, AddressesBecomeScoreLines) {
    const struct {
        const char* address;
        std::vector<argument> args;
        const char* line;  // or the start of the reason
        bool ok;
    } cases[] = {
        {"/edor/edor", {s("bang")}, "edor bang", true},
        {"/edor/edor", {s("transp"), f(1.5)}, "edor transp 1.5", true},
        {"/edor/edor", {f(3.0)}, "edor 3.0", true},  // a float stays a float: a delay, not a buffer number
        {"/edor/edor", {i(3)}, "edor 3", true},
        {"/edor/v2/3", {f(100)}, "v2 3: 100.0", true},
        {"/edor/edor/sig", {i(0), f(8), i(100)}, "edor sig 0 8.0 100", true},
        {"/edor/new", {s("v"), i(2)}, "new v 2", true},
        {"/edor/buffer", {s("s2"), s("sine"), i(440), i(100)}, "buffer s2 sine 440 100", true},
        {"/edor/free", {s("s2")}, "free s2", true},
        {"/edor/edor", {s("two words")}, "bad word", false},
        {"/edor/edor", {s("a#b")}, "bad word", false},
        {"/edor/edor", {s("3:"), s("bang")}, "bad word", false},
        {"/edor/edor", {{'b', 0, 0.0, "xx"}}, "bad argument type 'b'", false},
        {"/edor/edor", {f(std::numeric_limits<double>::infinity())}, "bad argument: not a finite", false},
        {"/edor/edor", {{'h', std::int64_t{1} << 40, 0.0, {}}}, "bad argument 1099511627776: beyond a 32-bit", false},
        {"/edor/edor/9x", {s("bang")}, "unknown address", false},
        {"/edor/edor/1/2", {s("bang")}, "unknown address", false},
        {"/edor/end", {}, "unknown address", false},
        {"/edor/", {}, "unknown address", false},
        {"/other/edor", {s("bang")}, "unknown address", false},
        {"/edor/buffer", {s("s"), s("noise"), i(40000), i(2)}, "a built-in sound sent to the server lasts at most 60 s", false},
        {"/edor/delete", {s("edor")}, "delete edor", true},
        {"/edor/status", {i(1)}, "takes no arguments", false},
        {"/edor/notify", {i(2)}, "takes 1 or 0", false},
        {"/edor/notify", {f(1)}, "takes 1 or 0", false},
    };
    // Nothing in these rows names a sound file, so the sounds folder passed here need not exist.
    for (const auto& c : cases) {
        osc::message m{c.address, c.args, osc::immediately, false};
        const auto r = osc::to_command(m, "/nowhere");
        // An ASSERT, because the checks below read either the line or the reason, and each is
        // there only for its own outcome.
        ASSERT_EQ(r.ok(), c.ok) << c.address << ": " << (r ? r->line : r.error());
        // An accepted line must match in full, while a reason only has to begin with the given
        // text and may go on with details.
        if (c.ok)
            EXPECT_EQ(r->line, c.line) << c.address;
        else
            EXPECT_TRUE(r.error().starts_with(c.line)) << c.address << ": " << r.error();
    }
}

// These addresses become requests of their own kind. notify also carries its argument in on, so 0
// is a valid request with on false, unlike the 2 and the float 1 refused above.
TEST(Commands, RequestsToTheServer) {
    EXPECT_EQ(osc::to_command({"/edor/status", {}}, "/")->kind, osc::command_kind::status);
    EXPECT_EQ(osc::to_command({"/edor/quit", {}}, "/")->kind, osc::command_kind::quit);
    const auto on = osc::to_command({"/edor/notify", {i(1)}}, "/");
    EXPECT_TRUE(on->kind == osc::command_kind::notify && on->on);
    EXPECT_FALSE(osc::to_command({"/edor/notify", {i(0)}}, "/")->on);
}

// A float word is typed as the float it came from, bit for bit.
TEST(Commands, FloatWordsReadBackAsTheSameFloat) {
    // 16777217 is 2^24 + 1, which a float cannot hold, so the literal is already 16777216. The
    // last value is the smallest normal float.
    for (float v : {3.0f, -0.5f, 1e-5f, 1e20f, 0.1f, 16777217.0f, -0.0f, 1.17549435e-38f}) {
        const auto w = osc::word_of(f(v));
        ASSERT_TRUE(w);
        const host::t_atom a = host::atom_from_text(*w);
        // The word must keep its mark as a float: 3.0 written as "3" would be read back as an
        // integer.
        ASSERT_EQ(a.a_type, host::A_FLOAT) << *w;
        // Compares bit patterns because -0.0 == 0.0 holds, and a lost sign would pass an ordinary
        // comparison.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(a.a_w.w_float)), std::bit_cast<std::uint32_t>(v)) << *w;
    }
}

// Builds a small tree for each test: a sounds folder with real files, a folder beside it, and
// links that lead out of sounds or stay within it.
class Confine : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's tree.
        top = fs::temp_directory_path() / ("edor-confine-" + std::to_string(::getpid()));
        // Clears a tree left behind under the same id; creating a link that already exists would
        // throw.
        fs::remove_all(top);
        fs::create_directories(top / "sounds" / "sub");
        fs::create_directories(top / "outside");
        std::ofstream(top / "sounds" / "a.wav") << "x";
        std::ofstream(top / "sounds" / "sub" / "b.wav") << "x";
        std::ofstream(top / "outside" / "secret.wav") << "x";
        fs::create_directory_symlink(top / "outside", top / "sounds" / "out");
        fs::create_symlink(top / "outside" / "secret.wav", top / "sounds" / "leak.wav");
        fs::create_symlink(top / "sounds" / "a.wav", top / "sounds" / "sub" / "alias.wav");
        // The temporary folder may itself be reached through a link, so expected paths are built
        // on the resolved form, while top keeps the unresolved one.
        sounds = fs::canonical(top / "sounds");
    }
    // remove_all deletes links themselves and does not follow them; the folder they point to goes
    // because it is below top too.
    void TearDown() override { fs::remove_all(top); }
    fs::path top, sounds;
};

// Where a path ends up is not the only test: "./sub/../sub/b.wav" leads to a file inside and is
// still refused. An absolute path is accepted when it resolves to a file below the folder.
TEST_F(Confine, ReadsOnlyBelowTheSoundsFolder) {
    const struct {
        std::string file;
        const char* expect;  // the canonical file below sounds, or the start of the reason
        bool ok;
    } cases[] = {
        {"a.wav", "a.wav", true},
        {"sub/b.wav", "sub/b.wav", true},
        {"./sub/../sub/b.wav", "", false},
        {"sub/alias.wav", "a.wav", true},  // a link that stays inside
        {"missing.wav", "missing.wav", true},  // the loader says it is missing
        {"../outside/secret.wav", "", false},
        {"out/secret.wav", "", false},
        {"leak.wav", "", false},
        {"/etc/passwd", "", false},
        {(top / "outside" / "secret.wav").string(), "", false},
        {(top / "sounds" / "a.wav").string(), "a.wav", true},
        {".", "", false},
    };
    for (const auto& c : cases) {
        const auto r = osc::confine(sounds, c.file);
        ASSERT_EQ(r.ok(), c.ok) << c.file << ": " << (r ? r->string() : r.error());
        // Only accepted rows compare the resulting path; for a refusal, ok is the whole check
        // here.
        if (c.ok) {
            EXPECT_EQ(*r, sounds / c.expect) << c.file;
        }
    }
    // The same rule reached through a whole message, so a refused file must also stop the buffer
    // command.
    osc::message m{"/edor/buffer", {s("s"), s("leak.wav")}};
    const auto refused = osc::to_command(m, sounds);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("outside the sounds folder"), std::string::npos) << refused.error();
    // Replaces the file and keeps the buffer name. The score line then carries the full resolved
    // path, not the relative word that was sent.
    m.args[1] = s("sub/b.wav");
    EXPECT_EQ(osc::to_command(m, sounds)->line, "buffer s " + (sounds / "sub" / "b.wav").string());
}

}  // namespace
