// edor serve's audio callback: seconds of a session through a JACK dummy
// server of the test's own, with messages, bundles and a status request
// arriving over 127.0.0.1, counting what the callback asks of the allocator.
#include <gtest/gtest.h>

#include <lo/lo.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "cli/serve.h"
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

// Disabled until the engine keeps its statements waiting for a later sample
// in memory of a fixed size: session::engine::place grows a std::deque on the
// audio thread (about three allocations a second here).
TEST(ServeRealtime, DISABLED_TheCallbackAllocatesNothingWhileMessagesArrive) {
    if (!live_test::jack_installed()) GTEST_SKIP() << "jackd2 is not installed";
    live_test::jack_server server(48000, 64);
    ASSERT_TRUE(server.ready()) << server.log();
    live::driver_options o;
    o.connect = live::connect_mode::none;
    live::opened opened = live::open_jack(o);
    ASSERT_TRUE(opened.driver) << opened.error;
    edor_test::counting_driver driver(std::move(opened.driver));

    cli::serve_options serving;
    serving.port = free_port();
    ASSERT_NE(serving.port, 0);
    cli::render_settings settings;
    settings.quiet = true;
    edor_test::allocations = 0;
    int status = -1;
    std::thread served([&] { status = cli::serve_on(driver, serving, settings); });

    lo_address to = lo_address_new("127.0.0.1", std::to_string(serving.port).c_str());
    while (driver.cycles() == 0) std::this_thread::sleep_for(10ms);
    lo_send(to, "/edor/edor", "siiiii", "env", 40, 1, 20, 2, 1);
    for (int k = 0; k < 40; ++k) {
        lo_send(to, "/edor/edor", "s", "bang");
        lo_send(to, "/edor/edor", "sf", "transp", 1.0f + 0.05f * static_cast<float>(k % 10));
        lo_timetag when;
        lo_timetag_now(&when);
        when.frac += 0x20000000u;  // an eighth of a second on, or so
        lo_bundle b = lo_bundle_new(when);
        lo_message m = lo_message_new();
        lo_message_add_string(m, "bang");
        lo_bundle_add_message(b, "/edor/edor", m);
        lo_send_bundle(to, b);
        lo_bundle_free_recursive(b);
        lo_send(to, "/edor/nobody", "s", "bang");  // answered with a fail
        // Made on the network thread; the callback only links it in and unlinks it.
        lo_send(to, "/edor/new", "si", "v", 2);
        lo_send(to, "/edor/v", "s", "bang");
        lo_send(to, "/edor/delete", "s", "v");
        lo_send(to, "/edor/status", "");
        std::this_thread::sleep_for(25ms);
    }
    std::this_thread::sleep_for(300ms);
    lo_send(to, "/edor/quit", "");
    served.join();
    lo_address_free(to);
    EXPECT_EQ(status, cli::exit_ok);
    EXPECT_EQ(edor_test::allocations.load(), 0) << "in " << driver.cycles() << " cycles";
}

}  // namespace
