// The envelope walk shared by every fog renderer: start delay, attack, middle
// and attenuation under the decay, for one vector.
#pragma once

#include <algorithm>

#include "engine/fog.h"

// mix(j, e) adds the shaped sample j with envelope-and-level e to the outputs.
// Returns 1 while attack, middle or attenuation samples remain, else 0.
// Decays: false when the decay is 1, whose product leaves the level as it is.
template <bool Decays, class Mix>
int vuri_shape_body(t_fog* fog, int n, const Mix& mix) {
    int j = 0;
    int m = n;
    if (fog->delay > 0) {
        const int k = std::min(m, fog->delay);
        fog->delay -= k;
        j += k;
        m -= k;
    }
    double level = fog->level;
    const double decay = fog->decay;
    // One half-cosine segment: y = c y1 - y2 gives the envelope y + 0.5.
    auto segment = [&](int k, double c, double& y1, double& y2) {
        for (; k > 0; --k, ++j) {
            const double y = c * y1 - y2;
            y2 = y1;
            y1 = y;
            if constexpr (Decays) level = level * decay;
            mix(j, level * (y + 0.5));
        }
    };
    if (fog->n_tex > 0) {
        const int k = std::min(m, fog->n_tex);
        fog->n_tex -= k;
        m -= k;
        segment(k, fog->tex_c, fog->tex_y1, fog->tex_y2);
    }
    if (fog->n_mid > 0) {
        const int k = std::min(m, fog->n_mid);
        fog->n_mid -= k;
        m -= k;
        for (int i = 0; i < k; ++i, ++j) {
            if constexpr (Decays) level = level * decay;
            mix(j, level);
        }
    }
    if (fog->n_atten > 0) {
        const int k = std::min(m, fog->n_atten);
        fog->n_atten -= k;
        segment(k, fog->atten_c, fog->atten_y1, fog->atten_y2);
    }
    fog->level = level;
    return fog->n_atten > 0 || fog->n_mid > 0 || fog->n_tex > 0;
}

template <class Mix>
int vuri_shape(t_fog* fog, int n, const Mix& mix) {
    return fog->decay == 1.0 ? vuri_shape_body<false>(fog, n, mix) : vuri_shape_body<true>(fog, n, mix);
}
