/*
 * Loads the reference markdown as one string and cuts its tables into cells, rows and numeric
 * ranges. The scanners take the text as an argument, so one load can serve several lookups. Both
 * look for a header line, drop the separator under it and split the lines that follow on their
 * bars; the range scanner then breaks one cell into names, bounds and replacements.
 */
#include "support/reference_doc.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace edor_test {

namespace {

// Narrowed to single precision so that a documented 1e38 equals the same bound held as a float.
// Text after the number is ignored; text without a number makes stod throw.
double number(const std::string& text) { return static_cast<float>(std::stod(text)); }

std::string trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(' '));
    // For all-space text the string is already empty here, and npos + 1 wraps to 0, which is still
    // a valid position.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

table_row cells_of(const std::string& line) {
    table_row cells;
    std::size_t i = 1;
    for (std::size_t bar; i < line.size() && (bar = line.find('|', i)) != std::string::npos; i = bar + 1)
        cells.push_back(trimmed(line.substr(i, bar - i)));
    return cells;
}

}  // namespace

std::string reference_text() {
    // If the file cannot be opened the result is an empty string, in which the scanners find no
    // rows.
    std::ifstream in(EDOR_DOCS_DIR "/reference.md");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<table_row> reference_rows(const std::string& doc, const std::string& header) {
    std::vector<table_row> rows;
    std::istringstream in(doc);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(header)) {
            inside = true;
            std::getline(in, line);  // |---|
            continue;
        }
        if (inside && line.starts_with("|")) {
            rows.push_back(cells_of(line));
        } else {
            inside = false;
        }
    }
    return rows;
}

std::pair<double, double> bounds_of(std::string text) {
    // The minus sign U+2212 takes three bytes in UTF-8, and stod only accepts the ASCII hyphen.
    for (std::size_t at; (at = text.find("\u2212")) != std::string::npos;) text.replace(at, 3, "-");
    const auto to = text.find(" to ");
    const std::string hi = text.substr(to + 4);
    return {number(text.substr(0, to)), hi.starts_with("half the sample rate") ? 0.0 : number(hi)};
}

std::vector<documented_range> documented_ranges(const std::string& doc) {
    std::vector<documented_range> ranges;
    const std::string column = "Name in the range line, range, replaced by";
    std::istringstream in(doc);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("|") || line.find(column) == std::string::npos) continue;
        const table_row header = cells_of(line);
        std::size_t at = 0;
        while (header[at] != column) ++at;
        std::getline(in, line);  // |---|
        while (std::getline(in, line) && line.starts_with("|")) {
            const table_row row = cells_of(line);
            std::smatch m;
            if (!std::regex_search(row[0], m, std::regex("^`([a-z0-9]+)`"))) continue;
            // "lp1, −1e38 to 0, 0; lp2, 0 to 1e38, 0": one part per name.
            std::istringstream parts(row[at]);
            for (std::string part; std::getline(parts, part, ';');) {
                part = trimmed(part);
                if (part.empty()) continue;
                // The first and last commas delimit the range: "lp1, −1e38 to 0, 0" gives the name
                // "lp1", the bounds "−1e38 to 0" and the replacement "0".
                const auto c1 = part.find(", ");
                const auto c2 = part.rfind(", ");
                const auto [min, max] = bounds_of(part.substr(c1 + 2, c2 - c1 - 2));
                ranges.push_back({m[1], part.substr(0, c1), min, max, number(part.substr(c2 + 2))});
            }
        }
    }
    return ranges;
}

}  // namespace edor_test
