// The fog pool: linking, taking and retiring keep every record on exactly one
// list and the counts right.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/fog.h"
#include "support/engine_fixture.h"

namespace {

using edor_test::list_length;

// Every record below max on exactly one list, none above; counts agree.
void expect_accounted(const t_fog_list& list) {
    // Counts how often each record is reached from the two heads; its index is its distance from
    // the start of the array. A record on both lists counts 2, a lost one 0.
    std::vector<int> seen(vuri_pool_size, 0);
    for (const t_fog* head : {list.free, list.used})
        for (const t_fog* f = head; f; f = f->next) ++seen[f - list.fog.data()];
    for (int i = 0; i < vuri_pool_size; ++i) ASSERT_EQ(seen[i], i < list.max ? 1 : 0) << "record " << i;
    EXPECT_EQ(list.nfree, list_length(list.free));
    EXPECT_EQ(list.max - list.nfree, list_length(list.used));
}

TEST(Pool, LinkingPutsTheRecordsInArrayOrderOnTheFreeList) {
    auto list = std::make_unique<t_fog_list>();
    for (int max : {1, 5, 100}) {
        list->max = max;
        // Linking has to start from the array and drop this head, not follow it.
        list->used = &list->fog[7];  // left over from before
        vuri_init_list(list.get());
        EXPECT_EQ(list->used, nullptr);
        EXPECT_EQ(list->nfree, max);
        const t_fog* f = list->free;
        for (int i = 0; i < max; ++i, f = f->next) ASSERT_EQ(f, &list->fog[i]) << "max " << max;
        EXPECT_EQ(f, nullptr) << "max " << max;
    }
}

TEST(Pool, TakeMovesTheFreeHeadOntoTheUsedHead) {
    auto list = std::make_unique<t_fog_list>();
    list->max = 3;
    vuri_init_list(list.get());
    t_fog* a = vuri_take_fog(list.get());
    t_fog* b = vuri_take_fog(list.get());
    EXPECT_EQ(a, &list->fog[0]);
    EXPECT_EQ(b, &list->fog[1]);
    EXPECT_EQ(list->used, b);  // newest first
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(list->free, &list->fog[2]);
    EXPECT_EQ(list->nfree, 1);
}

// The second argument is the address of the link that leads to the fog, &c->next for b, so a fog
// inside the list comes out without a search for its predecessor. The returned successor lets a
// loop over the used list go on, although the retired fog's own next now leads into the free list.
TEST(Pool, RetireUnlinksPushesAndReturnsTheSuccessor) {
    auto list = std::make_unique<t_fog_list>();
    list->max = 4;
    vuri_init_list(list.get());
    t_fog* a = vuri_take_fog(list.get());
    t_fog* b = vuri_take_fog(list.get());
    t_fog* c = vuri_take_fog(list.get());  // used: c b a
    EXPECT_EQ(vuri_retire_fog(list.get(), &c->next), a);  // b
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(list->free, b);
    EXPECT_EQ(b->next, &list->fog[3]);
    EXPECT_EQ(vuri_retire_fog(list.get(), &c->next), nullptr);  // a, the last
    EXPECT_EQ(list->free, a);
    expect_accounted(*list);
}

TEST(Pool, AnySequenceOfTakesRetiresAndRelinksKeepsTheAccount) {
    auto list = std::make_unique<t_fog_list>();
    list->max = 10;
    vuri_init_list(list.get());
    std::uint32_t seed = 12345;
    // The seed is fixed, so a failing sequence repeats. The low bits of such a generator have
    // short periods, hence the shift.
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int op = 0; op < 2000; ++op) {
        // With the free list empty a take turns into a retire; with no fog in use a retire does
        // nothing.
        const std::uint32_t r = next() % 100;
        if (r < 2) {
            list->max = 1 + int(next() % 100);
            vuri_init_list(list.get());
        } else if (r < 55 && list->free) {
            vuri_take_fog(list.get());
        } else if (list->used) {
            t_fog** link = &list->used;
            // k is at most the length minus 1, so link ends on a fog and never on the closing
            // null.
            for (std::uint32_t k = next() % std::uint32_t(list_length(list->used)); k > 0; --k) link = &(*link)->next;
            vuri_retire_fog(list.get(), link);
        }
        expect_accounted(*list);
        // An ASSERT in expect_accounted leaves only that function, so the loop has to stop itself.
        if (HasFailure()) FAIL() << "after operation " << op;
    }
}

TEST(Pool, LoweringTheSizeWhileFogsSoundLeavesOnlyTheFirstRecordsFree) {
    auto list = std::make_unique<t_fog_list>();
    list->max = 10;
    vuri_init_list(list.get());
    for (int i = 0; i < 8; ++i) vuri_take_fog(list.get());
    list->max = 3;
    vuri_init_list(list.get());
    EXPECT_EQ(list->used, nullptr);
    EXPECT_EQ(list->free, &list->fog[0]);
    EXPECT_EQ(list->fog[0].next, &list->fog[1]);
    EXPECT_EQ(list->fog[1].next, &list->fog[2]);
    // In the used list record 2 led to record 1, so linking must rewrite it as the end. Records 3
    // to 9 are then on no list.
    EXPECT_EQ(list->fog[2].next, nullptr);
    expect_accounted(*list);
}

}  // namespace
