// docs/reference.md as the tests read it: the text, its tables, and the
// ranges its "Name in the range line, range, replaced by" columns give.
#pragma once

#include <string>
#include <vector>

namespace edor_test {

std::string reference_text();

// The rows of the table under the header line that starts with header (the
// first such table, or every one), each row its cells without the bars.
using table_row = std::vector<std::string>;
std::vector<table_row> reference_rows(const std::string& doc, const std::string& header);

// One "name, min to max, replacement" part of a range column, for the
// message in backticks at the start of its row. The bounds are single
// precision, as the object's are; "half the sample rate" reads as 0.
struct documented_range {
    std::string message;
    std::string name;
    double min;
    double max;
    double replacement;
};
std::vector<documented_range> documented_ranges(const std::string& doc);

// "1 to 100" (a count range) as two numbers.
std::pair<double, double> bounds_of(std::string text);

}  // namespace edor_test
