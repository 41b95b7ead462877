#include "osc/server.h"

#include <cmath>
#include <limits>
#include <optional>

#include "host/host.h"

namespace osc {

namespace {

reply_arg text(std::string s) { return {'s', 0, 0.0f, std::move(s)}; }
reply_arg integer(std::int64_t v) {
    return {'i', static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)), 0.0f, {}};
}
reply_arg real(double v) { return {'f', 0, static_cast<float>(v), {}}; }

std::string second_word(const std::string& line) {
    const std::size_t a = line.find(' ');
    if (a == std::string::npos) return {};
    const std::size_t b = line.find(' ', a + 1);
    return line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

// A bang or a float on inlet 0 starts its fog `offset` samples into its
// vector: as the float of ms after the vector's start that the object reads
// as that many samples.
std::optional<std::string> within_vector(const std::string& line, std::int64_t offset, int sample_rate) {
    const std::size_t space = line.find(' ');
    if (offset <= 0 || space == std::string::npos || line.find(' ', space + 1) != std::string::npos) return {};
    const std::string word = line.substr(space + 1);
    double ms = 0.0;
    if (word != "bang") {
        const host::t_atom a = host::atom_from_text(word);
        if (a.a_type != host::A_FLOAT) return {};
        ms = a.a_w.w_float;
        if (!(ms >= 0.0)) return {};
    }
    // The object takes float ms and counts whole samples from them.
    const auto samples_of = [sample_rate](float v) {
        return static_cast<std::int64_t>(static_cast<double>(v) * 0.001 * sample_rate);
    };
    const std::int64_t want = offset + samples_of(static_cast<float>(ms));
    float v = static_cast<float>(ms + static_cast<double>(offset) * 1000.0 / sample_rate);
    while (samples_of(v) < want) v = std::nextafter(v, std::numeric_limits<float>::infinity());
    while (v > 0.0f && samples_of(std::nextafter(v, 0.0f)) >= want) v = std::nextafter(v, 0.0f);
    std::string text = session::shortest(v);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return line.substr(0, space + 1) + text;
}

std::filesystem::path canonical_or_as_is(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path c = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
    return ec ? p : c;
}

}  // namespace

std::int64_t sample_at(std::uint64_t timetag, std::int64_t first, std::uint64_t first_timetag, int sample_rate) {
    // Signed: a timetag before the period is a late one.
    const __int128 diff = static_cast<std::int64_t>(timetag - first_timetag);
    const __int128 half = __int128{1} << 31;
    return first + static_cast<std::int64_t>((diff * sample_rate + half) >> 32);
}

std::uint64_t timetag_after(std::uint64_t from, double seconds) {
    return from + static_cast<std::uint64_t>(static_cast<std::int64_t>(std::llround(seconds * 4294967296.0)));
}

server::server(const std::filesystem::path& sounds, server_limits limits, record_writer* record)
    : sounds_(canonical_or_as_is(sounds)),
      limits_(limits),
      record_(record),
      inbound_(limits.queue),
      outbound_(limits.queue * 2 + limits.waiting) {
    listeners_.reserve(limits.listeners);
}

session::engine_callbacks server::callbacks() {
    session::engine_callbacks c;
    c.outlet = [this](double, std::string_view instance, std::int32_t value) {
        to_listeners("/edor/out", {text(std::string(instance)), integer(value)});
    };
    c.console = [this](std::string_view line) { to_listeners("/edor/console", {text(std::string(line))}); };
    return c;
}

void server::attach(session::engine& e, const session::score& setup) {
    engine_ = &e;
    instances_ = static_cast<int>(setup.instances.size());
    buffers_.insert(std::string(session::default_buffer));
    for (const session::statement& s : setup.events)
        if (s.kind == session::statement_kind::load) buffers_.insert(s.name);
}

void server::answer_now(peer to, std::string address, std::vector<reply_arg> args) {
    local_.push_back({to, std::move(address), std::move(args)});
}

void server::answer(peer to, std::string address, std::vector<reply_arg> args) {
    auto r = std::make_unique<reply>(reply{to, std::move(address), std::move(args)});
    if (!outbound_.push(r)) ++counts_.overflowed;
}

void server::fail(const item& it, std::string reason) {
    ++counts_.failed;
    answer(it.from, "/edor/fail", {text(it.address), text(std::move(reason))});
}

void server::to_listeners(std::string address, std::vector<reply_arg> args) {
    for (const peer& p : listeners_) answer(p, address, args);
}

void server::receive(std::span<const unsigned char> bytes, peer from) {
    session::result<std::vector<message>> packet = decode(bytes);
    if (!packet) {
        ++counts_.bad_packets;
        ++counts_.failed;
        answer_now(from, "/edor/fail", {text("(packet)"), text(packet.error())});
        return;
    }
    for (message& m : *packet) {
        ++counts_.received;
        session::result<command> c = to_command(m, sounds_);
        if (!c) {
            ++counts_.failed;
            answer_now(from, "/edor/fail", {text(m.address), text(c.error())});
            continue;
        }
        auto it = std::make_unique<item>(item{std::move(*c), m.address, m.timetag, m.in_bundle, from, 0});
        if (!inbound_.push(it)) {
            ++counts_.overflowed;
            ++counts_.failed;
            answer_now(from, "/edor/fail",
                       {text(m.address), text("queue full: " + std::to_string(inbound_.capacity()) +
                                              " messages wait to be placed; this one is not applied")});
        }
    }
}

void server::refuse(peer from, std::string reason) {
    ++counts_.bad_packets;
    ++counts_.failed;
    answer_now(from, "/edor/fail", {text("(packet)"), text(std::move(reason))});
}

bool server::next_reply(reply& out) {
    if (!local_.empty()) {
        out = std::move(local_.front());
        local_.pop_front();
        return true;
    }
    std::unique_ptr<reply> r;
    while (outbound_.pop(r)) {
        if (r->address.empty()) continue;
        out = std::move(*r);
        return true;
    }
    return false;
}

void server::before_period(const period_clock& clock, const driver_figures& figures) {
    std::unique_ptr<item> it;
    while (inbound_.pop(it)) {
        switch (it->what.kind) {
            case command_kind::statement: place(it, clock); break;
            case command_kind::status:
                status(*it, clock, figures);
                ++counts_.requests;
                break;
            case command_kind::notify: notify(*it); break;
            case command_kind::quit:
                quit_ = true;
                ++counts_.requests;
                break;
        }
        it.reset();
    }
}

void server::place(std::unique_ptr<item>& it, const period_clock& clock) {
    const std::string& line = it->what.line;
    if (engine_->statements_waiting() >= limits_.waiting)
        return fail(*it, "too many statements waiting for their time: at most " + std::to_string(limits_.waiting));
    if (line.starts_with("free ") && !buffers_.contains(second_word(line)))
        return fail(*it, "no buffer statement loads \"" + second_word(line) + "\"");
    std::int64_t at = engine_->next_vector();
    if (it->in_bundle && it->timetag != immediately) {
        const std::int64_t wanted = sample_at(it->timetag, clock.first, clock.timetag, clock.sample_rate);
        if (wanted < at) {
            ++counts_.late;
            answer(it->from, "/edor/late", {real(static_cast<double>(at - wanted) * 1000.0 / clock.sample_rate)});
        } else {
            at = wanted;
            const std::int64_t vs = engine_->vector_size();
            if (std::optional<std::string> sooner = within_vector(line, at % vs, clock.sample_rate)) {
                it->what.line = std::move(*sooner);
            }
        }
    }
    const session::result<std::int32_t> landed = engine_->place(at, line);
    if (!landed) return fail(*it, landed.error());
    ++counts_.applied;
    if (line.starts_with("buffer ")) buffers_.insert(second_word(line));
    it->sample = *landed;
    if (record_ && !record_->push(it)) {
        ++counts_.overflowed;
        fail(*it, "took effect, but the session record cannot keep up: it misses this statement");
    }
}

void server::status(const item& it, const period_clock& clock, const driver_figures& figures) {
    const session::fog_figures f = engine_->fogs();
    answer(it.from, "/edor/status.reply",
           {integer(instances_), integer(f.in_use), integer(f.started), integer(figures.xruns),
            real(figures.dsp_load), integer(clock.sample_rate), integer(figures.period), integer(counts_.late.load()),
            integer(counts_.failed.load()), integer(counts_.bad_packets.load()),
            integer(counts_.overflowed.load())});
}

void server::notify(const item& it) {
    std::erase(listeners_, it.from);
    if (!it.what.on) {
        ++counts_.requests;
        return;
    }
    if (listeners_.size() >= limits_.listeners)
        return fail(it, "too many listeners: at most " + std::to_string(limits_.listeners));
    listeners_.push_back(it.from);
    ++counts_.requests;
}

}  // namespace osc
