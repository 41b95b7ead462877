#include "record/lock.h"

#include <thread>

namespace {

void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

// A spin lock: the holders' sections are short, and the audio thread must not
// sleep in the kernel (nor make any system call) waiting for it.
void vuri_lock_acquire(vuri_lock* lock, vuri_waiter waiter) {
    for (int spins = 0; lock->held.exchange(true, std::memory_order_acquire); ++spins) {
        while (lock->held.load(std::memory_order_relaxed)) {
            if (waiter == vuri_waiter::message && spins > 64)
                std::this_thread::yield();
            else
                cpu_pause();
        }
    }
}

void vuri_lock_release(vuri_lock* lock) { lock->held.store(false, std::memory_order_release); }
