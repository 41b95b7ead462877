// Watching an instance's fog pool from the driver, between vectors: how many
// fogs sound, and how many have started.
#pragma once

#include <bitset>
#include <cstdint>

#include "engine/fog.h"
#include "host/host.h"

namespace session {

class fog_counter {
public:
    explicit fog_counter(host::t_object* instance) : instance_(instance) {}

    // Fogs on the used list now (sounding or waiting for their delay).
    int used() const;

    // Around a message: a number or bang on inlet 0 takes its fog at once.
    void before_message() { used_before_ = used(); }
    void after_message();

    // Around a vector: fogs the F0 phasor started are the records that were
    // free before it and are used after it. A phasor fog that starts and
    // ends inside one vector (shorter than 1.5 ms at 44.1 kHz and vs 64) is
    // not seen.
    void before_tick();
    void after_tick();

    // Fogs started so far.
    std::int64_t started() const { return started_; }

private:
    host::t_object* instance_;
    int used_before_ = 0;
    std::bitset<vuri_pool_size> free_before_;
    std::int64_t started_ = 0;
};

}  // namespace session
