// Allocations counted on the threads that ask for it: every binary that
// links counting.cpp has operator new and malloc replaced.
#pragma once

#include <atomic>

namespace edor_test {

// Counts only while set, and only on the thread that set it.
extern thread_local bool counting;
extern std::atomic<long> allocations;
extern std::atomic<long> frees;  // of memory not null

}  // namespace edor_test
