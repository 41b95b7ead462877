// Where an engine's samples go: a sound file, a device, memory.
#pragma once

#include <span>
#include <vector>

#include "session/result.h"

namespace session {

class sink {
public:
    virtual ~sink() = default;
    // Appends whole frames, channels interleaved. On failure: what went wrong.
    virtual result<bool> write(std::span<const float> interleaved) = 0;
};

// Everything written, kept in memory (tests, the web and python builds).
class memory_sink : public sink {
public:
    explicit memory_sink(int channels) : channels_(channels) {}

    result<bool> write(std::span<const float> interleaved) override {
        samples_.insert(samples_.end(), interleaved.begin(), interleaved.end());
        return true;
    }

    int channels() const { return channels_; }
    const std::vector<float>& samples() const { return samples_; }  // interleaved
    std::size_t frames() const { return channels_ > 0 ? samples_.size() / static_cast<std::size_t>(channels_) : 0; }

private:
    int channels_;
    std::vector<float> samples_;
};

}  // namespace session
