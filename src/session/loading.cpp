/*
 * Carries sound requests from ask to the engine, served on the caller's thread or on a
 * load_worker's. serve_one moves a request out of requests_, loads it and puts the result in
 * loaded_, where take_loaded or wait_for collects it. One mutex guards both queues and the stop
 * flag.
 */
#include "session/loading.h"

#include <algorithm>
#include <tuple>

namespace session {

namespace {

bool built_in(const load_request& r) { return r.default_sample || r.source.kind != sound_kind::file; }

sound make(const load_request& r) {
    if (r.default_sample) return make_default_sample(r.sample_rate);
    if (r.source.kind == sound_kind::sine) return make_sine(r.source.hz, r.source.ms, r.source.channels, r.sample_rate);
    return make_noise(r.source.ms, r.source.channels, r.sample_rate);
}

// Built-in sounds kept for the next scores of this process, shared read-only:
// every score loads sample1, and a set of sounds rendered one after another
// makes the same sines again and again. The last few, within a bound.
std::shared_ptr<const sound> made_once(const load_request& r) {
    using key = std::tuple<bool, sound_kind, double, double, std::int32_t, float>;
    constexpr std::size_t most_samples = std::size_t{1} << 23;  // 32 MB
    static std::mutex lock;
    static std::deque<std::pair<key, std::shared_ptr<const sound>>> kept;
    const key k{r.default_sample, r.source.kind, r.source.hz, r.source.ms, r.source.channels, r.sample_rate};
    {
        const std::scoped_lock hold(lock);
        for (const auto& [held, s] : kept)
            if (held == k) return s;
    }
    // Made without the lock, so a long sound holds up no other thread; two threads asking at once
    // may each make it.
    auto s = std::make_shared<const sound>(make(r));
    const std::scoped_lock hold(lock);
    std::size_t total = s->samples.size();
    for (const auto& held : kept) total += held.second->samples.size();
    // The oldest go first. A sound above the bound by itself empties the list and is returned
    // without being kept.
    while (!kept.empty() && total > most_samples) {
        total -= kept.front().second->samples.size();
        kept.pop_front();
    }
    if (total <= most_samples) kept.emplace_back(k, s);
    return s;
}

}  // namespace

result<sound> read_or_make(const load_request& r, sound_loader& loader) {
    if (built_in(r)) return *made_once(r);
    result<sound> s = loader.read(r.source.file);
    if (!s) return s;
    return picked_channels(std::move(*s), r.source.pick, r.source.mix);
}

loaded_sound load(const load_request& r, sound_loader& loader) {
    loaded_sound out;
    out.id = r.id;
    if (built_in(r)) {
        out.samples = made_once(r);
        return out;
    }
    result<sound> s = read_or_make(r, loader);
    if (s)
        out.samples = std::make_shared<const sound>(std::move(*s));
    else
        out.error = s.error();
    return out;
}

void load_queue::ask(load_request r) {
    {
        const std::scoped_lock lock(mutex_);
        requests_.push_back(std::move(r));
    }
    // A server and a caller of wait_for sleep on the same condition variable, so waking just one
    // could wake the wrong one.
    changed_.notify_all();
}

bool load_queue::serve_one(sound_loader& loader) {
    std::unique_lock lock(mutex_);
    if (requests_.empty()) return false;
    const load_request r = std::move(requests_.front());
    requests_.pop_front();
    lock.unlock();
    // The lock is released here so that ask and take_loaded can go on during a slow read.
    loaded_sound s = load(r, loader);
    lock.lock();
    loaded_.push_back(std::move(s));
    lock.unlock();
    changed_.notify_all();
    return true;
}

void load_queue::serve_until_stopped(sound_loader& loader) {
    for (;;) {
        if (serve_one(loader)) continue;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
        // Reached only after serve_one found nothing, so a backlog is served before the thread
        // ends.
        if (stopping_) return;
    }
}

void load_queue::stop_serving() {
    {
        const std::scoped_lock lock(mutex_);
        // Set under the lock, or a server that has just tested the flag could miss the notice and
        // sleep on.
        stopping_ = true;
    }
    changed_.notify_all();
}

std::deque<loaded_sound> load_queue::take_loaded() {
    std::deque<loaded_sound> out;
    const std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) out.swap(loaded_);
    return out;
}

// The id must have been asked for and not yet collected by take_loaded, and another thread must
// serve it, or this never returns. A failed read ends the wait too, with its error set.
loaded_sound load_queue::wait_for(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    const auto is_it = [id](const loaded_sound& s) { return s.id == id; };
    changed_.wait(lock, [&] { return std::any_of(loaded_.begin(), loaded_.end(), is_it); });
    const auto it = std::find_if(loaded_.begin(), loaded_.end(), is_it);
    loaded_sound s = std::move(*it);
    loaded_.erase(it);
    return s;
}

load_worker::load_worker(load_queue& queue, sound_loader& loader)
    : queue_(queue), thread_([&queue, &loader] { queue.serve_until_stopped(loader); }) {}

load_worker::~load_worker() {
    // Without the stop first, the join would never return.
    queue_.stop_serving();
    thread_.join();
}

}  // namespace session
