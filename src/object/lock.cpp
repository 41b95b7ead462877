#include "object/lock.h"

#include <thread>

// A spin lock: the holders' sections are short, and the audio thread must not
// sleep in the kernel waiting for it.
void vuri_lock_acquire(vuri_lock* lock) {
    for (int spins = 0; lock->held.exchange(true, std::memory_order_acquire); ++spins) {
        while (lock->held.load(std::memory_order_relaxed)) {
            if (spins > 64) std::this_thread::yield();
        }
    }
}

void vuri_lock_release(vuri_lock* lock) { lock->held.store(false, std::memory_order_release); }
