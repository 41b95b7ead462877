// Everything a render needs, checked before the first sample: bad input
// stops here, with nothing rendered. Sound files are only probed here; their
// samples are read a little ahead of the statement that loads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session/score.h"
#include "session/loader.h"
#include "session/settings.h"

namespace session {

// A render whose fogs never end is cut this long after its last statement.
inline constexpr double fog_tail_bound_s = 60.0;

struct planned_event {
    statement what;
    std::int32_t sample = 0;        // the vector containing it is preceded by it
    std::int32_t ramp_samples = 0;  // signal: samples the line takes
    bool default_sample = false;    // load: the built-in sample1, not what.sound
};

struct render_plan {
    std::vector<statement> instances;       // made in this order
    std::vector<planned_event> events;      // in time order; loads made by the command at the end of time 0
    std::optional<std::int32_t> stop;       // the render's length in samples, from --seconds or `end`
    std::int32_t last = 0;                  // sample at which the last statement is done
    std::int32_t bound = 0;                 // without `end`: never beyond this sample
    int outputs = 0;                        // the score's `outputs`; 0: none
    std::vector<std::filesystem::path> included;  // score::included, for the statements' files
};

struct planning {
    render_plan plan;
    std::vector<std::string> errors;  // "FILE:LINE: what", or "FILE: what"
};

planning make_plan(const score& s, const engine_settings& settings, sound_loader& loader);

}  // namespace session
