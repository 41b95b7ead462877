// Everything a render needs, checked and loaded before the first sample:
// bad input stops here, with nothing rendered.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/score.h"
#include "cli/settings.h"
#include "cli/sounds.h"

namespace cli {

// A render whose fogs never end is cut this long after its last statement.
inline constexpr double fog_tail_bound_s = 60.0;

struct planned_event {
    statement what;
    std::int32_t sample = 0;        // the vector containing it is preceded by it
    std::int32_t ramp_samples = 0;  // signal: samples the line takes
    std::shared_ptr<const cli::sound> samples;  // load: what goes into the buffer
};

struct render_plan {
    std::vector<statement> instances;       // made in this order
    std::vector<planned_event> events;      // in time order; loads made by the command at the end of time 0
    std::optional<std::int32_t> stop;       // the render's length in samples, from --seconds or `end`
    std::int32_t last = 0;                  // sample at which the last statement is done
    std::int32_t bound = 0;                 // without `end`: never beyond this sample
};

struct planning {
    render_plan plan;
    std::vector<std::string> errors;  // "FILE:LINE: what", or "FILE: what"
};

planning make_plan(const score& s, const render_settings& settings);

}  // namespace cli
