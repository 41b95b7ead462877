// The table of fog parameters against what the handlers do and against
// docs/reference.md.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "control/params.h"
#include "support/object_fixture.h"

namespace {

using edor_test::object_fixture;

// Formats like the range lines, so that 22050 gives "2.20e+04". The longest results are far below
// 32 characters.
std::string format(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", v);
    return text;
}

// A value outside the parameter's range, as a float.
float outside(const t_param& p) {
    // The order matters. A maximum of 0 also stands for half the sample rate, as with the
    // bandwidth, whose minimum is 0 as well. Testing the maximum first would send 1.0 there, which
    // is in range.
    if (p.min == 0.0) return -1.0f;
    if (p.max == 0.0) return 1.0f;
    // Below the lower bound of -1e38 and still a finite float, whose limit is about 3.4e38.
    return -3e38f;
}

// Takes the upper bound from vuri_param_max and not from p.max, since it may depend on the
// object's sample rate. The rest of the line comes from the table entry alone.
std::string range_line(const t_param& p, const t_ctl& ctl, float value) {
    return "dir.edor~: parameter '" + std::string(p.name) + "' (" + format(value) + ") out of range [" +
           format(p.min) + " .. " + format(vuri_param_max(p, ctl)) + "] - set to " + format(p.replacement);
}

using ParamTable = object_fixture;

// Every entry, on its inlet and through its message: a value outside the
// range prints the table's range line.
TEST_F(ParamTable, EveryInletAndMessagePrintsTheTablesRangeLine) {
    host::buffer_new("sample1", 1, 44100, edor_test::test_sr);
    host::t_object* obj = make("1 sample1 5 0 1 0 1 0 all");
    take_lines();
    for (const t_param& p : vuri_params) {
        SCOPED_TRACE(p.name);
        const float v = outside(p);
        // A negative inlet means that the parameter has none and can be reached by message alone;
        // below, a null message means the reverse.
        if (p.inlet >= 0) {
            host::send_float(obj, p.inlet, v);
            EXPECT_EQ(take_lines(), std::vector<std::string>{range_line(p, ctl(obj), v)}) << "inlet " << p.inlet;
        }
        if (p.message) {
            std::vector<host::t_atom> args{host::atom_float(v)};
            // lp2 is the second argument of its message, so a valid first one goes before it.
            // Without it the value would be taken for lp1.
            if (p.id == vuri_param::lp2) args.insert(args.begin(), host::atom_float(-1.0f));
            host::send(obj, 0, p.message, args);
            EXPECT_EQ(take_lines(), std::vector<std::string>{range_line(p, ctl(obj), v)}) << p.message;
        }
        host::send(obj, 0, "reset");
    }
}

TEST_F(ParamTable, InletsDescribeThemselvesFromTheTable) {
    host::t_object* obj = make();
    const host::t_method assist = host::find_method(obj, "assist");
    for (const t_param& p : vuri_params) {
        if (p.inlet < 0) continue;
        // Zero-filled, so that a method that writes nothing leaves an empty string to compare.
        char text[64] = {};
        // The casts give the arguments the exact types that are handed on to the method, since a
        // plain nullptr or int would be passed as another type.
        assist.call(obj, static_cast<void*>(nullptr), 1L, static_cast<long>(p.inlet), static_cast<char*>(text));
        EXPECT_STREQ(text, p.assistance);
    }
}

// ---------------------------------------------------------------- the reference

std::vector<std::vector<std::string>> table_rows(const std::string& doc, const std::string& header) {
    std::vector<std::vector<std::string>> rows;
    const auto at = doc.find(header);
    // A header that isn't found gives no rows, which is why the callers check the count or what
    // they have seen.
    if (at == std::string::npos) return rows;
    std::istringstream in(doc.substr(at));
    std::string line;
    std::getline(in, line);  // the header
    std::getline(in, line);  // |---|
    // The table ends at the first line that doesn't begin with a bar.
    while (std::getline(in, line) && line.starts_with("|")) {
        std::vector<std::string> cells;
        // Starts after the leading bar, and each cell then runs up to the next one. "| 3 |
        // bandwidth |" gives "3" and "bandwidth".
        std::size_t i = 1;
        while (i < line.size()) {
            const auto bar = line.find('|', i);
            if (bar == std::string::npos) break;
            std::string cell = line.substr(i, bar - i);
            // A cell of blanks works too: the first erase empties it, and in the second npos + 1
            // wraps to 0.
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
            i = bar + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

// A number of the reference: the parameters' bounds are single-precision.
double number(const std::string& text) { return static_cast<float>(std::stod(text)); }

// "0 to 1e38 ms", "−1e38 to 0", "0 to half the sample rate, Hz": the bounds
// as numbers, the upper one 0 for half the sample rate.
std::pair<double, double> bounds(std::string text) {
    // The document uses the real minus sign, three bytes in UTF-8, which std::stod can't read.
    for (std::size_t at; (at = text.find("\u2212")) != std::string::npos;) text.replace(at, 3, "-");
    const auto to = text.find(" to ");
    const std::string hi = text.substr(to + 4);
    // std::stod stops at the first character that isn't part of the number, so "1e38 ms" needs no
    // trimming. "0 to half the sample rate, Hz" gives {0, 0}, the same form as in the table.
    return {number(text.substr(0, to)), hi.starts_with("half the sample rate") ? 0.0 : number(hi)};
}

// The folder comes in as a string literal and is joined to the file name at compile time. A file
// that can't be opened gives an empty string.
std::string reference() {
    std::ifstream in(EDOR_DOCS_DIR "/reference.md");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ParamReference, InletTablesAgreeWithTheTable) {
    const std::string doc = reference();
    ASSERT_FALSE(doc.empty());
    const auto descriptions = table_rows(doc, "| Inlet | Takes | Description |");
    // The counts must be asserted, because with no rows the loops would compare nothing and pass.
    ASSERT_EQ(descriptions.size(), 9u);
    for (const auto& row : descriptions) {
        const t_param& p = vuri_param_of_inlet(std::stoi(row[0]));
        EXPECT_EQ(row[2], "\"" + std::string(p.assistance) + "\"") << "inlet " << row[0];
    }
    const auto ranges = table_rows(doc, "| Inlet | Name in the range line | Range | Replaced by | Sets |");
    ASSERT_EQ(ranges.size(), 8u);
    for (const auto& row : ranges) {
        SCOPED_TRACE("inlet " + row[0]);
        const t_param& p = vuri_param_of_inlet(std::stoi(row[0]));
        EXPECT_EQ(row[1], p.name);
        EXPECT_EQ(bounds(row[2]), std::pair(p.min, p.max));
        EXPECT_EQ(number(row[3]), p.replacement);
    }
}

TEST(ParamReference, MessageTableAgreesWithTheTable) {
    const auto rows =
        table_rows(reference(), "| Message | Arguments | Name in the range line, range, replaced by | Sets |");
    std::map<std::string, int> seen;
    for (const auto& row : rows) {
        std::smatch m;
        // Skips rows whose first cell doesn't begin with a message name in backquotes.
        if (!std::regex_search(row[0], m, std::regex("^`([a-z0-9]+)`"))) continue;
        const std::string message = m[1];
        // "lp1, −1e38 to 0, 0; lp2, 0 to 1e38, 0": one part per parameter.
        std::istringstream parts(row[2]);
        for (std::string part; std::getline(parts, part, ';');) {
            part.erase(0, part.find_first_not_of(' '));
            if (part.empty()) continue;
            const auto c1 = part.find(", ");
            // The name ends at the first comma and the replacement starts after the last one, so a
            // comma inside the range does no harm: "0 to half the sample rate, Hz" stays whole.
            const auto c2 = part.rfind(", ");
            const std::string name = part.substr(0, c1);
            SCOPED_TRACE(message + ": " + name);
            // Stays null if no entry has both this message and this name. Otherwise it points into
            // the table itself, as the loop goes by reference.
            const t_param* p = nullptr;
            for (const t_param& q : vuri_params)
                if (q.message && message == q.message && name == q.name) p = &q;
            ASSERT_NE(p, nullptr) << "not in the table";
            EXPECT_EQ(bounds(part.substr(c1 + 2, c2 - c1 - 2)), std::pair(p->min, p->max));
            EXPECT_EQ(number(part.substr(c2 + 2)), p->replacement);
            ++seen[name];
        }
    }
    for (const t_param& p : vuri_params) {
        if (!p.message) continue;
        // The count is kept by name alone, so a name documented under two messages fails here as
        // well as one that is left out.
        EXPECT_EQ(seen[p.name], 1) << p.name << " is not documented once";
    }
}

}  // namespace
