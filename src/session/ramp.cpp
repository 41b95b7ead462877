#include "session/ramp.h"

namespace session {

double ramp::value_at(std::int32_t k) const {
    if (k >= length_) return to_;
    // Product first: (to - from) * k is exact for the whole numbers scores use.
    return from_ + (to_ - from_) * static_cast<double>(k) / static_cast<double>(length_);
}

void ramp::go_to(double target, std::int32_t samples) {
    from_ = value_at(done_);
    to_ = target;
    length_ = samples > 0 ? samples : 0;
    done_ = 0;
}

float ramp::next() {
    const double v = value_at(done_);
    if (done_ < length_) ++done_;
    return static_cast<float>(v);
}

void signal_track::schedule(std::int32_t at, double target, std::int32_t samples) {
    pending_.push_back({at, target, samples});
}

void signal_track::fill(std::span<float> out, std::int32_t first) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::int32_t n = first + static_cast<std::int32_t>(i);
        while (!pending_.empty() && pending_.front().at <= n) {
            ramp_.go_to(pending_.front().target, pending_.front().samples);
            pending_.pop_front();
        }
        out[i] = ramp_.next();
    }
    if (!out.empty()) last_ = out.back();
}

}  // namespace session
