// The server's core, without a socket or a sound card: packets come in on the
// network thread, become checked statements there, and are placed into the
// engine on the audio thread before each period, at the sample their timetag
// names. The audio thread allocates nothing here: messages travel as records
// made on the network thread, and its replies are fixed records that the
// network thread turns into OSC.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "osc/item.h"
#include "osc/record.h"
#include "osc/ring.h"
#include "session/engine.h"

namespace osc {

// Instances that may live at once (the setup's, and those made since).
inline constexpr std::size_t max_instances = 64;

struct server_limits {
    std::size_t queue = 32768;    // messages received and not yet placed (a few seconds at 10,000 a second)
    std::size_t waiting = 8192;   // statements placed for a later sample
    std::size_t listeners = 16;   // senders of /edor/notify 1
    std::size_t instances = max_instances;
    std::size_t instance_names = 4096;  // names made in one session, live or deleted
    std::size_t syncs = 256;  // /edor/sync waiting for what was sent before it
};

// The audio side's view of time in one period.
struct period_clock {
    std::int64_t first = 0;     // the period's first sample, counted from the start
    std::uint64_t timetag = 0;  // its OSC time
    int sample_rate = 44100;
    std::uint32_t frames = 0;
};

// What the driver knows and the server reports in /edor/status.reply.
struct driver_figures {
    std::int64_t xruns = 0;
    float dsp_load = 0.0f;  // percent
    std::uint32_t period = 0;
};

struct server_counts {
    std::atomic<std::int64_t> received{0};   // messages decoded
    std::atomic<std::int64_t> placed{0};     // statements placed: in effect, or waiting for their sample
    std::atomic<std::int64_t> applied{0};    // statements that took effect
    std::atomic<std::int64_t> failed{0};     // messages answered /edor/fail
    std::atomic<std::int64_t> requests{0};   // status, notify and quit served
    std::atomic<std::int64_t> bad_packets{0};
    std::atomic<std::int64_t> overflowed{0};  // refused, or a reply lost, because a queue was full
    std::atomic<std::int64_t> late{0};
    std::atomic<std::int64_t> dropped{0};  // datagrams the system dropped before we could read them
};

// The sample an OSC time lands at, given the time of sample `first`.
std::int64_t sample_at(std::uint64_t timetag, std::int64_t first, std::uint64_t first_timetag, int sample_rate);
// The OSC time of `seconds` after `from`, to the nearest 2^-32 s.
std::uint64_t timetag_after(std::uint64_t from, double seconds);

// Another producer of statements on the audio thread (MIDI): it places
// them with tickets that carry `ticket_bit`, and hears here when one took
// effect, on the audio thread, so that its line joins the record in the
// order statements take effect.
class other_statements {
public:
    static constexpr std::uint64_t ticket_bit = std::uint64_t{1} << 63;
    virtual ~other_statements() = default;
    // `record`: the session record, or null.
    virtual void took_effect(std::uint64_t ticket, std::int32_t sample, record_writer* record) noexcept = 0;
};

class server {
public:
    // `sounds`: the folder /edor/buffer reads below (made canonical here).
    // `record`, when not null, must outlive the server.
    server(const std::filesystem::path& sounds, server_limits limits, record_writer* record);

    // To give the engine when starting it: outlets and console lines reach
    // the listeners.
    session::engine_callbacks callbacks();
    // The engine the statements go to; the buffers its setup loads. Before
    // the first receive().
    // `real_time`: the engine runs on a sound card's thread, where an
    // instance cannot be made or deleted.
    void attach(session::engine& e, const session::score& setup, bool real_time = false);

    // Network thread: one datagram from `from`.
    void receive(std::span<const unsigned char> bytes, peer from);
    // Network thread: a datagram refused unread (too long), answered.
    void refuse(peer from, std::string reason);
    // Network thread: the system's count of datagrams it dropped on the
    // socket, since it was opened.
    void dropped_by_system(std::uint32_t total) { counts_.dropped = total; }
    // Network thread: the next reply to send; false when none is waiting.
    // Lines for the server's own terminal go to the log instead.
    bool next_reply(reply& out);
    // Before the first receive(): where every fail reason and every console
    // line of an object goes as well, as a line (on the network thread).
    void log_to(std::function<void(std::string_view)> log) { log_ = std::move(log); }
    // Before the session runs: who the tickets with other_statements::ticket_bit are for.
    void also_placing(other_statements* other) { other_ = other; }

    // Audio thread, before the engine computes a period.
    void before_period(const period_clock& clock, const driver_figures& figures);

    bool quit_asked() const { return quit_.load(); }
    const server_counts& counts() const { return counts_; }

private:
    enum class reply_kind { none, fail, late, status, out, console, done, synced };
    // Why the audio thread did not apply a message; put into words on the
    // network thread.
    enum class fail_reason : std::uint8_t {
        too_many_waiting,
        finished,
        too_many_listeners,
        too_many_syncs,
        record_behind,
        too_many_instances,
        instance_life,   // `format`: what engine::life_refusal said, for the statement's name
        made_elsewhere,
    };
    // A reply as the audio thread makes it: no allocation.
    struct audio_reply {
        reply_kind kind = reply_kind::none;
        fail_reason reason = fail_reason::finished;
        const char* format = nullptr;  // instance_life: a static printf format for the name; done: the address
        peer to;
        bool local = false;  // console: a line for the log, not a listener
        std::unique_ptr<item> of;  // fail: the message; none: only to be let go of
        std::array<char, 256> text{};  // console: the line; done: the name
        // status; out: the value in numbers[0]; fail: a limit in numbers[0]; synced: the id
        std::array<std::int32_t, 14> numbers{};
        float value = 0.0f;                      // status: DSP load; late: ms
        std::string_view instance;  // out: the engine's own name of it
    };

    void answer_now(peer to, std::string address, std::vector<reply_arg> args);
    void push(audio_reply& r);
    void fail(std::unique_ptr<item>& it, fail_reason why, std::size_t limit = 0, const char* format = nullptr);
    static std::string fail_text(const audio_reply& r);
    void place(std::unique_ptr<item>& it, const period_clock& clock);
    void status(const item& it, const period_clock& clock, const driver_figures& figures);
    void notify(std::unique_ptr<item>& it);
    void done(const item& it, const char* address);
    void sync(std::unique_ptr<item>& it);
    void took_effect(std::uint64_t ticket, std::int32_t sample);
    void console_line(peer to, bool local, std::string_view line);
    session::result<bool> check(item& it);

    std::filesystem::path sounds_;
    server_limits limits_;
    record_writer* record_;
    session::engine* engine_ = nullptr;

    ring<std::unique_ptr<item>> inbound_;
    ring<audio_reply> outbound_;

    // Network thread only.
    std::deque<reply> local_;
    std::set<std::string, std::less<>> buffers_;  // loaded: `free` of another is refused
    // Every name an instance had or was sent a `new` for: the lines may name
    // them; whether one lives when a line lands is the audio thread's to check.
    std::set<std::string, std::less<>> names_;
    bool real_time_ = false;
    bool built_in_sample_ = false;  // the setup leaves sample1 to the built-in sound

    std::function<void(std::string_view)> log_;
    other_statements* other_ = nullptr;

    // Audio thread only.
    std::vector<peer> listeners_;
    // Statements placed and not yet in effect, by ticket - 1; the free slots.
    std::vector<std::unique_ptr<item>> pending_;
    std::vector<std::uint32_t> pending_free_;
    std::uint64_t placed_ = 0;  // statements placed so far
    // A sync waits for the statements placed before it.
    struct sync_wait {
        std::uint64_t after = 0;    // statements placed when it came
        std::size_t outstanding = 0;  // of them, not yet in effect
        peer to;
        std::int32_t id = 0;
    };
    std::vector<sync_wait> syncs_;

    server_counts counts_;
    std::atomic<bool> quit_{false};
};

}  // namespace osc
