/*
 * Reads sounds ahead of need on a thread of its own. run() prepares each request in turn once the
 * engine's position plus the look-ahead passes its sample, and pushes it into ready_; the audio
 * side finds it with ready(), moves the samples out and calls taken(). Memory given to discard()
 * goes through trash_ and is freed in run().
 */
#include "session/feeder.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace session {

namespace {
// The audio thread cannot wake a sleeper without a system call: poll.
constexpr auto poll_every = std::chrono::milliseconds(2);
}

// thread_ is declared last, so the other members are ready before run() starts.
sound_feeder::sound_feeder(std::vector<feed_request> requests, double ahead, sound_loader& loader)
    : requests_(std::move(requests)), ahead_(ahead), loader_(loader), thread_([this] { run(); }) {}

sound_feeder::~sound_feeder() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
}

// Looks only at the front, so sounds must be asked for in request order.
prepared_sound* sound_feeder::ready(std::uint64_t id) noexcept {
    prepared_sound* p = ready_.front();
    return p && p->id == id ? p : nullptr;
}

prepared_sound prepare_sound(const load_request& r, sound_loader& loader) {
    result<sound> s = read_or_make(r, loader);
    prepared_sound p;
    p.id = r.id;
    if (!s) {
        p.error = s.error();
        return p;
    }
    p.channels = s->channels;
    p.frames = s->frames();
    p.sample_rate = s->sample_rate;
    p.samples = host::sample_memory_new(static_cast<std::int64_t>(s->samples.size()));
    if (p.samples)
        std::copy(s->samples.begin(), s->samples.end(), p.samples.get());
    else
        p.error = "no memory for " + std::to_string(s->samples.size()) + " samples";
    return p;
}

void sound_feeder::run() {
    std::size_t next = 0;
    std::optional<prepared_sound> waiting;  // read, and the ring full
    while (!stopping_.load()) {
        while (host::sample_memory* old = trash_.front()) {
            old->reset();
            trash_.pop();
        }
        if (!waiting && next < requests_.size() &&
            static_cast<double>(requests_[next].sample) < static_cast<double>(position_.load()) + ahead_) {
            waiting.emplace(prepare_sound(requests_[next++].what, loader_));
        }
        // A full ring refuses before it moves anything, so waiting stays whole for the next try.
        if (waiting && ready_.push(std::move(*waiting))) {
            waiting.reset();
            continue;
        }
        std::this_thread::sleep_for(poll_every);
    }
}

}  // namespace session
