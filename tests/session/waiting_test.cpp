// The queue of statements sent for a later sample: time order with ties in
// the order they came, slots handed back with what they held, and growth
// past the capacity for callers that may allocate.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "session/waiting.h"

namespace {

using session::waiting_queue;

std::vector<std::string> drain(waiting_queue<std::string>& q) {
    std::vector<std::string> out;
    for (; !q.empty(); q.pop()) out.push_back(q.front());
    return out;
}

TEST(WaitingQueue, TakesInTimeOrderWithTiesAsTheyCame) {
    struct arrival {
        std::int64_t at;
        const char* name;
    };
    const std::vector<arrival> sent = {{300, "c1"}, {100, "a1"}, {300, "c2"}, {200, "b1"}, {100, "a2"},
                                       {300, "c3"}, {0, "first"}, {100, "a3"}, {200, "b2"}};
    waiting_queue<std::string> q(16);
    for (const arrival& a : sent) q.add(a.at) = a.name;
    EXPECT_EQ(q.front_sample(), 0);
    EXPECT_EQ(drain(q), (std::vector<std::string>{"first", "a1", "a2", "a3", "b1", "b2", "c1", "c2", "c3"}));
}

// Statements come and go while others wait: the order holds across reuse
// of the slots.
TEST(WaitingQueue, KeepsItsOrderWhileSlotsAreReused) {
    waiting_queue<std::string> q(4);
    q.add(50) = "late";
    q.add(10) = "x";
    EXPECT_EQ(q.front(), "x");
    q.pop();
    q.add(50) = "later";  // in the slot "x" left
    q.add(20) = "y";
    q.add(50) = "latest";
    EXPECT_TRUE(q.full());
    EXPECT_EQ(drain(q), (std::vector<std::string>{"y", "late", "later", "latest"}));
}

// What a slot held comes back to whoever swaps into it: its storage is
// theirs to free, not the queue's.
TEST(WaitingQueue, ASlotHandsBackWhatItHeld) {
    waiting_queue<std::string> q(1);
    std::string long_one(100, 'a');
    std::swap(q.add(0), long_one);
    EXPECT_TRUE(long_one.empty());
    q.pop();
    std::string next(100, 'b');
    std::swap(q.add(5), next);
    EXPECT_EQ(next, std::string(100, 'a'));
    EXPECT_EQ(q.front(), std::string(100, 'b'));
}

TEST(WaitingQueue, GrowsPastItsCapacity) {
    waiting_queue<std::string> q(2);
    for (int k = 9; k >= 0; --k) q.add(k) = std::to_string(k);
    EXPECT_EQ(q.size(), 10u);
    EXPECT_EQ(drain(q), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

}  // namespace
