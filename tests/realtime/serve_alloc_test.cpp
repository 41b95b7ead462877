// edor serve's audio callback: seconds of a session through a JACK dummy
// server of the test's own, with messages, bundles and a status request
// arriving over 127.0.0.1, counting what the callback asks of the allocator.
#include <gtest/gtest.h>

#include <lo/lo.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/serve.h"
#include "cli/soundfile.h"
#include "live/jack_server.h"
#include "realtime/counting.h"
#include "realtime/counting_driver.h"

namespace {

using namespace std::chrono_literals;

// A UDP port free a moment ago.
int free_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Each kind of traffic the audio thread meets: timetagged bundles (some
// landing inside a vector, some late), messages at once, sig ramps, sounds
// sent (a file, built-in ones, replaced and freed), status, sixteen
// listeners hearing outlet values and console lines, a seventeenth refused
// on the audio thread, and fails answered on the network thread.
TEST(ServeRealtime, TheCallbackAllocatesAndFreesNothingWhileMessagesArrive) {
    if (!live_test::jack_installed()) GTEST_SKIP() << "jackd2 is not installed";
    // Periods shorter than a vector: timetags land in a vector computed
    // in an earlier period too.
    live_test::jack_server server(48000, 48);
    ASSERT_TRUE(server.ready()) << server.log();
    edor_test::counting_jack jack = edor_test::open_counting_jack(false);
    ASSERT_TRUE(jack.driver) << jack.error;
    edor_test::counting_driver& driver = *jack.driver;

    const std::filesystem::path sounds =
        std::filesystem::temp_directory_path() / ("edor-serve-alloc-" + std::to_string(getpid()));
    std::filesystem::create_directories(sounds);
    const std::filesystem::path setup = sounds / "setup.score";
    {
        std::ofstream f(setup);
        f << "0 edor sig 0 0\n0 edor sig 1 0\n";
    }
    {
        const cli::result<int> format = cli::output_format(sounds / "grain.wav", cli::sample_format::float32, 2, 48000);
        ASSERT_TRUE(format) << format.error();
        cli::result<cli::sound_file_writer> w = cli::sound_file_writer::create(sounds / "grain.wav", *format, 2, 48000);
        ASSERT_TRUE(w) << w.error();
        std::vector<float> samples(2 * 12000);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 89) / 89.0f - 0.5f;
        ASSERT_TRUE(w->write(samples));
        ASSERT_TRUE(w->commit());
    }
    cli::serve_options serving;
    serving.port = free_port();
    serving.setup = setup;
    serving.record_score = sounds / "session.score";
    serving.sounds = sounds;
    ASSERT_NE(serving.port, 0);
    cli::render_settings settings;
    settings.quiet = true;
    edor_test::allocations = 0;
    edor_test::frees = 0;
    int status = -1;
    std::thread served([&] { status = cli::serve_on(driver, serving, settings); });

    const std::string port = std::to_string(serving.port);
    lo_address to = lo_address_new("127.0.0.1", port.c_str());
    // Each address sends from a socket of its own: a listener each.
    std::vector<lo_address> listeners;
    for (int k = 0; k < 17; ++k) listeners.push_back(lo_address_new("127.0.0.1", port.c_str()));
    while (driver.cycles() == 0) std::this_thread::sleep_for(10ms);
    lo_send(to, "/edor/edor", "siiiii", "env", 40, 1, 20, 2, 1);
    for (lo_address l : listeners) lo_send(l, "/edor/notify", "i", 1);
    for (int k = 0; k < 40; ++k) {
        lo_send(to, "/edor/edor", "s", "bang");
        lo_send(to, "/edor/edor", "sf", "transp", 1.0f + 0.05f * static_cast<float>(k % 10));
        lo_send(to, "/edor/edor/sig", "iff", 0, 5.0f + static_cast<float>(k % 3), 30.0f);
        lo_send(to, "/edor/edor/sig", "if", 1, static_cast<float>(k));
        lo_send(to, "/edor/edor", "s", "usedfogs");               // an outlet value to every listener
        lo_send(to, "/edor/edor", "si", "gain", 0);              // a console line to every listener
        switch (k % 4) {
            case 0: lo_send(to, "/edor/buffer", "ss", "b", "grain.wav"); break;
            case 1: lo_send(to, "/edor/buffer", "ssii", "b", "sine", 440, 200 + k); break;
            case 2: lo_send(to, "/edor/buffer", "ssii", "b", "noise", 100, 2); break;
            case 3: lo_send(to, "/edor/free", "s", "b"); break;
        }
        if (k % 4 != 3) lo_send(to, "/edor/edor", "ss", "set", "b");
        lo_timetag when;
        lo_timetag_now(&when);
        when.frac += 0x20000000u + static_cast<std::uint32_t>(k) * 0x100000u;  // an eighth of a second on, or so
        lo_bundle b = lo_bundle_new(when);
        lo_message m = lo_message_new();
        lo_message_add_string(m, "bang");
        lo_bundle_add_message(b, "/edor/edor", m);
        lo_message m2 = lo_message_new();
        lo_message_add_int32(m2, 0);
        lo_message_add_float(m2, 3.0f);
        lo_message_add_float(m2, 20.0f);
        lo_bundle_add_message(b, "/edor/edor/sig", m2);
        lo_message m4 = lo_message_new();
        lo_message_add_string(m4, "t");
        lo_message_add_string(m4, "sine");
        lo_message_add_int32(m4, 300 + k);
        lo_message_add_int32(m4, 50);
        lo_bundle_add_message(b, "/edor/buffer", m4);
        lo_send_bundle(to, b);
        lo_bundle_free_recursive(b);
        lo_send(to, "/edor/sync", "i", k);  // waits for the bundle: answered by the callback
        lo_timetag past;
        lo_timetag_now(&past);
        past.sec -= 1;
        lo_bundle late = lo_bundle_new(past);
        lo_message m3 = lo_message_new();
        lo_message_add_string(m3, "bang");
        lo_bundle_add_message(late, "/edor/edor", m3);
        lo_send_bundle(to, late);  // answered /edor/late
        lo_bundle_free_recursive(late);
        lo_send(to, "/edor/nobody", "s", "bang");  // answered with a fail
        // Made on the network thread; the callback only links it in and unlinks it.
        lo_send(to, "/edor/new", "si", "v", 1);
        lo_send(to, "/edor/v", "s", "bang");
        lo_send(to, "/edor/delete", "s", "v");
        lo_send(to, "/edor/status", "");
        std::this_thread::sleep_for(25ms);
    }
    std::this_thread::sleep_for(300ms);
    lo_send(to, "/edor/quit", "");
    served.join();
    lo_address_free(to);
    for (lo_address l : listeners) lo_address_free(l);
    std::ifstream in(serving.record_score);
    const std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(sounds);
    // The sounds took effect (the record has only what did).
    EXPECT_NE(record.find("grain.wav"), std::string::npos) << record;
    EXPECT_NE(record.find(" buffer t sine 3"), std::string::npos) << record;
    EXPECT_NE(record.find(" free b"), std::string::npos) << record;
    EXPECT_NE(record.find(" new v 1"), std::string::npos) << record;
    EXPECT_NE(record.find(" delete v"), std::string::npos) << record;
    EXPECT_EQ(status, cli::exit_ok);
    EXPECT_EQ(edor_test::allocations.load(), 0) << "in " << driver.cycles() << " cycles";
    EXPECT_EQ(edor_test::frees.load(), 0) << "in " << driver.cycles() << " cycles";
}

}  // namespace
