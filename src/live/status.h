// The terminal's status line while playing.
#pragma once

#include <cstdint>
#include <string>

namespace live {

struct status {
    double seconds = 0.0;     // score time played, s
    float peak = 0.0f;        // largest absolute sample since the last line, linear
    std::int64_t xruns = 0;   // since the start
    float dsp_load = 0.0f;    // percent of a period
};

// "  12.3 s   peak -6.0 dBFS   xruns 0   DSP 12%"
std::string status_line(const status& s);

}  // namespace live
