#include "session/ramp.h"

#include <algorithm>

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

void ramp::fill(std::span<float> out) {
    const double rise = to_ - from_, length = static_cast<double>(length_);
    // The samples on the line, one induction variable: the loop vectorizes.
    const std::int32_t on_line = static_cast<std::int32_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(out.size()), std::int64_t{length_} - done_));
    for (std::int32_t i = 0; i < on_line; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<float>(from_ + rise * static_cast<double>(done_ + i) / length);
    done_ += on_line;
    std::fill(out.begin() + on_line, out.end(), static_cast<float>(to_));
}

void signal_track::schedule(std::int32_t at, double target, std::int32_t samples) {
    pending_.push_back({at, target, samples, nullptr});
}

void signal_track::follow(std::int32_t at, curve values) {
    if (values && !values->empty()) pending_.push_back({at, 0.0, 0, std::move(values)});
}

// A line interrupting a curve starts from the value the curve would have
// given next.
void signal_track::begin(change& c) {
    if (curve_) {
        ramp_.go_to(curve_at_ < curve_->size() ? (*curve_)[curve_at_] : curve_->back(), 0);
        curve_.reset();
    }
    if (c.values) {
        curve_ = std::move(c.values);
        curve_at_ = 0;
    } else {
        ramp_.go_to(c.target, c.samples);
    }
}

void signal_track::fill(std::span<float> out, std::int32_t first) {
    std::size_t begun = 0;
    for (std::size_t i = 0; i < out.size();) {
        const std::int32_t n = first + static_cast<std::int32_t>(i);
        for (; begun < pending_.size() && pending_[begun].at <= n; ++begun) begin(pending_[begun]);
        // Up to the next change.
        std::size_t stop = out.size();
        if (begun < pending_.size())
            stop = std::min(stop, static_cast<std::size_t>(pending_[begun].at - first));
        if (curve_) {
            for (; i < stop && curve_; ++i) {
                out[i] = (*curve_)[curve_at_];
                // Past its end the curve holds its last value, as a line would.
                if (++curve_at_ == curve_->size()) {
                    ramp_.go_to(curve_->back(), 0);
                    curve_.reset();
                }
            }
        } else {
            ramp_.fill(out.subspan(i, stop - i));
            i = stop;
        }
    }
    // Those begun hold no curve any more: erasing them frees nothing.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(begun));
    if (!out.empty()) last_ = out.back();
}

}  // namespace session
