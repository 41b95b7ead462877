// Small checks on sample vectors the session's tests share.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace session_test {

// Every sample finite (NaN or infinity fails).
inline bool all_finite(const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); });
}

inline float peak(const std::vector<float>& samples) {
    float p = 0.0f;
    for (float x : samples) p = std::max(p, std::abs(x));
    return p;
}

}  // namespace session_test
