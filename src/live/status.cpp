/*
 * Turns the linear peak into decibels and pads each field to a minimum width so that successive
 * lines align; a peak of 0.5 reads 20 * log10(0.5), about -6.0 dBFS.
 */
#include "live/status.h"

#include <cmath>
#include <cstdio>

namespace live {

std::string status_line(const status& s) {
    char level[32];
    if (s.peak > 0.0f && std::isfinite(s.peak))
        std::snprintf(level, sizeof level, "%5.1f dBFS", 20.0 * std::log10(static_cast<double>(s.peak)));
    else
        std::snprintf(level, sizeof level, " -inf dBFS");
    char text[128];
    std::snprintf(text, sizeof text, "%7.1f s   peak %s   xruns %lld   DSP %3.0f%%", s.seconds, level,
                  static_cast<long long>(s.xruns), static_cast<double>(s.dsp_load));
    return text;
}

}  // namespace live
