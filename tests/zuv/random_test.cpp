// The generator and the pool of registered states.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "host/host.h"
#include "zuv/zuv.h"

namespace {

// The generator as a closed form over 64-bit integers.
std::int32_t successor(std::int64_t s) {
    // The cast takes the state modulo 2^32, so -1 becomes 4294967295. The product with the
    // multiplier still fits in 64 bits.
    const std::uint64_t wide = static_cast<std::uint32_t>(s);
    // The remainder keeps the low 31 bits, so the result is never negative: a state of 5 gives
    // 5517588570, which reduces to 1222621274.
    return static_cast<std::int32_t>((wide * 1103515245u + 12345u) % 2147483648u);
}

TEST(RndNext, AdvancesByTheLinearCongruence) {
    struct row {
        const char* guards;
        std::int32_t state;
        std::int32_t next;
    };
    const row rows[] = {
        {"zero gives the increment", 0, 12345},
        {"one gives multiplier plus increment", 1, 1103515245 + 12345},
        {"second step of zero keeps the low 31 bits", 12345, successor(12345)},
        {"negative state wraps modulo 2^32", -1, successor(-1)},
        {"largest state", INT32_MAX, successor(INT32_MAX)},
        {"smallest state", INT32_MIN, successor(INT32_MIN)},
    };
    for (const row& r : rows) {
        std::int32_t s = r.state;
        // The step both returns the new value and writes it back to the state, so the two are
        // checked separately.
        EXPECT_EQ(zuv_rnd_next(&s), r.next) << r.guards;
        EXPECT_EQ(s, r.next) << r.guards;
        EXPECT_GE(s, 0) << r.guards;
    }
}

TEST(RndNext, SeedStoresTheValue) {
    std::int32_t s = 7;
    zuv_rnd_seed(&s, -42);
    // A seed is stored as given, sign included; it is the next step that brings the state into 0
    // to 2^31 - 1.
    EXPECT_EQ(s, -42);
}

// Each test starts from the pool zuv_init_utils makes: 1024 empty slots.
class RndPool : public ::testing::Test {
protected:
    void SetUp() override { zuv_rnd_init_pool(); }
    void TearDown() override {
        // Must come before the pool is rebuilt: with allocation still failing, the pool would be
        // left with no slots for whatever runs next.
        host::fail_getbytes(false);
        zuv_rnd_init_pool();
    }

    // Gives the lowest index holding the address, which matters when a state is registered twice.
    std::int32_t slot_of(const std::int32_t* state) const {
        for (std::int32_t i = 0; i < zuv_the_rnd_pool.count; ++i)
            if (zuv_rnd_slot(i) == state) return i;
        return -1;
    }
    std::int32_t used_slots() const {
        std::int32_t n = 0;
        for (std::int32_t i = 0; i < zuv_the_rnd_pool.count; ++i) n += zuv_rnd_slot(i) != nullptr;
        return n;
    }
    // Fills every free slot with a state of its own.
    void fill(std::deque<std::int32_t>& states) {
        // The pool keeps addresses, so the states live in a deque, where push_back leaves existing
        // elements in place; a vector could move them and leave the slots dangling. The loop stops
        // at a full pool and so never makes it grow.
        while (used_slots() < zuv_the_rnd_pool.count) {
            states.push_back(0);
            zuv_rnd_register_state(&states.back());
        }
    }
};

TEST_F(RndPool, StartsWith1024EmptySlots) {
    EXPECT_EQ(zuv_the_rnd_pool.count, 1024);
    EXPECT_EQ(used_slots(), 0);
    EXPECT_EQ(zuv_rnd_slot(-1), nullptr);
    EXPECT_EQ(zuv_rnd_slot(1024), nullptr);
}

TEST_F(RndPool, RegistersFromTheTopSlotDownwards) {
    std::int32_t a = 0, b = 0, c = 0;
    zuv_rnd_register_state(&a);
    zuv_rnd_register_state(&b);
    EXPECT_EQ(slot_of(&a), 1023);
    EXPECT_EQ(slot_of(&b), 1022);
    // A freed slot above the others is the next one taken.
    zuv_rnd_deregister_state(&a);
    zuv_rnd_register_state(&c);
    // With b still in 1022, both 1023 and 1021 are free, and the higher one wins.
    EXPECT_EQ(slot_of(&c), 1023);
}

TEST_F(RndPool, GrowsBy1024KeepingTheOldSlots) {
    std::deque<std::int32_t> states;
    fill(states);
    ASSERT_EQ(states.size(), 1024u);
    std::vector<std::int32_t*> before;
    for (std::int32_t i = 0; i < 1024; ++i) before.push_back(zuv_rnd_slot(i));

    std::int32_t extra = 0;
    zuv_rnd_register_state(&extra);
    EXPECT_EQ(zuv_the_rnd_pool.count, 2048);
    // The registration that triggers the growth takes the lowest new slot, unlike ordinary ones,
    // which search from the top.
    EXPECT_EQ(slot_of(&extra), 1024) << "the new state goes in the first new slot";
    for (std::int32_t i = 0; i < 1024; ++i) EXPECT_EQ(zuv_rnd_slot(i), before[i]) << "slot " << i;
    EXPECT_EQ(used_slots(), 1025);

    // The next one takes the top of the new slots.
    std::int32_t next = 0;
    zuv_rnd_register_state(&next);
    EXPECT_EQ(slot_of(&next), 2047);
}

TEST_F(RndPool, GrowsPastWhatOneByteCountCouldHold) {
    // 5120 slots of pointers are far beyond 32767 bytes.
    std::deque<std::int32_t> states;
    // Each round fills the pool and then adds one state too many, which grows it by 1024: 1024 + 5
    // * 1024 = 6144 slots, of which 5120 + 1 are used.
    for (int round = 0; round < 5; ++round) {
        fill(states);
        states.push_back(0);
        zuv_rnd_register_state(&states.back());
    }
    EXPECT_EQ(zuv_the_rnd_pool.count, 6144);
    EXPECT_EQ(used_slots(), 5 * 1024 + 1);
    // Stride 0 gives every state the same seed, so a state missed in any of the chunks would still
    // read 0.
    zuv_rnd_seed_all(3, 0);
    for (std::int32_t s : states) EXPECT_EQ(s, 3);
}

TEST_F(RndPool, ReleasingThePoolGivesItsMemoryBack) {
    // Taken after SetUp, so this figure already includes the pool's first chunk.
    const long in_use = host::bytes_in_use();
    std::deque<std::int32_t> states;
    fill(states);
    std::int32_t extra = 0;
    zuv_rnd_register_state(&extra);
    EXPECT_GT(host::bytes_in_use(), in_use);
    zuv_rnd_free_pool();
    EXPECT_EQ(zuv_the_rnd_pool.count, 0);
    // Both the chunk added by growth and the one from SetUp are released, so the total ends one
    // chunk below the starting figure.
    EXPECT_EQ(host::bytes_in_use(), in_use - static_cast<long>(sizeof(t_zuv_rnd_chunk)));
}

TEST_F(RndPool, WithoutMemoryThePoolStaysEmptyAndRegistersNothing) {
    host::fail_getbytes(true);
    zuv_rnd_init_pool();
    EXPECT_EQ(zuv_the_rnd_pool.count, 0);
    std::int32_t a = 5;
    // A pool without slots tries to grow here and fails, so the address is not kept and the
    // seeding below leaves a at 5.
    zuv_rnd_register_state(&a);
    EXPECT_EQ(zuv_the_rnd_pool.count, 0);
    zuv_rnd_seed_all(9, 1);
    EXPECT_EQ(a, 5);
    zuv_rnd_deregister_state(&a);  // not there: nothing happens

    host::fail_getbytes(false);
    // Registration itself makes the first chunk once memory is available, and as with any growth
    // the state takes the lowest new slot rather than 1023.
    zuv_rnd_register_state(&a);
    EXPECT_EQ(zuv_the_rnd_pool.count, 1024);
    EXPECT_EQ(slot_of(&a), 0) << "first slot of the first chunk";
}

TEST_F(RndPool, DeregistersTheHighestMatchingSlot) {
    std::int32_t a = 0, b = 0, stranger = 0;
    zuv_rnd_register_state(&a);  // 1023
    zuv_rnd_register_state(&b);  // 1022
    zuv_rnd_register_state(&a);  // 1021: twice, two slots
    zuv_rnd_deregister_state(&stranger);
    EXPECT_EQ(used_slots(), 3) << "an unknown address changes nothing";

    // One call releases one registration, the one in the highest slot, so a state registered twice
    // needs two calls before it may go away.
    zuv_rnd_deregister_state(&a);
    EXPECT_EQ(zuv_rnd_slot(1023), nullptr);
    EXPECT_EQ(zuv_rnd_slot(1021), &a);
    zuv_rnd_deregister_state(&a);
    EXPECT_EQ(slot_of(&a), -1);
    EXPECT_EQ(zuv_rnd_slot(1022), &b);
}

TEST_F(RndPool, SeedAllWalksSlotsInIndexOrderWithItsStride) {
    struct row {
        const char* guards;
        std::int32_t stride;
        std::int32_t low;   // the state in the lower slot (seeded first)
        std::int32_t high;  // the state in the higher slot
    };
    const row rows[] = {
        {"stride 1: the successor", 1, 5, successor(5)},
        {"stride 2: two steps", 2, 5, successor(successor(5))},
        {"stride 0: the same seed", 0, 5, 5},
        {"negative stride: no steps", -3, 5, 5},
    };
    for (const row& r : rows) {
        // The starting -1 is a value none of the rows seeds, so a state that was skipped stays
        // recognisable.
        std::int32_t first = -1, second = -1, between = -1;
        zuv_rnd_register_state(&first);    // 1023
        zuv_rnd_register_state(&between);  // 1022
        zuv_rnd_register_state(&second);   // 1021
        // A null slot between them does not advance the sequence.
        zuv_rnd_deregister_state(&between);
        // For stride 1, slot 1021 gets the seed 5 itself, the empty 1022 is passed over, and 1023
        // gets successor(5). If empty slots counted, 1023 would be one step further on.
        zuv_rnd_seed_all(5, r.stride);
        EXPECT_EQ(second, r.low) << r.guards;
        EXPECT_EQ(first, r.high) << r.guards;
        EXPECT_EQ(between, -1) << r.guards;
        // Both slots are emptied so that the next row's registrations land in 1023, 1022 and 1021
        // again.
        zuv_rnd_deregister_state(&first);
        zuv_rnd_deregister_state(&second);
    }
}

}  // namespace
