// The server over UDP on 127.0.0.1 with clients nobody here wrote: liblo's
// oscsend and Pure Data, and liblo itself for timetags and replies. The
// engine is stepped in real time by the test's driver.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "offline.h"
#include "pd_client.h"
#include "osc/net/udp.h"

namespace {

using namespace osc_test;
constexpr int sr = 44100;
constexpr int vs = 64;
// A period is 256, four vectors of 64, or about 5.8 ms at 44100 Hz.
constexpr std::uint32_t period = 256;

// Member order matters because members are destroyed in reverse: the driver goes first, while the
// sink and the engine it was given still exist, then the endpoint, before the server it was opened
// on.
struct running {
    memory_loader loader;
    served s;
    std::unique_ptr<osc::udp_endpoint> net;
    session::memory_sink out{1};
    std::unique_ptr<driver> d;
    std::uint64_t zero = 0;

    // Each failure returns early and leaves net or the engine null, with no driver made, so a test
    // must assert ok() before it touches net or d. Port 0 lets the system pick a free port, which
    // port() then reports.
    explicit running(double seconds, std::string_view setup = "new edor\n") {
        s = serve(setup, sr, vs, loader, ".");
        if (!s.engine) return;
        auto n = osc::udp_endpoint::open("127.0.0.1", 0, *s.server);
        if (!n) return;
        net = std::move(*n);
        d = std::make_unique<driver>(s, sr, period);
        // The same clock reading starts the driver and is kept, so a test can turn a timetag into
        // a sample of this run.
        zero = osc_now();
        d->start_paced(seconds, zero, out);
    }
    bool ok() const { return s.engine && net; }
    std::string port() const { return std::to_string(net->port()); }
};

// A hung client is killed after 20 seconds, and timeout then exits nonzero, so a result of 0 means
// the client itself finished and succeeded.
int run(const std::string& command) { return std::system(("timeout 20 " + command).c_str()); }

// Replies to a liblo server socket of the test's, for up to `seconds`.
std::vector<std::string> collect(lo_server client, std::size_t want, double seconds) {
    std::vector<std::string> got;
    // Null path and null types match every message. The handler is a plain C callback and cannot
    // capture, so the result vector travels through the user pointer.
    lo_server_add_method(client, nullptr, nullptr, [](const char* path, const char*, lo_arg** argv, int argc, lo_message m, void* user) -> int {
        std::string line = path;
        const char* types = lo_message_get_types(m);
        // liblo's arguments need not be aligned for its union: read the bytes.
        for (int k = 0; k < argc; ++k) {
            const auto* bytes = reinterpret_cast<const char*>(argv[k]);
            // Only i, f and s are turned into words; an argument of another type leaves no trace
            // in the line.
            if (types[k] == 'i') {
                std::int32_t v;
                std::memcpy(&v, bytes, sizeof v);
                line += " " + std::to_string(v);
            } else if (types[k] == 'f') {
                float v;
                std::memcpy(&v, bytes, sizeof v);
                line += " " + session::shortest(v);
            } else if (types[k] == 's') {
                line += " " + std::string(bytes);
            }
        }
        static_cast<std::vector<std::string>*>(user)->push_back(line);
        return 0;
    }, &got);
    // Each receive waits at most 20 ms, so the deadline is checked often, and the loop ends early
    // once the wanted number has come.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (got.size() < want && std::chrono::steady_clock::now() < until) lo_server_recv_noblock(client, 20);
    // The handler holds a pointer to the local vector, so it must be gone before this returns; the
    // same client is passed to collect again later.
    lo_server_del_method(client, nullptr, nullptr);
    return got;
}

bool has(const std::vector<std::string>& v, std::string_view start) {
    return std::any_of(v.begin(), v.end(), [&](const std::string& s) { return s.starts_with(start); });
}

TEST(Udp, OscsendPlaysAndQuits) {
    ASSERT_STRNE(OSCSEND, "") << "oscsend (liblo-tools) is needed";
    running r(15.0);
    ASSERT_TRUE(r.ok()) << r.s.error;
    const std::string to = std::string(OSCSEND) + " 127.0.0.1 " + r.port() + " ";
    // The letters after the path are the OSC type tags of the values that follow: here a string
    // and a float.
    EXPECT_EQ(run(to + "/edor/edor sf transp 1.5"), 0);
    EXPECT_EQ(run(to + "/edor/edor s bang"), 0);
    EXPECT_EQ(run(to + "/edor/edor/2 f 0.5"), 0);
    EXPECT_EQ(run(to + "/edor/quit"), 0);
    r.d->join();
    EXPECT_TRUE(r.s.server->quit_asked());
    // The three messages to the instance count as applied; the quit does not.
    EXPECT_EQ(r.s.server->counts().applied.load(), 3);
    const auto& v = r.out.samples();
    EXPECT_TRUE(std::any_of(v.begin(), v.end(), [](float x) { return x != 0.0f; }));
}

TEST(Udp, TimetagsRepliesAndRefusals) {
    running r(6.0);
    ASSERT_TRUE(r.ok()) << r.s.error;
    // A null port lets liblo choose a free one. Everything below is sent from this socket, so the
    // replies come back to where collect listens.
    lo_server client = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    lo_address to = lo_address_new("127.0.0.1", r.port().c_str());
    lo_send_from(to, client, LO_TT_IMMEDIATE, "/edor/notify", "i", 1);
    lo_send_from(to, client, LO_TT_IMMEDIATE, "/edor/nobody", "s", "bang");
    // Far enough ahead to arrive before its period on a busy machine.
    const std::uint64_t when = osc::timetag_after(osc_now(), 0.4);
    // The expected frame is worked out from the driver's own start time. 0.4 s is 17640 samples at
    // 44100 Hz, on top of those that passed between the start and now.
    const std::int64_t sample = osc::sample_at(when, 0, r.zero, sr);
    // A timetag has whole seconds in its upper 32 bits and the fraction of a second in the lower
    // 32, which liblo takes as two fields.
    lo_bundle b = lo_bundle_new({static_cast<std::uint32_t>(when >> 32), static_cast<std::uint32_t>(when)});
    lo_message bang = lo_message_new();
    lo_message_add_string(bang, "bang");
    lo_bundle_add_message(b, "/edor/edor", bang);
    lo_send_bundle_from(to, client, b);
    // The recursive form frees the message inside the bundle too, so bang needs no free of its
    // own.
    lo_bundle_free_recursive(b);
    // Seconds 0 and fraction 1 is OSC's special timetag for "immediately".
    lo_send_from(to, client, {0, 1}, "/edor/edor", "s", "usedfogs");
    // Longer than any datagram the server reads.
    const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(r.net->port()));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<char> big(osc::max_packet_bytes + 100, '/');
    ::sendto(raw, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
    const std::vector<std::string> got = collect(client, 2, 3.0);
    // collect may return as soon as two replies are in, well before the bundle is due. 600 ms
    // outlasts its 0.4 s, so the quit below cannot overtake the bang.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    lo_send_from(to, client, LO_TT_IMMEDIATE, "/edor/status", "");
    lo_send_from(to, client, LO_TT_IMMEDIATE, "/edor/quit", "");
    std::vector<std::string> later = collect(client, 2, 3.0);
    r.d->join();
    std::vector<std::string> all = got;
    all.insert(all.end(), later.begin(), later.end());
    EXPECT_TRUE(has(all, "/edor/fail /edor/nobody unknown instance \"nobody\"")) << ::testing::PrintToString(all);
    EXPECT_TRUE(has(all, "/edor/out edor 0")) << ::testing::PrintToString(all);
    EXPECT_TRUE(has(all, "/edor/status.reply 1 ")) << ::testing::PrintToString(all);
    // The oversized datagram is the one bad packet; the unknown instance is answered with a fail
    // and not counted here.
    EXPECT_EQ(r.s.server->counts().bad_packets.load(), 1);
    // The bundle's fog: where it is first heard, against its timetag.
    const auto& v = r.out.samples();
    // If nothing sounds this stays -1, which cannot equal the expected sample, so silence fails
    // the comparison.
    std::int64_t heard = -1;
    for (std::size_t k = 0; k < v.size(); ++k)
        if (v[k] != 0.0f) {
            heard = static_cast<std::int64_t>(k);
            break;
        }
    // A machine too busy to deliver it in 0.4 s has it late: then it says so.
    if (r.s.server->counts().late.load() == 0)
        EXPECT_EQ(heard, sample) << "frames off: " << heard - sample;
    else
        EXPECT_TRUE(has(all, "/edor/late ")) << ::testing::PrintToString(all);
    ::close(raw);
    lo_address_free(to);
    lo_server_free(client);
}

// Paced as a busy client sends: every message is applied or answered.
TEST(Udp, TenThousandMessagesASecondArriveWhole) {
    running r(8.0);
    ASSERT_TRUE(r.ok()) << r.s.error;
    lo_address to = lo_address_new("127.0.0.1", r.port().c_str());
    constexpr int count = 10000;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < count; ++k) {
        // Messages go in bursts of 100 every 10 ms: k = 100 waits for 10 ms after the start, k =
        // 9900 for 990 ms. The times are absolute, so one late wake-up does not slow the whole
        // run.
        if (k % 100 == 0) std::this_thread::sleep_until(start + std::chrono::milliseconds(k / 10));
        lo_send(to, "/edor/edor", "sf", "amp", 0.5f + static_cast<float>(k % 5) / 10.0f);
    }
    // The quit is sent only after all messages are applied or five seconds have gone, so it does
    // not cut off messages still waiting.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (r.s.server->counts().applied.load() < count && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lo_send(to, "/edor/quit", "");
    r.d->join();
    const osc::server_counts& c = r.s.server->counts();
    // The quit is received as well, hence one more than the number applied.
    EXPECT_EQ(c.received.load(), count + 1);
    EXPECT_EQ(c.applied.load(), count);
    EXPECT_EQ(c.overflowed.load(), 0);
    EXPECT_EQ(c.dropped.load(), 0);
    lo_address_free(to);
}

// Pd sends with [oscformat] and [netsend -u -b]; the replies come back to
// netsend's socket and are read with [oscparse].
TEST(Udp, PureDataPlaysAndHearsReplies) {
    if (std::string_view(PD_EXECUTABLE).empty()) GTEST_SKIP() << "pd (puredata-core) is not installed";
    running r(20.0);
    ASSERT_TRUE(r.ok()) << r.s.error;
    // The process id keeps test runs at the same time out of each other's folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("edor-pd-osc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The doubled backslash writes "\," into the patch, which is how a Pd file stores a comma, so
    // one entry holds three lists. Two are applied and "3:" is refused, which gives the count of 2
    // and the fail reply checked below.
    const std::string patch = osc_test::pd_client_patch(
        r.port(), {{300, "edor edor", "list transp 1.5 \\, list bang \\, list 3:"}, {2000, "edor quit", "list"}}, 2500);
    std::ofstream(dir / "client.pd") << patch;
    const std::filesystem::path log = dir / "pd.log";
    // The exit status is not checked: the server's counts and the log, with both output streams in
    // it, decide the test.
    run(std::string(PD_EXECUTABLE) + " -nogui -nosound -nomidi -stderr -open " + (dir / "client.pd").string() +
        " >" + log.string() + " 2>&1");
    r.d->join();
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(r.s.server->quit_asked()) << text.str();
    EXPECT_EQ(r.s.server->counts().applied.load(), 2) << text.str();
    EXPECT_NE(text.str().find("reply: edor fail /edor/edor"), std::string::npos) << text.str();
}

}  // namespace
