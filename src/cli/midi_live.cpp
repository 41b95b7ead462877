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
    sort_events(s);
    return lines;
}

midi_live::midi_live(const midi::patch& p, int sample_rate, std::FILE* record)
    : mapper_(p), sample_rate_(sample_rate), record_(record), spent_(spent_room), landed_(record_room),
      pending_(most_per_period) {
    for (std::size_t i = 0; i < mapper_.statements().size(); ++i)
        ready_.push_back(std::make_unique<swap_ring<session::statement>>(copies));
    service();
}

midi_live::~midi_live() = default;

void midi_live::take(std::uint32_t frame, std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.empty() || bytes[0] < 0x80 || bytes[0] >= 0xF0) return;  // SysEx, clock, sense: nothing to play
    const int needs = midi::data_bytes(bytes[0]);
    if (bytes.size() < static_cast<std::size_t>(1 + needs)) return;
    if (bytes[1] >= 0x80 || (needs == 2 && bytes[2] >= 0x80)) return;
    if (pending_count_ == pending_.size()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    pending_[pending_count_++] = {frame, {bytes[0], bytes[1], needs == 2 ? bytes[2] : std::uint8_t{0}}};
}

void midi_live::place(session::engine& e, std::int64_t first) noexcept {
    engine_ = &e;
    for (std::size_t i = 0; i < pending_count_; ++i) {
        sample_ = first + pending_[i].frame;
        mapper_.play({0.0, pending_[i].what}, *this);
    }
    taken_.fetch_add(static_cast<std::int64_t>(pending_count_), std::memory_order_relaxed);
    pending_count_ = 0;
    engine_ = nullptr;
}

void midi_live::put(const midi::prepared& p, const midi::values& v, double) {
    const std::size_t index = static_cast<std::size_t>(&p - mapper_.statements().data());
    // What the engine hands back must have somewhere to go.
    if (spent_.full() || !ready_[index]->pop(current_)) {
        unplaced_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (midi::fill(p, v, current_)) {
        const session::engine::placing at = engine_->place_exchanging(sample_, current_, no_sound_, no_instance_);
        if (at.refused == session::engine::refusal::none && record_) {
            landed l{at.sample, static_cast<std::uint32_t>(index), v};
            if (!landed_.push(l)) unrecorded_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    spent_.push(current_);
}

void midi_live::service() {
    session::statement s;
    while (spent_.pop(s)) s = session::statement{};
    for (std::size_t i = 0; i < ready_.size(); ++i) {
        while (!ready_[i]->full()) {
            s = mapper_.statements()[i].shape;
            ready_[i]->push(s);
        }
    }
    s = session::statement{};
    landed l{};
    while (landed_.pop(l)) {
        const midi::prepared& p = mapper_.statements()[l.statement];
        session::statement made = p.shape;
        midi::fill(p, l.values, made);
        std::string line = osc::time_text(l.sample, sample_rate_) + " " + made.name;
        if (made.kind == session::statement_kind::signal) {
            // The ramp as the engine counts it: from the sample, floor(MS x rate / 1000) samples.
            line += " sig " + std::to_string(made.inlet) + " " + session::shortest(made.value);
            const auto ramp = static_cast<std::int64_t>(std::floor(made.ramp_ms * sample_rate_ / 1000.0));
            if (ramp > 0) line += " " + osc::ramp_text(l.sample, ramp, sample_rate_);
        } else {
            if (made.inlet != 0) line += " " + std::to_string(made.inlet) + ":";
            for (const std::string& w : made.text) line += " " + w;
        }
        line += "\n";
        std::fputs(line.c_str(), record_);
    }
    if (record_) std::fflush(record_);
}

void midi_live::finish(std::int64_t last) {
    service();
    if (!record_) return;
    if (const std::int64_t lost = unrecorded_.load(); lost > 0)
        std::fprintf(record_, "# %lld statements were played and not recorded: the record fell behind\n",
                     static_cast<long long>(lost));
    std::fprintf(record_, "%s end\n", osc::time_text(last, sample_rate_).c_str());
    std::fflush(record_);
}

}  // namespace cli
