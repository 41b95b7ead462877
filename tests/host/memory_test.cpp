/*
 * Checks that getbytes refuses counts outside 1 to 32767 and that bytes_in_use follows each grant
 * and release exactly.
 */
#include <cstring>

#include "probe.h"

using namespace host;

namespace {

class memory : public host_test {};

TEST_F(memory, counts_outside_16_bits_give_nothing) {
    struct row {
        const char* guards;
        long count;
        bool given;
    };
    const row rows[] = {
        {"zero", 0, false},         {"one", 1, true},           {"largest", 32767, true},
        {"one past", 32768, false}, {"negative", -1, false},    {"far past", 1L << 40, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.guards);
        // The tests compare differences, so memory already in use doesn't matter.
        const long before = bytes_in_use();
        void* p = getbytes(r.count);
        EXPECT_EQ(p != nullptr, r.given);
        EXPECT_EQ(bytes_in_use() - before, r.given ? r.count : 0);
        if (p) std::memset(p, 0xab, static_cast<std::size_t>(r.count));  // the memory is there
        // This also runs for refused counts, where p is null; the total must then stay the same
        // although the count passed is, say, 32768.
        freebytes(p, r.count);
        EXPECT_EQ(bytes_in_use(), before);
    }
}

TEST_F(memory, the_failure_switch_gives_nothing_until_reset) {
    const long before = bytes_in_use();
    fail_getbytes(true);
    EXPECT_EQ(getbytes(16), nullptr);
    EXPECT_EQ(bytes_in_use(), before);
    // The reset is what turns the failure switch off again.
    reset_world();
    void* p = getbytes(16);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(bytes_in_use(), before + 16);
    freebytes(p, 16);
    freebytes(nullptr, 16);  // nothing to free, nothing counted
    EXPECT_EQ(bytes_in_use(), before);
}

}  // namespace
