// Signal ramps for the inlets a score drives with `sig`: straight lines,
// exact to the sample.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace session {

// A straight line from the current value to a target. Each value is computed
// from the ends, never accumulated, so a long ramp does not drift.
class ramp {
public:
    // From the value the next sample would have to `target`, reached after
    // `samples` samples (0 or less: the next sample is already `target`).
    void go_to(double target, std::int32_t samples);
    // The current sample's value; then moves on one sample.
    float next();
    // The values next() would give, one after the other.
    void fill(std::span<float> out);

private:
    double value_at(std::int32_t k) const;

    double from_ = 0.0;
    double to_ = 0.0;
    std::int32_t length_ = 0;
    std::int32_t done_ = 0;
};

// Values given one per sample (a program's control curve).
using curve = std::shared_ptr<const std::vector<float>>;

// One driven inlet: a ramp or a curve, and the changes waiting for their
// sample.
class signal_track {
public:
    // At sample `at` (counted from the start of the render) the line to
    // `target` over `samples` samples begins. Changes must come in time order;
    // several at one sample: the last one wins.
    void schedule(std::int32_t at, double target, std::int32_t samples);
    // At sample `at` the values of `values` begin, one per sample; after the
    // last one the signal holds it. An empty curve changes nothing.
    void follow(std::int32_t at, curve values);
    // Room for `changes` waiting at once, so that scheduling them allocates
    // nothing (an audio thread's).
    void reserve(std::size_t changes) { pending_.reserve(changes); }
    // Writes the samples first .. first + out.size() - 1.
    void fill(std::span<float> out, std::int32_t first);
    // The last sample written (0 before the first fill).
    float last() const { return last_; }

private:
    struct change {
        std::int32_t at;
        double target;
        std::int32_t samples;
        curve values;  // when set: a curve, not a line
    };
    void begin(change& c);

    ramp ramp_;
    curve curve_;              // the curve being followed, if any
    std::size_t curve_at_ = 0; // its next value
    std::vector<change> pending_;  // in time order
    float last_ = 0.0f;
};

}  // namespace session
