// Lookup of a name in a list of named marks.
#include <cstring>

#include "zuv/zuv.h"

std::int32_t zuv_find_mark(const t_zuv_marks* marks, const char* name) {
    const std::int32_t count = marks->count;
    for (std::int32_t i = 0; i < count; ++i) {
        if (std::strcmp(name, marks->marks[i].name) == 0) return i;
    }
    return -1;
}
