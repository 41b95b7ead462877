// Sounds read ahead of the statements that load them, handed to the engine
// between vectors: a queue of requests and a queue of loaded sounds, so the
// reading can happen on the engine's own thread or on another one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "session/loader.h"
#include "session/score.h"

namespace session {

struct load_request {
    std::uint64_t id = 0;
    sound_source source;
    bool default_sample = false;  // the built-in sample1 instead of `source`
    float sample_rate = 44100.0f;  // built-in sounds are made at this rate
};

struct loaded_sound {
    std::uint64_t id = 0;
    std::shared_ptr<const sound> samples;  // null when reading failed
    std::string error;                     // then: why
};

// Reads or makes what a request asks for.
loaded_sound load(const load_request& r, sound_loader& loader);

class load_queue {
public:
    void ask(load_request r);
    // Serves one request, if any; returns whether it did.
    bool serve_one(sound_loader& loader);
    // Serves requests as they come until stop_serving().
    void serve_until_stopped(sound_loader& loader);
    void stop_serving();
    // What is loaded so far; never waits for the lock (an empty answer
    // then, and the next vector tries again).
    std::deque<loaded_sound> take_loaded();
    // Waits until the sound `id` is loaded (its statement is due).
    loaded_sound wait_for(std::uint64_t id);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<load_request> requests_;
    std::deque<loaded_sound> loaded_;
    bool stopping_ = false;
};

// A thread that serves a queue until it is destroyed. (A plain thread and a
// flag, not std::jthread: not every standard library of ours has that.)
class load_worker {
public:
    load_worker(load_queue& queue, sound_loader& loader);
    ~load_worker();
    load_worker(const load_worker&) = delete;
    load_worker& operator=(const load_worker&) = delete;

private:
    load_queue& queue_;
    std::thread thread_;
};

}  // namespace session
