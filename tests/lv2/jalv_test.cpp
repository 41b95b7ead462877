// edor.lv2 in jalv on a dummy JACK server of the test's own, played by
// jack_midiseq and recorded by jack_rec: hosts nobody here wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "../cli/helpers.h"
#include "live/jack_server.h"

namespace {

struct child {
    pid_t pid;
    ~child() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

bool installed(const char* tool) {
    return access((std::string("/usr/bin/") + tool).c_str(), X_OK) == 0;
}

TEST(Lv2Jalv, PlaysTheNotesJackMidiseqSends) {
    if (!live_test::jack_installed() || !installed("jalv") || !installed("jack_midiseq") || !installed("jack_rec"))
        GTEST_SKIP() << "needs jackd2, jalv and JACK's example clients";
    cli_test::temp_dir dir;
    live_test::jack_server server(48000, 256);
    ASSERT_TRUE(server.ready()) << server.log();
    setenv("LV2_PATH", std::filesystem::path(EDOR_LV2_BUNDLE).parent_path().c_str(), 1);
    // jalv ends at the end of its input: a pipe the test holds open.
    const auto fifo = dir / "jalv.in";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int hold = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(hold, 0);
    const std::string log = (dir / "tools.log").string();
    child jalv{live_test::spawn_tied({"jalv", "-x", "-n", "edorlv2", "urn:edor:instrument"}, fifo, log, true)};
    ASSERT_TRUE(server.wait_for_port("edorlv2:out_left", 10)) << cli_test::file_bytes(log);
    // A note of a quarter of a second every half second.
    child seq{live_test::spawn_tied({"jack_midiseq", "seq", "24000", "0", "60", "12000"}, "/dev/null", log, true)};
    ASSERT_TRUE(server.wait_for_port("seq:out", 10)) << cli_test::file_bytes(log);
    ASSERT_EQ(server.tool({"jack_connect", "seq:out", "edorlv2:control"}), 0) << cli_test::file_bytes(log);
    const auto take = dir / "take.wav";
    ASSERT_EQ(live_test::run_program({"jack_rec", "-f", take.string(), "-d", "2", "edorlv2:out_left",
                                      "edorlv2:out_right"},
                                     log),
              0)
        << cli_test::file_bytes(log);
    close(hold);
    const cli_test::sound_data s = cli_test::read_sound(take);
    ASSERT_EQ(s.channels, 2);
    ASSERT_GT(s.frames(), 48000);
    EXPECT_TRUE(cli_test::all_finite(s.samples));
    // Onsets: sound after at least 50 ms of silence. The loop gives four in
    // two seconds; a late start of the recording or a lost period may cost one.
    int onsets = 0;
    long quiet = 2400;
    for (long f = 0; f < s.frames(); ++f) {
        const bool sounds = std::abs(s.samples[2 * f]) > 1e-4f || std::abs(s.samples[2 * f + 1]) > 1e-4f;
        if (sounds && quiet >= 2400) ++onsets;
        quiet = sounds ? 0 : quiet + 1;
    }
    EXPECT_GE(onsets, 3) << cli_test::file_bytes(log);
    EXPECT_LE(onsets, 5);
}

}  // namespace
