// MIDI played live: the messages of a period, taken on the audio thread,
// become their statements there and land on their samples. The audio thread
// allocates and frees nothing: each prepared statement has copies made ahead
// on the main thread, what the engine hands back goes to the main thread to
// be freed, and the record of what landed leaves as fixed records.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/session_names.h"
#include "midi/mapping.h"
#include "midi/patch.h"
#include "osc/record.h"
#include "osc/server.h"
#include "session/engine.h"

namespace cli {

// A single-producer, single-consumer ring that trades contents: push and pop
// swap, so neither side allocates or frees.
template <class T>
class swap_ring {
public:
    explicit swap_ring(std::size_t capacity) : slots_(capacity + 1) {}
    bool full() const {
        return next(tail_.load(std::memory_order_relaxed)) == head_.load(std::memory_order_acquire);
    }
    bool push(T& x) {
        const std::size_t t = tail_.load(std::memory_order_relaxed);
        if (next(t) == head_.load(std::memory_order_acquire)) return false;
        std::swap(slots_[t], x);
        tail_.store(next(t), std::memory_order_release);
        return true;
    }
    bool pop(T& x) {
        const std::size_t h = head_.load(std::memory_order_relaxed);
        if (h == tail_.load(std::memory_order_acquire)) return false;
        std::swap(x, slots_[h]);
        head_.store(next(h), std::memory_order_release);
        return true;
    }

private:
    std::size_t next(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
    std::vector<T> slots_;
    std::atomic<std::size_t> head_{0}, tail_{0};
};

// MIDI may drive any signal its lines name: each is connected from the
// start, as a score with a `sig` line for it has it. Adds `0 NAME sig K 0`
// for each the score does not drive itself; returns those lines, for a
// record to begin with.
std::vector<std::string> connect_driven_signals(score& s, const midi::patch& p);

class midi_live final : midi::statement_sink, public osc::other_statements, public osc::line_maker {
public:
    // Messages taken in one period at most; the rest are counted.
    static constexpr std::size_t most_per_period = 512;

    // `record`: the session record, written by service(); null for none.
    midi_live(const midi::patch& p, int sample_rate, std::FILE* record);
    ~midi_live() override;

    // Audio thread: one MIDI event at `frame` of the period (the bytes of
    // one message; anything but a channel message is passed over).
    void take(std::uint32_t frame, std::span<const std::uint8_t> bytes) noexcept;
    // How many of the patch's voices take new notes (midi::mapper::limit_voices).
    void limit_voices(int n) noexcept { mapper_.limit_voices(n); }
    // Audio thread, before the engine runs the period: the statements of what
    // came, landing at `first` (the sample of the period's first frame) + frame.
    void place(session::engine& e, std::int64_t first) noexcept;

    // Before the start, for serve: what lands is recorded once it took
    // effect (took_effect below), into the session's record beside the
    // OSC statements, in the order the engine applies them.
    void record_on_effect();
    // Audio thread: a statement placed under `ticket` took effect.
    void took_effect(std::uint64_t ticket, std::int32_t sample, osc::record_writer* record) noexcept override;
    // The record's thread: the line of an entry took_effect pushed.
    std::string line(const osc::record_entry& e) const override;

    // Main thread: copies made again, what came back freed, record lines written.
    void service();
    // Main thread, at the end: the record's last line, "T end" at `last`.
    void finish(std::int64_t last);

    std::int64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }  // messages past the bound
    std::int64_t unplaced() const { return unplaced_.load(std::memory_order_relaxed); }  // statements with no copy ready
    std::int64_t taken() const { return taken_.load(std::memory_order_relaxed); }
    // What was not played, in words for the summary: none when all was.
    std::vector<std::string> losses() const;
    std::int64_t unrecorded() const { return unrecorded_.load(std::memory_order_relaxed); }  // played, not in the record

private:
    void put(const midi::prepared& p, const midi::values& v, double ms) override;

    struct pending {
        std::uint32_t frame;
        midi::message what;
    };
    struct landed {
        std::int64_t sample;
        std::uint32_t statement;
        midi::values values;
    };

    std::string record_line(std::int64_t sample, std::uint32_t statement, const midi::values& v) const;

    midi::mapper mapper_;
    int sample_rate_;
    std::FILE* record_;
    std::vector<std::unique_ptr<swap_ring<session::statement>>> ready_;  // per prepared statement
    swap_ring<session::statement> spent_;                                 // to be freed on the main thread
    swap_ring<landed> landed_;                                            // to be written
    // record_on_effect: what was placed and has not yet taken effect, by
    // ticket; the free places (audio thread only once running).
    std::vector<landed> waiting_;
    std::vector<std::uint32_t> waiting_free_;
    std::vector<pending> pending_;
    std::size_t pending_count_ = 0;
    session::engine* engine_ = nullptr;  // while place() runs
    std::int64_t sample_ = 0;            // the sample the message being mapped lands on
    session::statement current_;
    session::prepared_sound no_sound_;
    session::engine::made_instance no_instance_;
    std::atomic<std::int64_t> dropped_{0}, unplaced_{0}, taken_{0}, unrecorded_{0};
};

}  // namespace cli
