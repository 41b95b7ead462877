// A fog as a picture draws it: when, how long, at what transposition, how
// loud and where among the outputs.
#pragma once

#include <string>
#include <vector>

#include "object/query.h"

namespace session {

struct grain {
    double time_s = 0.0;
    double duration_s = 0.0;
    double transposition = 1.0;
    double level = 0.0;  // the fog's first level times its loudest output's gain
    // Its place: the power-weighted centre of the outputs it sounds on. x from
    // left (-1) to right (1), y from the back (-1) to the front (1), z (a cube
    // of ten outputs) from the floor (-1) to the ceiling (1).
    double x = 0.0, y = 0.0, z = 0.0;
    int outputs = 1;
    int instance = 0;  // the instance's index in the order they were made
};

grain grain_of(const edor::fog_start& f, int outputs, double sample_rate);

// The grains as an SVG picture with axes: time against transposition
// (log), each fog a bar as long as it lasts, its opacity its level, its
// colour its place from left to right; and a panel of places.
std::string grains_svg(const std::vector<grain>& grains, double seconds, const std::string& title);

}  // namespace session
