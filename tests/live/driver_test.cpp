// The JACK driver with a trivial generator: its ports, where they connect,
// what reaches another client through them, and what it hears from the
// server (a new period, freewheeling, the server's death, no server at all).
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "live/driver.h"
#include "live/jack_server.h"

namespace {

using namespace std::chrono_literals;

// Channel k (from 1) of frame n of the stream holds k * (n + 1).
class counting_generator final : public live::audio_callback {
public:
    // The frame count rises before it is written, so the stream starts at 1 and never holds a
    // zero, which the listener takes for an unconnected port. Frame 0 gives 1 and 2 on two
    // channels, frame 63 gives 64 and 128.
    void process(std::span<float* const> outputs, std::uint32_t frames) noexcept override {
        for (std::uint32_t i = 0; i < frames; ++i) {
            ++frame_;
            for (std::size_t k = 0; k < outputs.size(); ++k)
                outputs[k][i] = static_cast<float>(frame_ * static_cast<std::int64_t>(k + 1));
        }
        last_frames_.store(frames);
        cycles_.fetch_add(1);
    }
    void period_changed(std::uint32_t frames) override { new_period_.store(frames); }
    void rate_changed(std::uint32_t rate) override { rate_.store(rate); }
    void server_gone() noexcept override { gone_.store(true); }

    // Not atomic, because process() alone touches it; the tests read the atomics below instead.
    std::int64_t frame_ = 0;
    std::atomic<std::uint32_t> last_frames_{0};
    std::atomic<std::uint32_t> new_period_{0};
    std::atomic<std::uint32_t> rate_{0};
    std::atomic<long> cycles_{0};
    std::atomic<bool> gone_{false};
};

// Waits up to `limit` for `done`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 5000ms) {
    // The condition is tested before the clock, so one that comes true during the last sleep still
    // counts.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A client with two inputs that keeps the first `capacity` frames it hears,
// and notes whether the server freewheels.
class listener {
public:
    // Both channels get their full size here, so the process callback never has to allocate.
    explicit listener(std::size_t capacity) : heard_(2, std::vector<float>(capacity)) {
        // Without a running server this fails instead of launching one, and ok() turns false.
        client_ = jack_client_open("listener", JackNoStartServer, nullptr);
        if (!client_) return;
        for (int k = 0; k < 2; ++k)
            in_[k] = jack_port_register(client_, ("in_" + std::to_string(k + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput, 0);
        // JACK wants callbacks set before activation, and cycles may arrive as soon as
        // jack_activate is called.
        jack_set_process_callback(client_, on_process, this);
        jack_set_freewheel_callback(client_, on_freewheel, this);
        jack_activate(client_);
    }
    ~listener() {
        // Closing ends the callbacks before the members they write to are destroyed.
        if (client_) jack_client_close(client_);
    }
    bool ok() const { return client_ != nullptr; }
    std::size_t frames() const { return count_.load(); }
    const std::vector<float>& channel(int k) const { return heard_[static_cast<std::size_t>(k)]; }
    bool freewheeled() const { return freewheeled_.load(); }

private:
    static int on_process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<listener*>(arg);
        const std::size_t at = self->count_.load();
        // The room left, so 0 once the buffers are full. With a capacity of 1, a single frame of
        // the first period is kept.
        const std::size_t n = std::min<std::size_t>(frames, self->heard_[0].size() - at);
        // Copies land beyond the published count, so a cycle that is not counted is simply
        // overwritten by the next. The count is stored after both copies, so a thread that sees it
        // may read the frames below it.
        for (int k = 0; k < 2; ++k) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_[k], frames));
            std::copy(in, in + n, self->heard_[static_cast<std::size_t>(k)].begin() + static_cast<std::ptrdiff_t>(at));
        }
        // Nothing is kept before both ports are connected (one at a time).
        if (n > 0 && self->heard_[0][at] != 0.0f && self->heard_[1][at] != 0.0f) self->count_.store(at + n);
        return 0;
    }
    static void on_freewheel(int starting, void* arg) {
        // Only the start is recorded, so the flag stays set after freewheeling ends and a slow
        // poll cannot miss it.
        if (starting) static_cast<listener*>(arg)->freewheeled_.store(true);
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_[2]{};
    std::vector<std::vector<float>> heard_;
    std::atomic<std::size_t> count_{0};
    std::atomic<bool> freewheeled_{false};
};

// Full names of the ports `port` is connected to.
std::vector<std::string> connections(jack_client_t* c, const std::string& port) {
    std::vector<std::string> names;
    jack_port_t* p = jack_port_by_name(c, port.c_str());
    // The marker keeps a missing port apart from an unconnected one, which gives an empty list.
    if (!p) return {"(no such port)"};
    // JACK returns null when there are no connections. Otherwise the array ends with a null and is
    // released as a whole with jack_free.
    if (const char** list = jack_port_get_all_connections(c, p)) {
        for (const char** n = list; *n; ++n) names.emplace_back(*n);
        jack_free(list);
    }
    return names;
}

class Driver : public ::testing::Test {
protected:
    // Each test gets a fresh server, so a changed period or a killed server does not carry over to
    // the next.
    void SetUp() override {
        if (!live_test::jack_installed()) GTEST_SKIP() << "jackd2 is not installed";
        server_ = std::make_unique<live_test::jack_server>(48000, 64);
        ASSERT_TRUE(server_->ready()) << server_->log();
    }
    // Destroyed with the fixture, after the test body's own drivers and clients are gone.
    std::unique_ptr<live_test::jack_server> server_;
};

struct connect_case {
    const char* name;
    live::connect_mode mode;
    const char* pattern;
    int outputs;
    std::vector<std::vector<std::string>> expected;  // per output
};

// GoogleTest finds this by its name and shows the case's name in failures instead of raw bytes.
void PrintTo(const connect_case& c, std::ostream* os) { *os << c.name; }

class DriverConnects : public Driver, public ::testing::WithParamInterface<connect_case> {};

TEST_P(DriverConnects, EachOutputWhereTheOptionsSay) {
    const connect_case& c = GetParam();
    // Opened before the driver, so its ports exist when the pattern case looks for them. One frame
    // of capacity will do, since the sound is not checked here.
    listener ears(1);
    ASSERT_TRUE(ears.ok());
    live::driver_options o;
    o.client_name = "gen";
    o.connect = c.mode;
    o.connect_pattern = c.pattern;
    live::opened d = live::open_jack(o);
    ASSERT_TRUE(d.driver) << d.error;
    counting_generator gen;
    // An empty string means success; any other is the error text.
    ASSERT_EQ(d.driver->start(gen, c.outputs), "");
    EXPECT_EQ(d.driver->name(), "gen");
    jack_client_t* probe = jack_client_open("probe", JackNoStartServer, nullptr);
    ASSERT_NE(probe, nullptr);
    for (int k = 0; k < c.outputs; ++k)
        EXPECT_EQ(connections(probe, "gen:out_" + std::to_string(k + 1)), c.expected[static_cast<std::size_t>(k)])
            << "out_" << k + 1;
    jack_client_close(probe);
    d.driver->stop();
}

// The second case asks for three outputs against two playback ports: the third must stay
// unconnected without start() failing. The lambda names each test after its case instead of its
// index.
INSTANTIATE_TEST_SUITE_P(
    Modes, DriverConnects,
    ::testing::Values(
        connect_case{"physical_by_default", live::connect_mode::physical, "", 2,
                     {{"system:playback_1"}, {"system:playback_2"}}},
        connect_case{"more_outputs_than_speakers", live::connect_mode::physical, "", 3,
                     {{"system:playback_1"}, {"system:playback_2"}, {}}},
        connect_case{"pattern_picks_other_ports", live::connect_mode::pattern, "^listener:", 2,
                     {{"listener:in_1"}, {"listener:in_2"}}},
        connect_case{"none", live::connect_mode::none, "", 2, {{}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Opening succeeds, and the failure comes from start(), whose message must quote the pattern.
// stop() is then called on a driver that failed to start.
TEST_F(Driver, APatternThatMatchesNothingIsAnError) {
    live::driver_options o;
    o.connect = live::connect_mode::pattern;
    o.connect_pattern = "^nobody:";
    live::opened d = live::open_jack(o);
    ASSERT_TRUE(d.driver) << d.error;
    counting_generator gen;
    EXPECT_NE(d.driver->start(gen, 1).find("^nobody:"), std::string::npos);
    d.driver->stop();
}

TEST_F(Driver, EveryChannelReachesAnotherClientInOrder) {
    // One second at 48000 Hz, which is exactly 750 periods of 64, so every index divisible by 64
    // begins a period.
    listener ears(48000);
    ASSERT_TRUE(ears.ok());
    live::driver_options o;
    o.connect = live::connect_mode::pattern;
    o.connect_pattern = "^listener:";
    live::opened d = live::open_jack(o);
    ASSERT_TRUE(d.driver) << d.error;
    EXPECT_EQ(d.driver->sample_rate(), 48000u);
    EXPECT_EQ(d.driver->period(), 64u);
    counting_generator gen;
    ASSERT_EQ(d.driver->start(gen, 2), "");
    ASSERT_TRUE(eventually([&] { return ears.frames() >= 48000; }, 20000ms));
    d.driver->stop();
    EXPECT_EQ(gen.last_frames_.load(), 64u);
    // A lost cycle may skip frames between periods, never within one, and
    // the channels never part.
    const std::vector<float>& one = ears.channel(0);
    const std::vector<float>& two = ears.channel(1);
    // The first value kept need not be 1, as the generator runs before both ports are connected.
    // If a cycle is lost after frame 63 with value 64, frame 64 may hold 129 instead of 65. The
    // values are small enough for floats to hold them exactly, so doubling can be tested with ==.
    for (std::size_t i = 0; i < one.size(); ++i) {
        ASSERT_EQ(two[i], 2.0f * one[i]) << "frame " << i;
        if (i % 64 != 0) {
            ASSERT_EQ(one[i], one[i - 1] + 1.0f) << "frame " << i;
        } else if (i > 0) {
            ASSERT_GT(one[i], one[i - 1]) << "frame " << i;
        }
    }
}

TEST_F(Driver, ANewPeriodComesBeforeTheCyclesOfIt) {
    live::opened d = live::open_jack({});
    ASSERT_TRUE(d.driver) << d.error;
    counting_generator gen;
    ASSERT_EQ(d.driver->start(gen, 2), "");
    // Waits for running cycles, so the period changes under a client already at work.
    ASSERT_TRUE(eventually([&] { return gen.cycles_.load() > 10; }));
    ASSERT_EQ(server_->tool({"jack_bufsize", "128"}), 0) << server_->log();
    ASSERT_TRUE(eventually([&] { return gen.last_frames_.load() == 128u; })) << server_->log();
    // A cycle of 128 frames has been seen by now, so the notice of the new period must have come
    // already.
    EXPECT_EQ(gen.new_period_.load(), 128u);
    EXPECT_EQ(d.driver->period(), 128u);
    d.driver->stop();
}

TEST_F(Driver, FreewheelingIsAskedForAndEndsWithTheClient) {
    // A second client is the witness: JACK tells it about freewheeling through its own callback.
    listener ears(1);
    ASSERT_TRUE(ears.ok());
    live::driver_options o;
    o.freewheel = true;
    live::opened d = live::open_jack(o);
    ASSERT_TRUE(d.driver) << d.error;
    counting_generator gen;
    ASSERT_EQ(d.driver->start(gen, 2), "");
    EXPECT_TRUE(eventually([&] { return ears.freewheeled(); }));
    d.driver->stop();
    // The server runs on in real time: a fresh client still gets cycles.
    live::opened again = live::open_jack({});
    ASSERT_TRUE(again.driver) << again.error;
    counting_generator gen2;
    ASSERT_EQ(again.driver->start(gen2, 1), "");
    EXPECT_TRUE(eventually([&] { return gen2.cycles_.load() > 10; }));
    again.driver->stop();
}

TEST_F(Driver, TheServerDyingIsNoticedAndStopIsSafe) {
    live::opened d = live::open_jack({});
    ASSERT_TRUE(d.driver) << d.error;
    counting_generator gen;
    ASSERT_EQ(d.driver->start(gen, 2), "");
    ASSERT_TRUE(eventually([&] { return gen.cycles_.load() > 10; }));
    server_->kill_now();
    // Tighter than the default five seconds, because the limit itself is under test.
    EXPECT_TRUE(eventually([&] { return gen.gone_.load(); }, 1000ms)) << "within a second";
    // The first stop has no server left to talk to, and the second comes after the driver has
    // already been stopped.
    d.driver->stop();
    d.driver->stop();
}

// Uses no fixture, so no server is started for it.
TEST(DriverWithoutServer, SaysHowToStartOne) {
    if (!live_test::jack_installed()) GTEST_SKIP() << "jackd2 is not installed";
    // The process id makes a name that no server should have. This replaces the name an earlier
    // server left in the environment; the next jack_server to become ready sets its own again.
    setenv("JACK_DEFAULT_SERVER", ("edor_test_none_" + std::to_string(getpid())).c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    live::opened d = live::open_jack({});
    EXPECT_FALSE(d.driver);
    EXPECT_NE(d.error.find("no JACK server is running"), std::string::npos) << d.error;
    EXPECT_NE(d.error.find("jackd -d alsa"), std::string::npos) << d.error;
}

}  // namespace
