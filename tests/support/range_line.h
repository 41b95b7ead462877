// The range line a table entry prints for a value outside its range.
#pragma once

#include <cstdio>
#include <string>

namespace edor_test {

inline std::string range_line_of(const char* name, double value, double min, double max, double replacement) {
    char text[160];
    std::snprintf(text, sizeof text, "dir.edor~: parameter '%s' (%.2e) out of range [%.2e .. %.2e] - set to %.2e",
                  name, value, min, max, replacement);
    return text;
}

template <class R>
std::string range_line_of(const R& r, double value) {
    return range_line_of(r.name, value, r.min, r.max, r.replacement);
}

}  // namespace edor_test
