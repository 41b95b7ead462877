#include "session/loading.h"

#include <algorithm>

namespace session {

result<sound> read_or_make(const load_request& r, sound_loader& loader) {
    if (r.default_sample) return *default_sample(r.sample_rate);
    switch (r.source.kind) {
        case sound_kind::sine: return make_sine(r.source.hz, r.source.ms, r.source.channels, r.sample_rate);
        case sound_kind::noise: return make_noise(r.source.ms, r.source.channels, r.sample_rate);
        case sound_kind::file: break;
    }
    result<sound> s = loader.read(r.source.file);
    if (!s) return s;
    return picked_channels(std::move(*s), r.source.pick, r.source.mix);
}

loaded_sound load(const load_request& r, sound_loader& loader) {
    loaded_sound out;
    out.id = r.id;
    if (r.default_sample) {
        out.samples = default_sample(r.sample_rate);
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
    changed_.notify_all();
}

bool load_queue::serve_one(sound_loader& loader) {
    std::unique_lock lock(mutex_);
    if (requests_.empty()) return false;
    const load_request r = std::move(requests_.front());
    requests_.pop_front();
    lock.unlock();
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
        if (stopping_) return;
    }
}

void load_queue::stop_serving() {
    {
        const std::scoped_lock lock(mutex_);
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
    queue_.stop_serving();
    thread_.join();
}

}  // namespace session
