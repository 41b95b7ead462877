// edor serve on a dummy JACK server of the test's own, spoken to over
// 127.0.0.1 with oscsend and liblo: what was sent sounds in the recording,
// /edor/status answers with the server's rate and period, /edor/quit ends
// the session, and its record renders back to the recording bit for bit at
// edor's vector size, whatever the period.
#include <gtest/gtest.h>

#include <lo/lo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/helpers.h"
#include "live/fixture.h"
#include "osc/pd_client.h"
#include "live/jack_server.h"
#include "live/running.h"

namespace {

using namespace std::chrono_literals;
using cli_test::temp_dir;

// No fog until one is asked for over the network.
constexpr std::string_view setup_text = "0 edor env 120 1 5 2 2\n0 edor transp 1.5\n";

using live_test::first_difference;

// A missing file reads as empty text, which then fails the check made on it.
std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Serve : public live_test::jack_test {
protected:
    void SetUp() override {
        jack_test::SetUp();
        if (IsSkipped()) return;
        ASSERT_STRNE(OSCSEND, "") << "oscsend (liblo-tools) is needed";
    }
    // The port of a serve that has started, from its start line.
    static std::string port_of(live_test::running_edor& edor) {
        if (!edor.wait_for_err("edor: serving OSC on ", 30s)) return {};
        std::smatch m;
        const std::string err = edor.err();
        if (!std::regex_search(err, m, std::regex("serving OSC on 127\\.0\\.0\\.1:([0-9]+) "))) return {};
        return m[1];
    }
    int oscsend(const std::string& port, const std::vector<std::string>& message) {
        std::vector<std::string> args{OSCSEND, "127.0.0.1", port};
        args.insert(args.end(), message.begin(), message.end());
        return live_test::run_program(args, dir / "oscsend.log");
    }
    // serve from the setup score on a port of its own, writing the take and
    // the session's record; `more` options after those.
    std::vector<std::string> recording_serve(const std::vector<std::string>& more = {}) {
        const std::filesystem::path setup = dir.write("setup.score", setup_text);
        std::vector<std::string> args{"serve", "--port", "0", "--score", setup.string(), "--record-score",
                                      record.string(), "-o", take.string(), "--no-connect"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // Sends /edor/quit and waits for serve to end well.
    void quit(const std::string& port, live_test::running_edor& edor, cli_test::run_result& served) {
        ASSERT_EQ(oscsend(port, {"/edor/quit"}), 0);
        served = edor.wait(30s);
        ASSERT_EQ(served.status, 0) << served.err;
    }
    // The session's record rendered at `rate` and `vs` to `rendered`, read back into `want`.
    void render_record(int rate, int vs, cli_test::sound_data& want) {
        const cli_test::run_result r = cli_test::run_edor({"render", record.string(), "-o", rendered.string(), "--quiet",
                                                           "--sr", std::to_string(rate), "--vs", std::to_string(vs)},
                                                          dir);
        ASSERT_EQ(r.status, 0) << r.err;
        want = cli_test::read_sound(rendered);
    }

    const std::filesystem::path take = dir / "take.wav";
    const std::filesystem::path record = dir / "session.score";
    const std::filesystem::path rendered = dir / "rendered.wav";
};

class ServeRecords : public Serve, public ::testing::WithParamInterface<live_test::server_case> {};

TEST_P(ServeRecords, ASessionThatRendersBackToItsRecording) {
    const live_test::server_case& c = GetParam();
    start_server(c.rate, c.period);
    std::vector<std::string> args = recording_serve();
    if (c.freewheel) args.push_back("--freewheel");
    if (c.vs != 64) args.insert(args.end(), {"--vs", std::to_string(c.vs)});
    live_test::running_edor edor(args, dir);
    const std::string port = port_of(edor);
    ASSERT_FALSE(port.empty()) << edor.err();

    ASSERT_EQ(oscsend(port, {"/edor/edor", "s", "bang"}), 0);
    // A bundle a little ahead: its bang is placed inside a vector.
    lo_address to = lo_address_new("127.0.0.1", port.c_str());
    lo_server client = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    ASSERT_NE(client, nullptr);
    lo_timetag when;
    lo_timetag_now(&when);
    when.sec += 1;
    lo_bundle b = lo_bundle_new(when);
    lo_message bang = lo_message_new();
    lo_message_add_string(bang, "bang");
    lo_bundle_add_message(b, "/edor/edor", bang);
    EXPECT_GT(lo_send_bundle_from(to, client, b), 0);
    lo_bundle_free_recursive(b);

    lo_message status = lo_message_new();
    EXPECT_GT(lo_send_message_from(to, client, "/edor/status", status), 0);
    lo_message_free(status);
    std::vector<std::int32_t> reply;
    std::string reply_path;
    struct got_t { std::string* path; std::vector<std::int32_t>* ints; } got{&reply_path, &reply};
    lo_server_add_method(client, nullptr, nullptr, [](const char* path, const char* types, lo_arg** argv, int argc,
                                                      lo_message, void* user) -> int {
        auto* g = static_cast<got_t*>(user);
        *g->path = path;
        for (int k = 0; k < argc; ++k) {
            std::int32_t v = -1;
            if (types[k] == 'i') std::memcpy(&v, argv[k], sizeof v);
            g->ints->push_back(v);
        }
        return 0;
    }, &got);
    for (int k = 0; k < 250 && reply_path.empty(); ++k) lo_server_recv_noblock(client, 20);
    EXPECT_EQ(reply_path, "/edor/status.reply");
    ASSERT_GE(reply.size(), 7u);
    EXPECT_EQ(reply[0], 1) << "instances";
    EXPECT_EQ(reply[5], c.rate);
    EXPECT_EQ(reply[6], c.period);
    lo_server_free(client);
    lo_address_free(to);

    std::this_thread::sleep_for(2s);  // past the bundle's time
    cli_test::run_result served;
    ASSERT_NO_FATAL_FAILURE(quit(port, edor, served));

    const std::string session = read_text(record);
    EXPECT_EQ(std::count(session.begin(), session.end(), '\n'), 8) << session;  // head, outputs, new, setup, two bangs, end
    cli_test::sound_data want;
    ASSERT_NO_FATAL_FAILURE(render_record(c.rate, c.vs, want));
    const cli_test::sound_data got_take = cli_test::read_sound(take);
    EXPECT_EQ(got_take.sample_rate, c.rate);
    ASSERT_EQ(got_take.channels, want.channels);
    ASSERT_EQ(got_take.frames(), want.frames());
    EXPECT_EQ(first_difference(got_take, want), -1) << session;
    EXPECT_TRUE(cli_test::file_bytes(take) == cli_test::file_bytes(rendered)) << "the take is the render's file";
    if (const std::optional<std::string> sox = cli_test::sox_warnings("sox " + take.string())) {
        EXPECT_EQ(*sox, "");
    }
    EXPECT_GT(cli_test::peak(got_take.samples), 0.01f) << "the bang sounds";
}

INSTANTIATE_TEST_SUITE_P(Servers, ServeRecords,
                         ::testing::Values(live_test::server_case{"r48000_p64_real_time", 48000, 64, false},
                                           live_test::server_case{"r44100_p128_freewheel", 44100, 128, true},
                                           live_test::server_case{"r48000_p1024_real_time", 48000, 1024, false},
                                           live_test::server_case{"r48000_p48_real_time", 48000, 48, false},
                                           live_test::server_case{"r48000_p256_vs32_real_time", 48000, 256, false, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

// The output's width is fixed at the start (--outputs); instances are made
// and deleted while JACK plays, and the record renders back to the take.
TEST_F(Serve, InstancesComeAndGoWithinTheOutputsFixedAtTheStart) {
    start_server(48000, 64);
    live_test::running_edor edor(recording_serve({"--outputs", "2"}), dir);
    const std::string port = port_of(edor);
    ASSERT_FALSE(port.empty()) << edor.err();

    lo_address to = lo_address_new("127.0.0.1", port.c_str());
    lo_server client = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    ASSERT_NE(client, nullptr);
    std::vector<std::string> said;
    lo_server_add_method(client, nullptr, nullptr, [](const char* path, const char* types, lo_arg** argv, int argc,
                                                      lo_message, void* user) -> int {
        auto* got = static_cast<std::vector<std::string>*>(user);
        std::string line = path;
        // A string argument may sit at any 4-byte boundary: read it as bytes.
        for (int k = 0; k < argc; ++k)
            if (types[k] == 's') line += " " + std::string(reinterpret_cast<const char*>(argv[k]));
        got->push_back(line);
        return 0;
    }, &said);
    const auto send = [&](const char* address, std::vector<const char*> words, int number = -1) {
        lo_message m = lo_message_new();
        for (const char* w : words) lo_message_add_string(m, w);
        if (number >= 0) lo_message_add_int32(m, number);
        EXPECT_GT(lo_send_message_from(to, client, address, m), 0);
        lo_message_free(m);
    };
    send("/edor/new", {"v"}, 2);
    send("/edor/new", {"w"}, 3);  // the object says the count is wrong, to the sender
    send("/edor/new", {"x"}, 4);  // wider than the output
    std::this_thread::sleep_for(100ms);
    send("/edor/v", {"bang"});
    send("/edor/w", {"bang"});
    std::this_thread::sleep_for(300ms);
    send("/edor/delete", {"edor"});
    send("/edor/delete", {"w"});
    std::this_thread::sleep_for(100ms);
    send("/edor/edor", {"bang"});  // deleted by now
    for (int k = 0; k < 100 && said.size() < 7; ++k) lo_server_recv_noblock(client, 20);
    lo_server_free(client);
    lo_address_free(to);
    std::vector<std::string> done;
    std::erase_if(said, [&done](const std::string& r) {
        if (r.starts_with("/edor/done ")) done.push_back(r);
        return r.starts_with("/edor/done ");
    });
    EXPECT_EQ(done, (std::vector<std::string>{"/edor/done /edor/new v", "/edor/done /edor/new w",
                                              "/edor/done /edor/delete edor", "/edor/done /edor/delete w"}));
    EXPECT_EQ(said, (std::vector<std::string>{
                        "/edor/console dir.edor~: illegal channel count (3), set to 1",
                        "/edor/fail /edor/new an instance of 4 outputs does not fit the output's 2 channels",
                        "/edor/fail /edor/edor unknown instance \"edor\" at this time"}));

    std::this_thread::sleep_for(300ms);
    cli_test::run_result served;
    ASSERT_NO_FATAL_FAILURE(quit(port, edor, served));
    // On serve's own terminal too, as a render prints them.
    for (const char* line : {"dir.edor~: illegal channel count (3), set to 1\n",
                             "/edor/new: an instance of 4 outputs does not fit the output's 2 channels\n",
                             "/edor/edor: unknown instance \"edor\" at this time\n"})
        EXPECT_NE(served.err.find(line), std::string::npos) << line << " in\n" << served.err;

    const std::string session = read_text(record);
    for (const char* line : {" new v 2\n", " new w 3\n", " delete edor\n", " delete w\n"})
        EXPECT_NE(session.find(line), std::string::npos) << line << " in\n" << session;
    cli_test::sound_data want;
    ASSERT_NO_FATAL_FAILURE(render_record(48000, 64, want));
    const cli_test::sound_data got_take = cli_test::read_sound(take);
    EXPECT_EQ(got_take.channels, 2);
    ASSERT_EQ(want.channels, 2) << session;
    ASSERT_EQ(got_take.frames(), want.frames());
    EXPECT_EQ(first_difference(got_take, want), -1) << session;
    EXPECT_GT(cli_test::peak(got_take.samples), 0.01f) << "the bangs sound";
}

// A bundle of one bang, timetagged `seconds` from now.
void bang_ahead(const std::string& port, double seconds) {
    lo_timetag now;
    lo_timetag_now(&now);
    const std::uint64_t at = ((std::uint64_t{now.sec} << 32) | now.frac) + static_cast<std::uint64_t>(seconds * 0x1p32);
    lo_bundle b = lo_bundle_new({static_cast<std::uint32_t>(at >> 32), static_cast<std::uint32_t>(at)});
    lo_message bang = lo_message_new();
    lo_message_add_string(bang, "bang");
    lo_bundle_add_message(b, "/edor/edor", bang);
    lo_address to = lo_address_new("127.0.0.1", port.c_str());
    EXPECT_GT(lo_send_bundle(to, b), 0);
    lo_address_free(to);
    lo_bundle_free_recursive(b);
}

// The period grows past a vector and shrinks below one while bundles wait
// for their samples: they land there all the same, in edor's own vectors.
TEST_F(Serve, ANewPeriodChangesNothingInTheRecord) {
    start_server(48000, 64);
    live_test::running_edor edor(recording_serve(), dir);
    const std::string port = port_of(edor);
    ASSERT_FALSE(port.empty()) << edor.err();
    for (const double ahead : {0.5137, 1.2911, 2.0703}) bang_ahead(port, ahead);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(server_->tool({"jack_bufsize", "1024"}), 0) << server_->log();
    ASSERT_TRUE(edor.wait_for_err("period is now 1024 frames", 10s)) << edor.err();
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(server_->tool({"jack_bufsize", "48"}), 0) << server_->log();
    ASSERT_TRUE(edor.wait_for_err("period is now 48 frames", 10s)) << edor.err();
    std::this_thread::sleep_for(1500ms);  // past the last bundle's time
    cli_test::run_result served;
    ASSERT_NO_FATAL_FAILURE(quit(port, edor, served));

    const std::string session = read_text(record);
    // A bang inside a vector is written as the delay from the vector's start
    // (one that falls on a vector's first sample, as a bang).
    const std::regex delayed_bang("[0-9.]+ edor ([0-9.]+|bang)");
    std::istringstream lines(session);
    int bangs = 0;
    for (std::string line; std::getline(lines, line);) bangs += std::regex_match(line, delayed_bang) ? 1 : 0;
    EXPECT_EQ(bangs, 3) << session;
    cli_test::sound_data want;
    ASSERT_NO_FATAL_FAILURE(render_record(48000, 64, want));
    const cli_test::sound_data got_take = cli_test::read_sound(take);
    ASSERT_EQ(got_take.frames(), want.frames());
    EXPECT_EQ(first_difference(got_take, want), -1) << session;
    EXPECT_GT(cli_test::peak(got_take.samples), 0.01f) << "the bangs sound";
}

class ServeStops : public Serve, public ::testing::WithParamInterface<live_test::stop_case> {};

TEST_P(ServeStops, WithTheRecordingCompleteSoFar) {
    const live_test::stop_case& c = GetParam();
    start_server(48000, 64);
    live_test::running_edor edor({"serve", "--port", "0", "-o", take.string(), "--no-connect"}, dir);
    const std::string port = port_of(edor);
    ASSERT_FALSE(port.empty()) << edor.err();
    ASSERT_EQ(oscsend(port, {"/edor/edor", "s", "bang"}), 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_NO_FATAL_FAILURE(stop(c, edor));
    EXPECT_GT(cli_test::read_sound(take).frames(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ServeStops,
    ::testing::ValuesIn(live_test::stop_ways),
    [](const auto& info) { return std::string(info.param.name); });

// Pd as a client of a real serve: [oscformat] makes a bang (no timetag) and a
// status request, [netsend -u -b] sends them, and the reply comes back to
// netsend's socket and out through [oscparse]; the take holds the fog.
TEST_F(Serve, PureDataPlaysAFogAndReadsTheStatus) {
    if (std::string_view(PD_EXECUTABLE).empty()) GTEST_SKIP() << "pd (puredata-core) is not installed";
    start_server(48000, 64);
    live_test::running_edor edor(recording_serve(), dir);
    const std::string port = port_of(edor);
    ASSERT_FALSE(port.empty()) << edor.err();
    const std::string patch = osc_test::pd_client_patch(
        port, {{300, "edor edor", "list bang"}, {500, "edor status", "list"}, {1500, "edor quit", "list"}}, 2000);
    std::ofstream(dir / "client.pd") << patch;
    const int pd = live_test::run_program({PD_EXECUTABLE, "-nogui", "-nosound", "-nomidi", "-stderr", "-open",
                                           (dir / "client.pd").string()},
                                          dir / "pd.log");
    const std::string said = read_text(dir / "pd.log");
    EXPECT_EQ(pd, 0) << said;
    const cli_test::run_result served = edor.wait(30s);
    ASSERT_EQ(served.status, 0) << served.err << said;

    // Instances, fogs sounding, fogs started, xruns, load, then rate and period.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m, std::regex("reply: edor status\\.reply 1 [0-9]+ ([0-9]+) [0-9]+ [-0-9.e+]+ 48000 64 ")))
        << said;
    EXPECT_EQ(m[1], "1") << "the bang started one fog";
    const cli_test::sound_data got = cli_test::read_sound(take);
    EXPECT_GT(cli_test::peak(got.samples), 0.01f) << "the fog sounds";
    EXPECT_NE(read_text(record).find(" edor bang"), std::string::npos) << read_text(record);
}

}  // namespace
