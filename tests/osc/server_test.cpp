// The server driven offline: packets as liblo makes them, placed by a driver
// thread period by period on an exact sample clock; what it plays is compared
// bit for bit with a score of the same statements, and with its own record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "offline.h"

namespace {

using namespace osc_test;

constexpr int sr = 44100;
constexpr int vs = 64;
// Four vectors to a period. A statement meant for the middle of a vector therefore shows whether
// it was placed by sample, by vector or by period.
constexpr std::uint32_t period = 256;
const osc::peer client{0x7f000001, 9000};

// Sends each word as an OSC string, numbers included, so a "2" given here arrives as text and not
// as an int32. The message belongs to the caller until one of the send functions takes it.
lo_message words(std::initializer_list<const char*> ws) {
    lo_message m = lo_message_new();
    for (const char* w : ws) lo_message_add_string(m, w);
    return m;
}

// `m` with a number added after what it holds.
lo_message with_int(lo_message m, std::int32_t v) {
    lo_message_add_int32(m, v);
    return m;
}
lo_message with_float(lo_message m, float v) {
    lo_message_add_float(m, v);
    return m;
}

void send(osc::server& s, const std::vector<unsigned char>& bytes) { s.receive(bytes, client); }

// Takes the message, as bundle frees it. The sample is turned into OSC time with the same clock
// the driver uses, so it is compared with the engine's own count.
void send_at(osc::server& s, std::int64_t sample, const char* address, lo_message m) {
    send(s, bundle(timetag_of(sample, sr), {{address, m}}));
}

// Sends a bare message with no bundle around it, which the decoder marks as due immediately. It
// frees the message, so callers hand it over just as they do with send_at.
void send_now(osc::server& s, const char* address, lo_message m) {
    std::size_t n = 0;
    void* bytes = lo_message_serialise(m, address, nullptr, &n);
    s.receive(std::span(static_cast<const unsigned char*>(bytes), n), client);
    std::free(bytes);
    lo_message_free(m);
}

// A record of the test's own in the temporary folder.
std::filesystem::path record_path(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("edor-" + name + "-" + std::to_string(::getpid()) + ".score");
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Compares bit patterns, so 0.0 and -0.0 differ and a NaN equals the same NaN. The size test must
// come first, because std::equal with a single iterator into b would read past the end of a
// shorter b.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
               return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
           });
}

// `periods` periods of `frames` frames on the driver's thread, to their end.
void run_periods(served& s, std::int64_t periods, session::memory_sink& out, std::uint32_t frames = period) {
    driver d(s, sr, frames);
    d.start(periods, out);
    d.join();
}

// Returns an index into the interleaved floats, not a frame number: with two channels, frame f
// starts at 2 * f. It gives -1 when nothing but zeros follows.
std::int64_t first_sound(const std::vector<float>& v, std::int64_t from) {
    for (std::size_t k = static_cast<std::size_t>(from); k < v.size(); ++k)
        if (v[k] != 0.0f) return static_cast<std::int64_t>(k);
    return -1;
}

// A timetagged bang starts its fog at the timetag's sample, inside its
// vector; a float on inlet 0 (a delay) counts from there. Whatever the
// period: shorter than a vector, no multiple of it, or many vectors long.
TEST(Server, TimetaggedBundlesStartFogsOnTheirSample) {
    // Apart enough for each fog to have ended before the next.
    const std::vector<std::int64_t> bangs = {100, 15777, 30000, 45159, 60001, 75264};  // the last on a vector's start
    const std::int64_t delayed = 90001;  // and 2.5 ms later: 110.25 samples
    std::int64_t worst = 0;
    for (const std::uint32_t frames : {48u, 100u, 256u, 1024u}) {
        SCOPED_TRACE("period " + std::to_string(frames));
        memory_loader loader;
        std::vector<float> live;
        {
            served s = serve("new edor\nbuffer sample1 sine 441 200\n", sr, vs, loader, ".");
            ASSERT_TRUE(s.engine) << s.error;
            for (std::int64_t a : bangs) send_at(*s.server, a, "/edor/edor", words({"bang"}));
            send_at(*s.server, delayed, "/edor/edor", with_float(lo_message_new(), 2.5f));
            session::memory_sink out(1);
            run_periods(s, 102400 / frames, out, frames);
            live = out.samples();
            EXPECT_EQ(s.server->counts().applied.load(), 7);
        }
        for (std::int64_t a : bangs) {
            const std::int64_t heard = first_sound(live, a - vs);
            EXPECT_EQ(heard, a);
            worst = std::max(worst, std::abs(heard - a));
        }
        EXPECT_EQ(first_sound(live, delayed - vs), delayed + 110);
    }
    std::cout << "frames between a timetag and its fog's start: at most " << worst << "\n";
}

// Delays of any size on a timetag inside a vector: placed, and played as the
// object plays them (a fuzzer's finding: the sample count overflowed).
TEST(Server, HugeDelaysAreTheObjectsToSaturate) {
    memory_loader loader;
    served s = serve("new edor\n", sr, vs, loader, ".");
    ASSERT_TRUE(s.engine) << s.error;
    for (float ms : {1e24f, 3e38f, 4.8e7f, 4.87e7f}) {
        send_at(*s.server, 1000, "/edor/edor", with_float(lo_message_new(), ms));
    }
    session::memory_sink out(1);
    run_periods(s, 8, out);
    EXPECT_EQ(s.server->counts().applied.load(), 4);
}

TEST(Threads, OscSessionRecordRerendersBitForBit) {
    memory_loader loader;
    const std::filesystem::path record = record_path("record");
    std::vector<float> live;
    {
        served s = serve("new edor\nbuffer grain sine 660 200\n0 edor sig 0 0\n", sr, vs, loader, ".", record);
        ASSERT_TRUE(s.engine) << s.error;
        osc::server& srv = *s.server;
        send_at(srv, 333, "/edor/edor", words({"bang"}));
        send_at(srv, 1001, "/edor/edor", with_float(words({"transp"}), 1.5f));
        lo_message sig = lo_message_new();
        lo_message_add_int32(sig, 0);
        lo_message_add_float(sig, 30.0f);
        lo_message_add_float(sig, 7.3f);
        send_at(srv, 5003, "/edor/edor/sig", sig);
        send_at(srv, 9001, "/edor/edor", words({"set", "grain"}));
        send_at(srv, 12000, "/edor/buffer", with_int(words({"s3", "noise"}), 50));
        send_at(srv, 12000, "/edor/edor", words({"set", "s3"}));  // heard: the sound sent is in at its sample
        lo_message zero = lo_message_new();
        lo_message_add_int32(zero, 0);
        lo_message_add_int32(zero, 0);
        send_at(srv, 20011, "/edor/edor/sig", zero);
        send_now(srv, "/edor/edor/2", with_float(lo_message_new(), 0.5f));
        session::memory_sink out(1);
        run_periods(s, 100, out);
        live = out.samples();
        EXPECT_EQ(srv.counts().failed.load(), 0) << ::testing::PrintToString(replies(srv));
        // Each line is on disk once written, before the session ends.
        const auto lines = [&record] {
            const std::string text = slurp(record);
            return std::count(text.begin(), text.end(), '\n');
        };
        for (int k = 0; k < 500 && lines() < 5 + 8; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(lines(), 5 + 8) << slurp(record);
        s.session->finish();
    }
    const std::string text = slurp(record);
    std::filesystem::remove(record);
    EXPECT_NE(text.find("sig 0 30.0"), std::string::npos) << text;
    EXPECT_TRUE(same_bits(live, render(text, sr, vs, loader))) << text;
}

// Instances made and deleted by messages: the record writes them where they
// took effect, and plays back to the same samples.
TEST(Threads, OscInstancesMadeAndDeletedRerenderBitForBit) {
    memory_loader loader;
    const std::filesystem::path record = record_path("instances");
    std::vector<float> live;
    std::vector<std::string> answered;
    {
        served s = serve("new edor 2\n0 edor bang\n", sr, vs, loader, ".", record);
        ASSERT_TRUE(s.engine) << s.error;
        osc::server& srv = *s.server;
        send_at(srv, 1000, "/edor/new", with_int(words({"v"}), 2));
        send_at(srv, 1000, "/edor/v", words({"bang"}));
        send_at(srv, 3001, "/edor/v", with_float(words({"transp"}), 2.0f));
        send_at(srv, 3001, "/edor/v", words({"bang"}));
        send_at(srv, 5003, "/edor/delete", words({"edor"}));
        send_at(srv, 5500, "/edor/edor", words({"bang"}));  // deleted by then
        send_at(srv, 6000, "/edor/new", with_int(words({"edor"}), 1));
        send_at(srv, 7007, "/edor/edor", words({"bang"}));
        send_at(srv, 9000, "/edor/delete", words({"v"}));
        session::memory_sink out(2);
        run_periods(s, 60, out);
        live = out.samples();
        answered = replies(srv);
        EXPECT_EQ(srv.counts().failed.load(), 1) << ::testing::PrintToString(answered);
        EXPECT_EQ(s.engine->instances(), 1);
        s.session->finish();
    }
    EXPECT_NE(std::find(answered.begin(), answered.end(),
                        "/edor/fail /edor/edor unknown instance \"edor\" at this time"),
              answered.end())
        << ::testing::PrintToString(answered);
    const std::string text = slurp(record);
    std::filesystem::remove(record);
    for (const char* line : {" new v 2\n", " delete edor\n", " new edor 1\n", " delete v\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    EXPECT_EQ(text.find("5500"), std::string::npos) << text;
    const std::vector<float> replayed = render(text, sr, vs, loader);
    EXPECT_TRUE(same_bits(live, replayed)) << text;
    EXPECT_NE(first_sound(live, 2 * 7007), -1);
}

// The network thread checks `new` and `delete` while the audio thread plays
// and applies them (in real time the network thread makes the instance and
// frees the deleted one, the audio thread only links and unlinks); what was
// played is what the record renders.
TEST(Threads, OscInstancesComeAndGoWhileItPlays) {
    for (const bool real_time : {false, true}) {
        SCOPED_TRACE(real_time ? "real time" : "not real time");
        memory_loader loader;
        const std::filesystem::path record = record_path("come-and-go");
        std::vector<float> live;
        {
            served s = serve("new edor 2\n0 edor sig 0 7\n", sr, vs, loader, ".", record, real_time);
            ASSERT_TRUE(s.engine) << s.error;
            osc::server& srv = *s.server;
            session::memory_sink out(2);
            driver d(s, sr, period);
            d.start(2000, out);
            for (int k = 0; k < 40; ++k) {
                const std::string name = "v" + std::to_string(k % 3);
                send_now(srv, "/edor/new", with_int(words({name.c_str()}), 2));
                send_now(srv, ("/edor/" + name).c_str(), words({"bang"}));
                send_now(srv, "/edor/delete", words({name.c_str()}));
                osc::reply r;
                while (srv.next_reply(r)) {
                }
            }
            d.join();
            live = out.samples();
            EXPECT_EQ(srv.counts().failed.load(), 0) << ::testing::PrintToString(replies(srv));
            s.session->finish();
        }
        const std::string text = slurp(record);
        std::filesystem::remove(record);
        EXPECT_TRUE(same_bits(live, render(text, sr, vs, loader))) << text;
    }
}

// At most 64 instances live at once, counting those waiting to be made; a
// deleted one makes room again.
TEST(Server, NewPastTheLimitOfInstancesFails) {
    memory_loader loader;
    std::string setup;
    // One below the limit. Then a makes 64, b is refused, deleting i0 brings it to 63 and c fits
    // again.
    for (int k = 0; k < 63; ++k) setup += "new i" + std::to_string(k) + "\n";
    served s = serve(setup, sr, vs, loader, ".");
    ASSERT_TRUE(s.engine) << s.error;
    send_now(*s.server, "/edor/new", words({"a"}));
    send_now(*s.server, "/edor/new", words({"b"}));
    send_now(*s.server, "/edor/delete", words({"i0"}));
    send_now(*s.server, "/edor/new", words({"c"}));
    // Stands in for the audio thread: with no driver running, the test itself lets the server
    // place what it holds for the period at sample 0.
    s.server->before_period({0, epoch, sr, period}, {});
    EXPECT_EQ(replies(*s.server), std::vector<std::string>{"/edor/fail /edor/new too many instances: at most 64 live at once"});
    // 63 + 1 - 1 + 1: the planned count includes changes that are still waiting for their time.
    EXPECT_EQ(s.engine->instances_planned(), 64);
}

TEST(Server, BadMessagesGetTheScoresWording) {
    memory_loader loader;
    served s = serve("new edor\n", sr, vs, loader, ".");
    ASSERT_TRUE(s.engine) << s.error;
    // The setup is one instance, edor, with one output and no sig or buffer statement, and several
    // cases rest on that: the 10 outputs that do not fit, the signal inlet that is refused and the
    // built-in sound held by sample1.
    const struct {
        const char* address;
        std::vector<const char*> args;
        const char* reason;
    } cases[] = {
        {"/edor/edor/9", {"bang"}, "bad inlet \"9:\": inlets are 0 to 8"},
        {"/edor/nobody", {"bang"}, "unknown instance \"nobody\""},
        {"/edor/edor", {}, "missing message for \"edor\""},
        {"/edor/edor/sig", {"2", "1"}, "bad signal inlet \"2\": only inlets 0 (F0) and 1 (offset) take signals"},
        {"/edor/edor/sig", {"0", "1"}, "inlet 0 of edor takes no signal: the score has no \"sig\" statement for it"},
        {"/edor/buffer", {"s", "sine", "-1", "100"}, "bad frequency in Hz \"-1\": must be a finite number above 0"},
        {"/edor/buffer", {"12", "noise", "5"}, "bad buffer name \"12\": a name cannot be a number"},
        {"/edor/new", {"edor"}, "instance \"edor\" is already made"},
        {"/edor/new", {"v", "10"}, "an instance of 10 outputs does not fit the output's 1 channel"},
        {"/edor/delete", {"nobody"}, "unknown instance \"nobody\""},
        {"/edor/new", {"sig"}, "bad instance name \"sig\": reserved by the score format"},
        {"/edor/free", {"never"}, "no buffer statement loads \"never\""},
        {"/edor/free", {}, "missing buffer name"},
        {"/edor/buffer", {"sample1", "noise", "10"},
         "sample1 holds the built-in sound in this session (the setup loads none): load into another buffer and \"set\" it"},
        {"/nope", {}, "unknown address (addresses start with /edor/)"},
    };
    for (const auto& c : cases) {
        lo_message m = lo_message_new();
        for (const char* a : c.args) lo_message_add_string(m, a);
        send_now(*s.server, c.address, m);
    }
    // Four bytes, so the length is acceptable and the missing slash is what gets it refused. With
    // no address to quote, the reply names it (packet).
    send(*s.server, std::vector<unsigned char>{'j', 'u', 'n', 'k'});
    s.server->before_period({0, epoch, sr, period}, {});
    std::vector<std::string> got = replies(*s.server);
    for (const auto& c : cases) {
        const std::string want = std::string("/edor/fail ") + c.address + " " + c.reason;
        // Looks for each wording anywhere in the list, so the order of the replies does not matter
        // here.
        EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want << "\n" << ::testing::PrintToString(got);
    }
    EXPECT_NE(std::find(got.begin(), got.end(), "/edor/fail (packet) not an OSC packet"), got.end());
    // One failure for each case and one for the junk packet. The exact count also shows that no
    // message was refused twice.
    EXPECT_EQ(s.server->counts().failed.load(), static_cast<std::int64_t>(std::size(cases)) + 1);
}

TEST(Server, LateBundlesRunAtOnceAndAreReported) {
    memory_loader loader;
    served s = serve("new edor\n", sr, vs, loader, ".");
    ASSERT_TRUE(s.engine) << s.error;
    session::memory_sink out(1);
    run_periods(s, 10, out);
    send_at(*s.server, 100, "/edor/edor", words({"bang"}));
    run_periods(s, 1, out);
    send_now(*s.server, "/edor/status", lo_message_new());
    run_periods(s, 1, out);
    const std::vector<std::string> got = replies(*s.server);
    ASSERT_EQ(got.size(), 2u) << ::testing::PrintToString(got);
    EXPECT_EQ(got[0], "/edor/late " + session::shortest(static_cast<float>((10 * period - 100) * 1000.0 / sr)));
    // instances, fogs sounding, fogs started, xruns, load, rate, period, late, failed, bad, overflowed, dropped,
    // record lines lost, applied
    EXPECT_EQ(got[1], "/edor/status.reply 1 1 1 0 0 44100 256 1 0 0 0 0 0 1");
    EXPECT_NE(first_sound(out.samples(), 10 * period), -1);
}

TEST(Server, NotifySendsOutletsAndConsoleLines) {
    memory_loader loader;
    served s = serve("new edor\n", sr, vs, loader, ".");
    ASSERT_TRUE(s.engine) << s.error;
    send_now(*s.server, "/edor/notify", with_int(lo_message_new(), 1));
    send_now(*s.server, "/edor/edor", words({"usedfogs"}));
    send_now(*s.server, "/edor/edor", words({"nonsense"}));
    session::memory_sink out(1);
    run_periods(s, 1, out);
    const std::vector<std::string> got = replies(*s.server);
    ASSERT_GE(got.size(), 3u) << ::testing::PrintToString(got);
    EXPECT_EQ(got[0], "/edor/done /edor/notify");
    EXPECT_EQ(got[1], "/edor/out edor 0");
    EXPECT_TRUE(got[2].starts_with("/edor/console ")) << got[2];
    send_now(*s.server, "/edor/notify", with_int(lo_message_new(), 0));
    send_now(*s.server, "/edor/edor", words({"usedfogs"}));
    run_periods(s, 1, out);
    EXPECT_EQ(replies(*s.server), std::vector<std::string>{"/edor/done /edor/notify"});
}

// The record holds what took effect, in the order it did: a bundle for a
// later sample after a message applied at once, and nothing of a statement
// whose time the session never reached.
TEST(Threads, OscRecordKeepsTimeOrderAndOnlyWhatTookEffect) {
    memory_loader loader;
    const std::filesystem::path record = record_path("order");
    std::vector<float> live;
    {
        served s = serve("new edor\n", sr, vs, loader, ".", record);
        ASSERT_TRUE(s.engine) << s.error;
        send_at(*s.server, 312 * vs, "/edor/edor", words({"bang"}));  // a vector's start: written as a bang
        send_at(*s.server, 10 * period + 1000000, "/edor/edor", words({"bang"}));  // never reached
        send_now(*s.server, "/edor/edor", with_float(words({"transp"}), 1.5f));
        session::memory_sink out(1);
        run_periods(s, 100, out);
        live = out.samples();
        s.session->finish();
    }
    const std::string text = slurp(record);
    std::filesystem::remove(record);
    const std::size_t transp = text.find(" edor transp 1.5\n");
    const std::size_t bang = text.find(" edor bang\n");
    ASSERT_NE(transp, std::string::npos) << text;
    ASSERT_NE(bang, std::string::npos) << text;
    EXPECT_LT(transp, bang) << text;
    EXPECT_EQ(text.find(" edor bang\n", bang + 1), std::string::npos) << "the bang never reached is not there\n" << text;
    EXPECT_TRUE(text.ends_with(osc::time_text(100 * period, sr) + " end\n")) << text;
    EXPECT_TRUE(same_bits(live, render(text, sr, vs, loader))) << text;
}

// Another producer's statements (MIDI's, in edor serve) join the record
// where they take effect among the messages', whatever the order they were
// placed in; their lines are worded on the record's thread from what the
// producer left.
class other_producer final : public osc::other_statements, public osc::line_maker {
public:
    void took_effect(std::uint64_t ticket, std::int32_t sample, osc::record_writer* record) noexcept override {
        osc::record_entry e;
        e.sample = sample;
        e.made_by = this;
        e.what = static_cast<std::uint32_t>(ticket & ~ticket_bit);
        e.numbers[0] = 2.0;
        if (record) record->push(e);
    }
    std::string line(const osc::record_entry& e) const override {
        return osc::time_text(e.sample, sr) + " edor " + std::to_string(e.what) + ": " + session::shortest(e.numbers[0]);
    }
};

TEST(Threads, OscRecordHoldsAnotherProducersStatementsInTimeOrder) {
    memory_loader loader;
    const std::filesystem::path record = record_path("other");
    std::vector<float> live;
    other_producer other;
    {
        served s = serve("new edor\n0 edor sig 0 30\n", sr, vs, loader, ".", record);
        ASSERT_TRUE(s.engine) << s.error;
        s.server->also_placing(&other);
        // Placed first, for the middle of the three; inlet 3 (the ticket) takes its number.
        session::parsed_score p = session::parse_score("0 edor 3: 2\n", "other");
        ASSERT_TRUE(p.errors.empty());
        session::prepared_sound no_sound;
        session::engine::made_instance none;
        ASSERT_EQ(s.engine->place_exchanging(5000, p.value.events[0], no_sound, none, osc::other_statements::ticket_bit | 3)
                      .refused,
                  session::engine::refusal::none);
        send_at(*s.server, 4000, "/edor/edor", with_float(words({"transp"}), 1.5f));
        send_at(*s.server, 6000, "/edor/edor", words({"bang"}));
        session::memory_sink out(1);
        run_periods(s, 40, out);
        live = out.samples();
        s.session->finish();
    }
    const std::string text = slurp(record);
    std::filesystem::remove(record);
    const std::size_t transp = text.find(" edor transp 1.5\n"), other_line = text.find(" edor 3: 2\n"),
                      bang = text.find(" edor bang\n");
    ASSERT_NE(other_line, std::string::npos) << text;
    EXPECT_LT(transp, other_line) << text;
    EXPECT_LT(other_line, bang) << text;
    EXPECT_NE(text.find(osc::time_text(5000, sr) + " edor 3: 2\n"), std::string::npos) << text;
    EXPECT_TRUE(same_bits(live, render(text, sr, vs, loader))) << text;
}

// As a synthesis server's clients expect: buffers, instances and listeners
// are acknowledged with /edor/done once in effect, and /edor/sync answers
// once everything sent before it has taken effect, a timed bundle included.
TEST(Server, DoneAndSyncAnswerWhenStatementsTookEffect) {
    memory_loader loader;
    served s = serve("new edor\n", sr, vs, loader, ".");
    ASSERT_TRUE(s.engine) << s.error;
    send_now(*s.server, "/edor/sync", with_int(lo_message_new(), 1));  // nothing waits: answered at once
    send_at(*s.server, 4 * period + 5, "/edor/buffer", with_int(words({"b", "noise"}), 10));
    send_at(*s.server, 4 * period + 5, "/edor/new", words({"v"}));
    send_now(*s.server, "/edor/sync", with_int(lo_message_new(), 2));
    send_now(*s.server, "/edor/notify", with_int(lo_message_new(), 1));
    session::memory_sink out(1);
    run_periods(s, 4, out);  // up to the bundle's period
    EXPECT_EQ(replies(*s.server), (std::vector<std::string>{"/edor/synced 1", "/edor/done /edor/notify"}));
    run_periods(s, 1, out);
    EXPECT_EQ(replies(*s.server), (std::vector<std::string>{"/edor/done /edor/buffer b", "/edor/done /edor/new v",
                                                            "/edor/synced 2"}));
    send_now(*s.server, "/edor/free", words({"b"}));
    send_now(*s.server, "/edor/delete", words({"v"}));
    send_now(*s.server, "/edor/sync", words({"x"}));
    send_now(*s.server, "/edor/status", lo_message_new());
    send_now(*s.server, "/edor/quit", lo_message_new());
    run_periods(s, 1, out);
    const std::vector<std::string> got = replies(*s.server);
    ASSERT_EQ(got.size(), 5u) << ::testing::PrintToString(got);
    EXPECT_EQ(got[0], "/edor/fail /edor/sync takes an integer id");
    EXPECT_TRUE(got[1].starts_with("/edor/status.reply ") && got[1].ends_with(" 2")) << got[1] << ": 2 applied";
    EXPECT_EQ(got[2], "/edor/done /edor/quit");
    EXPECT_EQ(got[3], "/edor/done /edor/free b");
    EXPECT_EQ(got[4], "/edor/done /edor/delete v");
}

// What fails and what the object prints reach the server's own log, as a
// render prints them, whoever listens.
TEST(Server, FailReasonsAndConsoleLinesReachTheLog) {
    memory_loader loader;
    served s = serve("new edor\n", sr, vs, loader, ".");
    ASSERT_TRUE(s.engine) << s.error;
    std::vector<std::string> logged;
    s.server->log_to([&logged](std::string_view line) { logged.emplace_back(line); });
    send_now(*s.server, "/edor/nobody", words({"bang"}));
    send_now(*s.server, "/edor/edor", words({"nonsense"}));
    send_now(*s.server, "/edor/new", with_int(words({"w"}), 3));
    send_now(*s.server, "/edor/new", with_int(words({"x"}), 10));
    session::memory_sink out(1);
    run_periods(s, 1, out);
    replies(*s.server);
    const auto has = [&logged](std::string_view part) {
        return std::any_of(logged.begin(), logged.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("/edor/nobody: unknown instance \"nobody\"")) << ::testing::PrintToString(logged);
    EXPECT_TRUE(has("nonsense")) << "the object's line about it\n" << ::testing::PrintToString(logged);
    EXPECT_TRUE(has("illegal channel count (3)")) << ::testing::PrintToString(logged);
    EXPECT_TRUE(has("/edor/new: an instance of 10 outputs does not fit")) << ::testing::PrintToString(logged);
}

// Messages sent while the driver runs are each applied or answered.
TEST(Threads, OscFloodLosesNothing) {
    memory_loader loader;
    served s = serve("new edor\n", sr, vs, loader, ".");
    ASSERT_TRUE(s.engine) << s.error;
    session::memory_sink out(1);
    driver d(s, sr, period);
    d.start(400, out);
    constexpr int count = 20000;
    for (int k = 0; k < count; ++k) {
        lo_message m = lo_message_new();
        lo_message_add_string(m, k % 2 ? "transp" : "amp");
        lo_message_add_float(m, 1.0f + static_cast<float>(k % 7) / 8.0f);
        send_now(*s.server, "/edor/edor", m);
    }
    d.join();
    s.server->before_period({s.engine->samples(), epoch, sr, period}, {});
    std::vector<float> vector(vs);
    s.engine->process(vector, vs);  // what was placed last takes effect
    const osc::server_counts& c = s.server->counts();
    EXPECT_EQ(c.received.load(), count);
    EXPECT_EQ(c.applied.load() + c.failed.load(), count);
    EXPECT_EQ(c.overflowed.load(), 0);
}

TEST(Server, FullQueuesAnswerEveryRefusedMessage) {
    memory_loader loader;
    const session::parsed_score p = session::parse_score("new edor\n", "setup.score");
    session::engine_settings settings;
    settings.until_end = true;
    osc::server srv(".", {8, 4, 16}, nullptr);
    session::engine_start e = session::start_engine(p.value, settings, loader, srv.callbacks());
    ASSERT_TRUE(e.value);
    srv.attach(*e.value, p.value);
    for (int k = 0; k < 20; ++k) send_at(srv, 100000 + k, "/edor/edor", words({"bang"}));
    srv.before_period({0, epoch, sr, period}, {});
    const std::vector<std::string> got = replies(srv);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& r) { return r.find("queue full") != std::string::npos; }), 12);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& r) { return r.find("too many statements waiting") != std::string::npos; }), 4);
    EXPECT_EQ(srv.counts().placed.load(), 4);
    EXPECT_EQ(srv.counts().applied.load(), 0) << "placed for later, none in effect yet";
}

// The refusals the audio thread makes, in the words the network thread
// gives them.
TEST(Server, RefusalsOnTheAudioThreadSayWhy) {
    memory_loader loader;
    const session::parsed_score p = session::parse_score("new edor\n", "setup.score");
    session::engine_settings settings;
    settings.until_end = true;
    settings.real_time = true;
    settings.waiting = 2;  // below the server's own limit: the engine refuses the third
    osc::server srv(".", {64, 8, 1}, nullptr);
    session::engine_start e = session::start_engine(p.value, settings, loader, srv.callbacks());
    ASSERT_TRUE(e.value);
    srv.attach(*e.value, p.value);
    for (int k = 0; k < 3; ++k) send_at(srv, 100000 + k, "/edor/edor", words({"bang"}));
    for (std::uint16_t port : {9001, 9002}) {
        lo_message m = lo_message_new();
        lo_message_add_int32(m, 1);
        std::size_t n = 0;
        void* bytes = lo_message_serialise(m, "/edor/notify", nullptr, &n);
        srv.receive(std::span(static_cast<const unsigned char*>(bytes), n), osc::peer{0x7f000001, port});
        std::free(bytes);
        lo_message_free(m);
    }
    srv.before_period({0, epoch, sr, period}, {});
    EXPECT_EQ(replies(srv), (std::vector<std::string>{
                                "/edor/fail /edor/edor too many statements waiting for their time: at most 2",
                                "/edor/done /edor/notify",
                                "/edor/fail /edor/notify too many listeners: at most 1"}));
    EXPECT_EQ(srv.counts().failed.load(), 2);
}

// A full disk (/dev/full refuses every write): a record that cannot take its
// head is refused at the start; lines lost later are counted, and the status
// reply says how many.
TEST(Server, ARecordOnAFullDiskCountsTheLinesItLoses) {
    std::FILE* full = std::fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "no /dev/full";
    const session::result<std::unique_ptr<osc::record_writer>> refused =
        osc::record_writer::open("/dev/full", {"new edor"}, sr, 16);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "/dev/full: cannot write the session record: " + std::string(std::strerror(ENOSPC)));

    memory_loader loader;
    const session::parsed_score p = session::parse_score("new edor\n", "setup.score");
    session::engine_settings settings;
    settings.until_end = true;
    osc::record_writer record(full, sr, 16);
    osc::server srv(".", {}, &record);
    session::engine_start e = session::start_engine(p.value, settings, loader, srv.callbacks());
    ASSERT_TRUE(e.value);
    srv.attach(*e.value, p.value);
    send_now(srv, "/edor/edor", words({"bang"}));
    send_now(srv, "/edor/edor", words({"transp", "2"}));
    srv.before_period({0, epoch, sr, period}, {});
    std::vector<float> vector(vs);
    e.value->process(vector, vs);  // where they take effect, and go to the record
    for (int k = 0; k < 1000 && record.lost() < 2; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(record.lost(), 2);
    EXPECT_EQ(record.error(), std::strerror(ENOSPC));
    replies(srv);
    send_now(srv, "/edor/status", lo_message_new());
    srv.before_period({0, epoch, sr, period}, {});
    const std::vector<std::string> got = replies(srv);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].starts_with("/edor/status.reply ")) << got[0];
    EXPECT_TRUE(got[0].ends_with(" 2 2")) << got[0] << ": lines lost, statements applied";
    EXPECT_EQ(record.lines(), 0);
}

// Sounds sent while the audio thread plays: each read on the sending
// thread, its buffer~ made there, and put in at its sample over there.
TEST(Threads, SoundsSentWhileItPlaysAreHeardWhole) {
    memory_loader loader;
    served s = serve("new edor\n0 edor env 20 1 1 1 1\n", sr, vs, loader, ".");
    ASSERT_TRUE(s.engine) << s.error;
    session::memory_sink out(1);
    driver d(s, sr, period);
    // Paced to the system clock and started at the present OSC time, so the sends below fall
    // between periods of a session running as fast as a sound card would. The 3 seconds are an
    // upper bound of 516 periods; the quit message normally ends it sooner.
    d.start_paced(3.0, osc_now(), out);
    constexpr int sounds = 12;
    for (int k = 0; k < sounds; ++k) {
        const std::string name = "n" + std::to_string(k);
        lo_message m = words({name.c_str(), k % 2 ? "noise" : "sine"});
        // A sine takes a frequency before its length and noise takes a length alone, so the even
        // rounds need one more number.
        if (k % 2 == 0) lo_message_add_int32(m, 300 + 10 * k);
        lo_message_add_int32(m, 40);
        send_now(*s.server, "/edor/buffer", m);
        send_now(*s.server, "/edor/edor", words({"set", name.c_str()}));
        send_now(*s.server, "/edor/edor", words({"bang"}));
        // Loads another sound under the same name right after the bang, so the buffer is replaced
        // while the fog that reads it may still be sounding.
        send_now(*s.server, "/edor/buffer", [&] {
            lo_message again = words({name.c_str(), "sine"});
            lo_message_add_int32(again, 200);
            lo_message_add_int32(again, 10);
            return again;
        }());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The driver looks for this before each period, so join returns without waiting out the 3
    // seconds.
    send_now(*s.server, "/edor/quit", lo_message_new());
    d.join();
    // Four messages a round over 12 rounds make 48; the quit message is not among them.
    EXPECT_EQ(s.server->counts().applied.load(), 4 * sounds) << ::testing::PrintToString(replies(*s.server));
    EXPECT_EQ(s.server->counts().failed.load(), 0);
    EXPECT_TRUE(s.engine->error().empty()) << s.engine->error();
    EXPECT_GE(first_sound(out.samples(), 0), 0) << "the fogs sound";
}

}  // namespace
