/*
 * Turns MIDI messages into score statements inside the audio callback. take() queues the messages
 * of a period, and place() maps them before the engine runs it; the mapper calls back put(), which
 * fills a ready copy and hands it to the engine at its sample. Rings carry used statements and
 * records to service() on the main thread, which must be called regularly, as it alone makes new
 * copies. With record_on_effect() a statement is held under a ticket until took_effect() passes it
 * on.
 */
#include "cli/midi_live.h"

#include <algorithm>
#include <cmath>

#include "osc/record.h"

namespace cli {

namespace {

// Copies made ahead of each prepared statement, and room for what comes back.
constexpr std::size_t copies = 32;
constexpr std::size_t spent_room = 8192;
constexpr std::size_t record_room = 8192;

}  // namespace

std::vector<std::string> connect_driven_signals(score& s, const midi::patch& p) {
    std::vector<std::string> lines;
    const midi::mapper mapping(p);
    for (const midi::prepared& m : mapping.statements()) {
        if (m.shape.kind != statement_kind::signal) continue;
        const std::string line = "0 " + m.shape.name + " sig " + std::to_string(m.shape.inlet) + " 0";
        // Several prepared statements may drive the same signal; comparing whole lines connects it
        // once.
        if (std::find(lines.begin(), lines.end(), line) != lines.end()) continue;
        // A signal the score drives itself is connected already, and keeps its values.
        const bool driven = std::any_of(s.events.begin(), s.events.end(), [&m](const statement& e) {
            return e.kind == statement_kind::signal && e.name == m.shape.name && e.inlet == m.shape.inlet;
        });
        if (driven) continue;
        lines.push_back(line);
        statement zero = m.shape;
        zero.time_ms = 0.0;
        zero.value = 0.0;
        zero.ramp_ms = 0.0;
        s.events.push_back(std::move(zero));
    }
    // The zeros were appended behind later events although their time is 0, so the order must be
    // restored.
    sort_events(s);
    return lines;
}

midi_live::midi_live(const midi::patch& p, int sample_rate, std::FILE* record)
    : mapper_(p), sample_rate_(sample_rate), record_(record), spent_(spent_room), landed_(record_room),
      pending_(most_per_period) {
    for (std::size_t i = 0; i < mapper_.statements().size(); ++i)
        ready_.push_back(std::make_unique<swap_ring<session::statement>>(copies));
    // Fills every ring before the audio thread can ask for a copy.
    service();
}

midi_live::~midi_live() = default;

void midi_live::take(std::uint32_t frame, std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.empty() || bytes[0] < 0x80 || bytes[0] >= 0xF0) return;  // SysEx, clock, sense: nothing to play
    const int needs = midi::data_bytes(bytes[0]);
    if (bytes.size() < static_cast<std::size_t>(1 + needs)) return;
    if (bytes[1] >= 0x80 || (needs == 2 && bytes[2] >= 0x80)) return;
    // pending_ got its full size in the constructor and never grows, so the audio thread does not
    // allocate; a message past the 512th is counted and dropped.
    if (pending_count_ == pending_.size()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    pending_[pending_count_++] = {frame, {bytes[0], bytes[1], needs == 2 ? bytes[2] : std::uint8_t{0}}};
}

void midi_live::place(session::engine& e, std::int64_t first) noexcept {
    engine_ = &e;
    for (std::size_t i = 0; i < pending_count_; ++i) {
        // With first 48000 and frame 17 the statement lands on sample 48017; put() reads it from
        // here.
        sample_ = first + pending_[i].frame;
        mapper_.play({0.0, pending_[i].what}, *this);
    }
    taken_.fetch_add(static_cast<std::int64_t>(pending_count_), std::memory_order_relaxed);
    pending_count_ = 0;
    engine_ = nullptr;
}

void midi_live::put(const midi::prepared& p, const midi::values& v, double) {
    // p must be an element of the mapper's own vector: its distance from the start picks the ring.
    const std::size_t index = static_cast<std::size_t>(&p - mapper_.statements().data());
    // What the engine hands back must have somewhere to go.
    if (spent_.full() || !ready_[index]->pop(current_)) {
        unplaced_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (midi::fill(p, v, current_)) {
        const bool ticketed = !waiting_free_.empty();
        std::uint64_t ticket = 0;
        if (ticketed) {
            ticket = ticket_bit | waiting_free_.back();
            // The slot is filled now but leaves the free list only once the engine accepts the
            // statement, so a refusal uses up no slot.
            waiting_[waiting_free_.back()] = {sample_, static_cast<std::uint32_t>(index), v};
        }
        const session::engine::placing at =
            engine_->place_exchanging(sample_, current_, no_sound_, no_instance_, ticket);
        if (at.refused == session::engine::refusal::none) {
            if (ticketed) {
                waiting_free_.pop_back();
            } else if (record_ || !waiting_.empty()) {
                // Without a ticket the statement goes straight to the record; with no record here,
                // all waiting slots were taken and it counts as unrecorded.
                landed l{at.sample, static_cast<std::uint32_t>(index), v};
                if (!record_ || !landed_.push(l)) unrecorded_.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
    // Runs whether or not the statement was placed, and finds room: that was checked above, and
    // this thread is the ring's only producer.
    spent_.push(current_);
}

void midi_live::record_on_effect() {
    waiting_.resize(record_room);
    waiting_free_.reserve(record_room);
    for (std::size_t i = record_room; i-- > 0;) waiting_free_.push_back(static_cast<std::uint32_t>(i));
}

void midi_live::took_effect(std::uint64_t ticket, std::int32_t sample, osc::record_writer* record) noexcept {
    const std::uint64_t slot = ticket & ~ticket_bit;
    if (slot >= waiting_.size()) return;
    const landed& l = waiting_[slot];
    waiting_free_.push_back(static_cast<std::uint32_t>(slot));  // within the room reserved
    // The slot is freed even with no record, or the slots would run out. l stays readable, as only
    // its number went back.
    if (!record) return;
    static_assert(std::tuple_size_v<midi::values> == std::tuple_size_v<decltype(osc::record_entry::numbers)>);
    osc::record_entry e;
    e.sample = sample;
    e.made_by = this;
    e.what = l.statement;
    std::copy(l.values.begin(), l.values.end(), e.numbers.begin());
    if (!record->push(e)) unrecorded_.fetch_add(1, std::memory_order_relaxed);
}

std::string midi_live::line(const osc::record_entry& e) const {
    midi::values v;
    std::copy(e.numbers.begin(), e.numbers.end(), v.begin());
    return record_line(e.sample, e.what, v);
}

// Fills a copy of the prepared shape with the stored values again, so that records can stay fixed
// in size. It builds strings, which rules it out on the audio thread.
std::string midi_live::record_line(std::int64_t sample, std::uint32_t statement, const midi::values& v) const {
    const midi::prepared& p = mapper_.statements()[statement];
    session::statement made = p.shape;
    midi::fill(p, v, made);
    std::string line = osc::time_text(sample, sample_rate_) + " " + made.name;
    if (made.kind == session::statement_kind::signal) {
        // The ramp as the engine counts it: from the sample, floor(MS x rate / 1000) samples.
        line += " sig " + std::to_string(made.inlet) + " " + session::shortest(made.value);
        // At 44100 Hz a ramp of 10 ms gives 441 samples; one of 0.02 ms gives 0.882, so 0, and is
        // not written.
        const auto ramp = static_cast<std::int64_t>(std::floor(made.ramp_ms * sample_rate_ / 1000.0));
        if (ramp > 0) line += " " + osc::ramp_text(sample, ramp, sample_rate_);
    } else {
        if (made.inlet != 0) line += " " + std::to_string(made.inlet) + ":";
        for (const std::string& w : made.text) line += " " + w;
    }
    return line;
}

void midi_live::service() {
    session::statement s;
    while (spent_.pop(s)) s = session::statement{};
    for (std::size_t i = 0; i < ready_.size(); ++i) {
        while (!ready_[i]->full()) {
            // push() swaps, so s comes back with the slot's old contents and is assigned afresh
            // for each copy.
            s = mapper_.statements()[i].shape;
            ready_[i]->push(s);
        }
    }
    s = session::statement{};
    // put() fills landed_ only when there is a record, so record_ is not null inside this loop.
    landed l{};
    while (landed_.pop(l)) std::fputs((record_line(l.sample, l.statement, l.values) + "\n").c_str(), record_);
    if (record_) std::fflush(record_);
}

std::vector<std::string> midi_live::losses() const {
    std::vector<std::string> lines;
    if (const std::int64_t over = dropped(); over > 0)
        lines.push_back("edor: " + std::to_string(over) + " MIDI messages came past " +
                        std::to_string(most_per_period) + " in a period and were not played");
    if (const std::int64_t short_of = unplaced(); short_of > 0)
        lines.push_back("edor: " + std::to_string(short_of) +
                        " statements of MIDI messages found no copy made ready and were not played");
    return lines;
}

void midi_live::finish(std::int64_t last) {
    // Drains the ring first, so that the end line comes after every statement in it.
    service();
    if (!record_) return;
    if (const std::int64_t lost = unrecorded_.load(); lost > 0)
        std::fprintf(record_, "# %lld statements were played and not recorded: the record fell behind\n",
                     static_cast<long long>(lost));
    std::fprintf(record_, "%s end\n", osc::time_text(last, sample_rate_).c_str());
    std::fflush(record_);
}

}  // namespace cli
