// Lookup of a name among named marks.
#include <gtest/gtest.h>

#include <string>

#include "zuv/zuv.h"

namespace {

TEST(FindMark, ReturnsTheFirstMatchingIndex) {
    t_zuv_mark entries[] = {{"intro", nullptr}, {"verse", nullptr}, {"chorus", nullptr}, {"verse", nullptr}};
    struct row {
        const char* guards;
        // The count handed to the lookup, which may be smaller than the array: with 1, "verse" at
        // index 1 must not be found although it is there.
        std::int32_t count;
        const char* name;
        std::int32_t index;
    };
    const row rows[] = {
        {"first entry", 4, "intro", 0},
        {"last entry", 4, "chorus", 2},
        {"a name twice gives the lower index", 4, "verse", 1},
        {"absent name", 4, "bridge", -1},
        {"a prefix is not a match", 4, "vers", -1},
        {"case matters", 4, "Intro", -1},
        {"entries past the count are not read", 1, "verse", -1},
        {"empty list", 0, "intro", -1},
        {"negative count", -5, "intro", -1},
    };
    for (const row& r : rows) {
        const t_zuv_marks marks{r.count, entries};
        EXPECT_EQ(zuv_find_mark(&marks, r.name), r.index) << r.guards;
    }
}

TEST(FindMark, ComparesTextNotAddresses) {
    // The string owns its own buffer, so its address differs from the literal in the table. Two
    // equal literals might share one address and let a pointer comparison pass.
    std::string name = "outro";
    t_zuv_mark entries[] = {{"intro", nullptr}, {"outro", nullptr}};
    const t_zuv_marks marks{2, entries};
    EXPECT_EQ(zuv_find_mark(&marks, name.c_str()), 1);
}

}  // namespace
