// The session record: every statement that took effect, at the sample where
// it took effect, written as a score that `edor render` plays back to the
// same samples. Written and flushed line by line on a thread of its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "osc/item.h"
#include "osc/ring.h"
#include "session/result.h"
#include "session/score.h"

namespace osc {

// The shortest time in ms that the score reads back as `sample`
// (floor(T * sr / 1000) == sample).
std::string time_text(std::int64_t sample, int sample_rate);
// The ramp length in ms that, after the time `time_text(sample)`, reaches
// sample + `samples` as the score counts it.
std::string ramp_text(std::int64_t sample, std::int64_t samples, int sample_rate);
// A statement as a line of a score, at its sample.
std::string score_line(const session::statement& s, std::int64_t sample, int sample_rate);
// A statement line of the address space, placed at `sample`.
std::string timed_line(std::string_view line, std::int64_t sample, int sample_rate);

struct record_entry;

// Words for the record made on its writer's thread, for a producer on the
// audio thread that leaves numbers instead of a line it cannot make there
// without allocating (MIDI).
class line_maker {
public:
    virtual ~line_maker() = default;
    // The whole line, its time first, without the newline.
    virtual std::string line(const record_entry& e) const = 0;
};

// A line for the record: a statement of the score without its time, and
// the sample where it took effect.
struct record_entry {
    std::string line;
    std::int32_t sample = 0;
    float delay_ms = -1.0f;  // >= 0: a bang or float on inlet 0 written as this delay ("NAME MS")
    // Set: `line` is empty, and the maker words `what` and `numbers` instead.
    const line_maker* made_by = nullptr;
    std::uint32_t what = 0;
    std::array<double, 5> numbers{};
};

class record_writer {
public:
    // Opens `file` and writes `head` (the setup: its `new` lines and timed
    // statements); "FILE: cannot write the session record: CAUSE" else.
    static session::result<std::unique_ptr<record_writer>> open(const std::filesystem::path& file,
                                                                const std::vector<std::string>& head,
                                                                int sample_rate, std::size_t capacity);
    record_writer(std::FILE* f, int sample_rate, std::size_t capacity);
    ~record_writer();
    record_writer(const record_writer&) = delete;
    record_writer& operator=(const record_writer&) = delete;

    // Any one thread (an audio thread too: nothing allocated, the line's
    // storage is moved), in the order the statements took effect: a
    // statement that took effect. False when the queue is full (then the
    // caller still holds it).
    bool push(record_entry& applied) { return queue_.push(applied); }
    // Writes what is queued, then "T end" at `last_sample`, and closes.
    void finish(std::int64_t last_sample);
    // Statements written so far.
    std::int64_t lines() const { return lines_.load(); }
    // Lines the file would not take (a full disk), from any thread.
    std::int64_t lost() const { return lost_.load(std::memory_order_acquire); }
    // Why the first of them was not written; only once lost() > 0.
    const std::string& error() const { return error_; }

private:
    void run(std::stop_token stop);
    void drain();
    bool write(const std::string& line);

    std::FILE* file_;
    int sample_rate_;
    ring<record_entry> queue_;
    std::atomic<std::int64_t> lines_{0};
    std::atomic<std::int64_t> lost_{0};
    std::string error_;  // set once, before lost_ leaves 0
    bool finished_ = false;
    std::jthread thread_;
};

}  // namespace osc
